#pragma once

// A pop-up menu whose rows keep the text they were given, ampersands included, while a doubled
// ampersand is shown as one: "Smith && Jones" reads back as "Smith && Jones" and shows "Smith & Jones".
// The change event is QComboBox::currentIndexChanged (raised for the program's selections too).

#include "platform/boundserror.h"

#include <QComboBox>

namespace qmk {

class PopupMenu : public QComboBox {
    Q_OBJECT
public:
    explicit PopupMenu(QWidget* parent = nullptr);

    void addRow(const QString& text);
    void addSeparator();
    void deleteAllRows() { clear(); }
    int rowCount() const { return count(); }
    QString rowText(int row) const;  // as added; "-" for a separator
    QString text() const;            // the selected row's text as added; empty with none selected
    int listIndex() const { return currentIndex(); }
    void setListIndex(int row);      // -1: none selected

    static QString shownText(const QString& text);
};

}  // namespace qmk
