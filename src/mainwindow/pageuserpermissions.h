#pragma once

// The controls of the User Permissions page (page 0 of the main window) that the main window holds
// besides the users list, its bar and the containers. winMain inherits them, so each is reached as
// winMain's member of the same name.

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SweetButton;

namespace qmk {
class ListBox;
class PictureCanvas;

// Readies the permission list when it opens: ticks in column 1 at the right, and the two rows that
// only the named firm has after the 48 of every installation.
void openPermissionList(ListBox& list, const QString& firmName);
}  // namespace qmk

struct UserPermissionsPageControls {
    // The security switch.
    qmk::PictureCanvas* cnvSecurityPower = nullptr;
    QLabel* lblSecurity = nullptr;
    QLabel* lblStatus = nullptr;
    qmk::PictureCanvas* Canvas2 = nullptr;
    // The Password group: the user's password state, and the page that takes a new password.
    QLineEdit* fldPassword2 = nullptr;
    qmk::PictureCanvas* cnvCheck = nullptr;
    QLabel* StaticText1 = nullptr;
    QLineEdit* fldPassword1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QPushButton* btnSetPassword = nullptr;
    QPushButton* PushButton2 = nullptr;
    QLabel* lblSetPassword = nullptr;
    QLabel* fldPassword = nullptr;
    QLabel* lblDontMatch = nullptr;
    // The Permissions group's tabs.
    qmk::ListBox* boxPermissions = nullptr;
    QCheckBox* btnCheckAllPermissions = nullptr;
    QCheckBox* btnCheckAllRO = nullptr;
    QCheckBox* btnCheckAllNA = nullptr;
    qmk::ListBox* boxReports = nullptr;
    QCheckBox* btnCheckAllRO1 = nullptr;
    SweetButton* btnPresets = nullptr;
    QLabel* lblPresets = nullptr;
};
