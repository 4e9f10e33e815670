// The User Permissions page: the security switch, the Password group's two pages and the
// Permissions group's tabs. The users list, its bar and the containers are built with the frame;
// the rows below are placed after theirs, each container's row coming before its contents.

#include "platform/labeltext.h"
#include "mainwindow/pagekit.h"
#include "mainwindow/sweetbutton.h"
#include "mainwindow/winmain.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "qmk_config.h"
#include "resources/pictures.h"
#include "security/permissions.h"
#include "security/switches.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabWidget>

namespace qmk {

void openPermissionList(ListBox& list, const QString& firmName)
{
    list.setColumnType(1, CellType::CheckBox);
    list.setColumnAlignment(1, CellAlignment::Right);
    std::vector<ListRow> rows;
    for (const QString& name : firmPermissionNames())
        rows.push_back(ListRow::fromTexts({name, QString()}));
    if (hasFirmPermissions(firmName))
        list.addRows(std::move(rows));
}

}  // namespace qmk

namespace {

// The permissions' "All" box: the program shows it mixed when only some rows are ticked, but a click
// takes it to ticked or clear. Qt's own cycle would go from clear to mixed, which clears every row.
class AllPermissionsBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

}  // namespace

void winMain::createUserPermissionsPage()
{
    using enum qmk::Anchor;
    using namespace qmk::pagekit;

    // 3 to 6: the security switch, shown off until the window shows the stored state. The click
    // target lies over the caption, so a press on its words flips the switch too.
    cnvSecurityPower = named(new qmk::PictureCanvas, "cnvSecurityPower");
    lblSecurity = label("lblSecurity", QString());
    lblSecurity->setFont(systemFont(20, true));
    lblStatus = label("lblStatus", QString());
    lblStatus->setWordWrap(true);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Canvas2 = named(new qmk::PictureCanvas, "Canvas2");

    // 40 to 50: the Password group's pages.
    fldPassword2 = named(new QLineEdit, "fldPassword2");
    fldPassword2->setEchoMode(QLineEdit::Password);
    cnvCheck = named(new qmk::PictureCanvas, "cnvCheck");
    cnvCheck->setBackdrop(&GreenCheck1);
    cnvCheck->setVisible(false);
    StaticText1 = label("StaticText1", QStringLiteral("Confirm:"));
    StaticText1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fldPassword1 = named(new QLineEdit, "fldPassword1");
    fldPassword1->setEchoMode(QLineEdit::Password);
    StaticText2 = label("StaticText2", QStringLiteral("Set User Password:"));
    StaticText2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    btnSetPassword = named(new QPushButton(QStringLiteral("Set")), "btnSetPassword");
    btnSetPassword->setDefault(true);
    btnSetPassword->setEnabled(false);
    PushButton2 = named(new QPushButton(QStringLiteral("Cancel")), "PushButton2");
    lblSetPassword = label("lblSetPassword", QStringLiteral("Set Password"));
    lblSetPassword->setAlignment(Qt::AlignCenter);
    fldPassword = label("fldPassword", QStringLiteral("No User Selected"));
    fldPassword->setAlignment(Qt::AlignCenter);
    fldPassword->setFont(systemFont(18, true));
    lblDontMatch = label("lblDontMatch", QStringLiteral("Passwords don't match"));
    lblDontMatch->setFont(systemFont(kSmallFontPixels));
    lblDontMatch->setVisible(false);
    for (QPushButton* b : {btnSetPassword, PushButton2}) {
        b->setAutoDefault(false);
        b->setFixedHeight(20);
    }

    // 53 to 61: the Permissions group's tabs.
    boxPermissions = list("boxPermissions", {QString(), QString()}, QStringLiteral("*,22"), 25);
    boxPermissions->setHasHeading(false);
    {
        std::vector<qmk::ListRow> rows;
        for (const QString& name : qmk::permissionNames())
            rows.push_back(qmk::ListRow::fromTexts({name, QString()}));
        boxPermissions->addRows(std::move(rows));
    }
    btnCheckAllPermissions = named(new AllPermissionsBox(QStringLiteral("All")), "btnCheckAllPermissions");
    btnCheckAllPermissions->setFont(systemFont(kSmallFontPixels));
    btnCheckAllRO = checkBox("btnCheckAllRO", QStringLiteral("All Read Only"));
    btnCheckAllNA = checkBox("btnCheckAllNA", QStringLiteral("All Disabled"));
    boxReports = list("boxReports", {QStringLiteral("Report"), QStringLiteral("Disable")}, QStringLiteral("*,65"), 25);
    btnCheckAllRO1 = checkBox("btnCheckAllRO1", QStringLiteral("All Disabled"));
    btnPresets = greyButton("btnPresets");
    btnPresets->setEnabled(false);
    lblPresets = label("lblPresets", QStringLiteral("Presets"));
    lblPresets->setAlignment(Qt::AlignCenter);

    layout_->add({
        // control               container       page  left  top  width height  locked edges
        {cnvSecurityPower,       PagePanel1,      0,   {12,  45,  99,   47},    Left | Top},
        {lblSecurity,            PagePanel1,      0,   {114, 50,  164,  32},    Left | Top},
        {lblStatus,              PagePanel1,      0,   {283, 49,  375,  42},    Left | Top | Right},
        {Canvas2,                PagePanel1,      0,   {112, 52,  166,  32},    Left | Top},
        {fldPassword2,           PagePanel3,      1,   {428, 155, 228,  20},    Left | Top | Right},
        {cnvCheck,               fldPassword2,   -1,   {638, 157, 18,   16},    Top | Right},
        {StaticText1,            PagePanel3,      1,   {287, 155, 125,  20},    Left | Top},
        {fldPassword1,           PagePanel3,      1,   {428, 130, 228,  20},    Left | Top | Right},
        {StaticText2,            PagePanel3,      1,   {280, 130, 132,  20},    Left | Top},
        {btnSetPassword,         PagePanel3,      1,   {560, 181, 94,   20},    Right | Bottom},
        {PushButton2,            PagePanel3,      1,   {468, 181, 80,   20},    Right | Bottom},
        {lblSetPassword,         btnPassword,    -1,   {370, 171, 195,  17},    Left | Top | Right},
        {fldPassword,            PagePanel3,      0,   {280, 137, 375,  28},    Left | Top | Right},
        {lblDontMatch,           PagePanel3,      1,   {294, 182, 129,  20},    Left | Top},
        {boxPermissions,         TabPanel1,       0,   {287, 261, 361,  259},   Left | Top | Right | Bottom},
        {btnCheckAllPermissions, TabPanel1,       0,   {613, 525, 35,   16},    Right | Bottom},
        {btnCheckAllRO,          TabPanel1,       1,   {552, 525, 103,  16},    Right | Bottom},
        {btnCheckAllNA,          TabPanel1,       1,   {454, 525, 90,   16},    Right | Bottom},
        {boxReports,             TabPanel1,       2,   {287, 261, 361,  259},   Left | Top | Right | Bottom},
        {btnCheckAllRO1,         TabPanel1,       2,   {561, 525, 87,   16},    Right | Bottom},
        {btnPresets,             TabPanel1,       0,   {287, 524, 87,   20},    Left | Bottom},
        {lblPresets,             btnPresets,     -1,   {287, 524, 87,   18},    Left | Bottom},
    });
    qmk::fitFontToWidth(lblSecurity, {qmk::securityLook(true).caption, qmk::securityLook(false).caption}, 20);
    qmk::showSwitch(cnvSecurityPower, lblSecurity, lblStatus, qmk::securityLook(false));

    // The custom buttons' captions are shown and hidden with their buttons.
    showWith(btnPassword, lblSetPassword);
    showWith(btnPresets, lblPresets);

    // The new-password page answers Return with "Set" (unless it is disabled) and Escape with
    // "Cancel", as a sheet's default and cancel buttons do.
    QWidget* newPasswordPage = PagePanel3->widget(1);
    auto* pressSet = new QShortcut(QKeySequence(Qt::Key_Return), newPasswordPage);
    auto* pressSetEnter = new QShortcut(QKeySequence(Qt::Key_Enter), newPasswordPage);
    auto* pressCancel = new QShortcut(QKeySequence(Qt::Key_Escape), newPasswordPage);
    for (QShortcut* s : {pressSet, pressSetEnter, pressCancel})
        s->setContext(Qt::WidgetWithChildrenShortcut);
    auto clickIfUsable = [](QPushButton* b) {
        if (b->isVisible() && b->isEnabled())
            b->click();
    };
    connect(pressSet, &QShortcut::activated, this, [this, clickIfUsable] { clickIfUsable(btnSetPassword); });
    connect(pressSetEnter, &QShortcut::activated, this, [this, clickIfUsable] { clickIfUsable(btnSetPassword); });
    connect(pressCancel, &QShortcut::activated, this, [this, clickIfUsable] { clickIfUsable(PushButton2); });

    // Keyboard order on the new-password page: the new password, its confirmation, "Set", "Cancel"
    // (elsewhere the table's order is the keyboard's).
    QWidget::setTabOrder(fldPassword1, fldPassword2);
    QWidget::setTabOrder(fldPassword2, btnSetPassword);
    QWidget::setTabOrder(btnSetPassword, PushButton2);

    connect(cnvSecurityPower, &qmk::PictureCanvas::mouseDown, this,
            qmk::guard(QStringLiteral("winMain.cnvSecurityPower_MouseDown"),
                       [this](int x, int y) { cnvSecurityPower_MouseDown(x, y); }));
    connect(Canvas2, &qmk::PictureCanvas::mouseDown, this,
            qmk::guard(QStringLiteral("winMain.Canvas2_MouseDown"), [this](int x, int y) { Canvas2_MouseDown(x, y); }));
}

void winMain::boxPermissions_Open()
{
    qmk::openPermissionList(*boxPermissions, QString::fromUtf8(qmk::config::kFirmName));
}
