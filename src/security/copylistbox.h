#pragma once

#include "platform/listbox.h"
#include "security/usersettingspayload.h"

#include <QString>

// Whether the system clipboard holds user settings.
bool clipboardHoldsUserSettings();

// The users list of the User Permissions page. While it has the focus it turns the Edit menu's Copy
// into copying the selected user's settings and names Copy and Paste after what they will do.
class copyListBox : public qmk::ListBox {
    Q_OBJECT
public:
    explicit copyListBox(QWidget* parent = nullptr);

    // Before a menu opens or a shortcut acts while the list has the focus.
    void Event_EnableMenuItems();
    void Event_LostFocus();
    // Edit > Copy while the list has the focus: the selected user's record goes to the clipboard.
    bool _EditCopy_Action();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
