#pragma once

// A double-click on a change row of the Auditing page shows that change in full in a new
// change-detail sheet over the main window.

#include <QString>

class QWidget;
class winMain;

namespace qmk {

class ListBox;

namespace auditview {

// What a list adds to the detail text: basic matter changes name their matter, slips break their
// lines at "<br>" (the product logs slip notes that way).
enum class DetailKind { Plain, MatterBasic, Slip };

// The change detail text of one row, lines ended by CR: the change with every three blanks a line
// end, an empty line, for basic matter changes "Matter Name: " and the matter and an empty line,
// then "Change Made by " and the user.
QString changeDetailText(const ListBox& list, int row, DetailKind kind);

// The selected change in a new sheet over parent; returns when the sheet has closed. With no row
// selected nothing happens.
void openChange(const ListBox& list, DetailKind kind, QWidget* parent);

// The double-click handlers of the client change list and the four matter change lists.
void bindOpenChange(winMain& window);

}  // namespace auditview
}  // namespace qmk
