#pragma once

// The look and order of the Auditing page's lists: every even row striped, each change row
// coloured by the kind of change its text names, and the change lists ordered by the time of the
// change (the sort key in the tag of cell 1), latest first.

#include <QColor>
#include <QString>

class QPainter;
class QRect;
class winMain;

namespace qmk {

class ListBox;

namespace auditview {

// The kinds of change a list colours its rows by; None gives the stripe alone.
enum class ChangeKinds { None, Client, MatterBasic, Slip, Invoice, Payment };

// The colour of the first kind that the change text names, in the appearance of the moment, or an
// invalid colour when it names none.
QColor changeKindColour(ChangeKinds kinds, const QString& changeText);

// Paints the background of one cell of a row: the stripe on even rows, the kind colour over it.
// Always false, so that the list still draws the selected row.
bool paintListCell(const ListBox& list, ChangeKinds kinds, QPainter& g, const QRect& area, int row);

// Orders two change rows by column 0 through their sort keys; false for any other column, which
// the list compares by its text.
bool compareChangeRows(const ListBox& list, int row1, int row2, int column, int& result);

// Hooks, sort set-up and open events of the seven lists of the Auditing page.
void bindChangeLists(winMain& window);

}  // namespace auditview
}  // namespace qmk
