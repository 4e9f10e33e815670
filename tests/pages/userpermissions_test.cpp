/*
 * Checks the user-permissions page of the main window: where each control sits at three window
 * sizes, which page, tab or sibling each lies on, the state shown with no user selected, and what
 * selecting and clearing a user changes. It also covers which keys press Set and Cancel on the
 * new-password page, and when the two extra inventor rows are added to a permission list. Each
 * test reads the widgets straight off winMain, as the fixture builds it.
 */
#include "pages_fixture_geometry.h"

#include "mainwindow/actionbar.h"
#include "mainwindow/sweetbutton.h"
#include "platform/listbox.h"
#include "qmk_config.h"
#include "resources/pictures.h"
#include "security/permissions.h"
#include "security/switches.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>

namespace qmk::test {
namespace {

using UserPermissionsPageTest = PagesTest;

// Reads the colour the palette gives for window text, so a label's colour can be compared with a
// plain QColor.
QColor textColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// Reading a row: a control whose x moves by the same amount as the window's width is locked to the
// right, e.g. cnvCheck goes 638, 637, 838 with its width fixed at 18. A control whose height
// changes is locked top and bottom, e.g. boxUsers goes 431, 288, 531, while the Bar under it keeps
// 35 and moves 530, 387, 630.
TEST_F(UserPermissionsPageTest, EveryControlStandsWhereItsTableSaysAndFollowsTheWindow)
{
    winMain* w = winMain::instance();
    // Widths grow by 200 and shrink by 1, heights grow by 100 and shrink by 143 from design to the
    // larger and the smallest size.
    checkPlacements(w, {
        // control                  design                  minimum                 larger
        {w->cnvSecurityPower,       {12, 45, 99, 47},       {12, 45, 99, 47},       {12, 45, 99, 47}},
        {w->lblSecurity,            {114, 50, 164, 32},     {114, 50, 164, 32},     {114, 50, 164, 32}},
        {w->lblStatus,              {283, 49, 375, 42},     {283, 49, 374, 42},     {283, 49, 575, 42}},
        {w->Canvas2,                {112, 52, 166, 32},     {112, 52, 166, 32},     {112, 52, 166, 32}},
        {w->boxUsers,               {-1, 100, 267, 431},    {-1, 100, 267, 288},    {-1, 100, 267, 531}},
        {w->Bar,                    {-2, 530, 267, 35},     {-2, 387, 267, 35},     {-2, 630, 267, 35}},
        {w->fldUserCount,           {177, 537, 76, 20},     {177, 394, 76, 20},     {177, 637, 76, 20}},
        {w->GroupBox1,              {272, 105, 391, 105},   {272, 105, 390, 105},   {272, 105, 591, 105}},
        {w->PagePanel3,             {274, 123, 389, 85},    {274, 123, 388, 85},    {274, 123, 589, 85}},
        {w->fldPassword2,           {428, 155, 228, 20},    {428, 155, 227, 20},    {428, 155, 428, 20}},
        {w->cnvCheck,               {638, 157, 18, 16},     {637, 157, 18, 16},     {838, 157, 18, 16}},
        {w->StaticText1,            {287, 155, 125, 20},    {287, 155, 125, 20},    {287, 155, 125, 20}},
        {w->fldPassword1,           {428, 130, 228, 20},    {428, 130, 227, 20},    {428, 130, 428, 20}},
        {w->StaticText2,            {280, 130, 132, 20},    {280, 130, 132, 20},    {280, 130, 132, 20}},
        {w->btnSetPassword,         {560, 181, 94, 20},     {559, 181, 94, 20},     {760, 181, 94, 20}},
        {w->PushButton2,            {468, 181, 80, 20},     {467, 181, 80, 20},     {668, 181, 80, 20}},
        // The password button is kept in the middle of its group, and its caption with it.
        {w->btnPassword,            {370, 168, 195, 25},    {369, 168, 195, 25},    {470, 168, 195, 25}},
        {w->lblSetPassword,         {370, 171, 195, 17},    {369, 171, 195, 17},    {470, 171, 195, 17}},
        {w->fldPassword,            {280, 137, 375, 28},    {280, 137, 374, 28},    {280, 137, 575, 28}},
        {w->lblDontMatch,           {294, 182, 129, 20},    {294, 182, 129, 20},    {294, 182, 129, 20}},
        {w->GroupBox2,              {272, 211, 391, 347},   {272, 211, 390, 204},   {272, 211, 591, 447}},
        {w->TabPanel1,              {280, 228, 375, 321},   {280, 228, 374, 178},   {280, 228, 575, 421}},
        {w->boxPermissions,         {287, 261, 361, 259},   {287, 261, 360, 116},   {287, 261, 561, 359}},
        {w->btnCheckAllPermissions, {613, 525, 35, 16},     {612, 382, 35, 16},     {813, 625, 35, 16}},
        {w->btnPresets,             {287, 524, 87, 20},     {287, 381, 87, 20},     {287, 624, 87, 20}},
        {w->lblPresets,             {287, 524, 87, 18},     {287, 381, 87, 18},     {287, 624, 87, 18}},
        {w->boxClients,             {287, 261, 361, 259},   {287, 261, 360, 116},   {287, 261, 561, 359}},
        {w->btnCheckAllNA,          {454, 525, 90, 16},     {453, 382, 90, 16},     {654, 625, 90, 16}},
        {w->btnCheckAllRO,          {552, 525, 103, 16},    {551, 382, 103, 16},    {752, 625, 103, 16}},
        {w->boxReports,             {287, 261, 361, 259},   {287, 261, 360, 116},   {287, 261, 561, 359}},
        {w->btnCheckAllRO1,         {561, 525, 87, 16},     {560, 382, 87, 16},     {761, 625, 87, 16}},
    });
}

TEST_F(UserPermissionsPageTest, ControlsSitOnTheirPagesAndTabsAboveWhatTheyCover)
{
    winMain* w = winMain::instance();
    // The switch, its caption, the status text and the click target all sit on the first page of
    // PagePanel1.
    QWidget* page0 = w->PagePanel1->widget(0);
    struct Where {
        QWidget* control;
        QWidget* parent;
    };
    // Each pair is checked by its exact Qt parent, so a control placed on the wrong page or tab
    // fails here with its object name in the message.
    for (const Where& c : {Where{w->cnvSecurityPower, page0}, {w->lblSecurity, page0}, {w->lblStatus, page0},
                           {w->Canvas2, page0}, {w->fldPassword, w->PagePanel3->widget(0)},
                           {w->lblSetPassword, w->PagePanel3->widget(0)}, {w->fldPassword1, w->PagePanel3->widget(1)},
                           {w->cnvCheck, w->PagePanel3->widget(1)}, {w->btnSetPassword, w->PagePanel3->widget(1)},
                           {w->boxPermissions, w->TabPanel1->widget(0)}, {w->btnPresets, w->TabPanel1->widget(0)},
                           {w->lblPresets, w->TabPanel1->widget(0)}, {w->btnCheckAllRO, w->TabPanel1->widget(1)},
                           {w->boxReports, w->TabPanel1->widget(2)}, {w->btnCheckAllRO1, w->TabPanel1->widget(2)}})
        EXPECT_EQ(c.control->parentWidget(), c.parent) << c.control->objectName().toStdString();

    // A press on the caption's words lands on the click target above it; the tick lies over the
    // confirm field and the captions over their buttons.
    auto topmostAt = [&](QWidget* under) {
        // childAt returns the topmost child of the shared parent at the control's centre, so a
        // sibling lying above the control wins over the control itself.
        QWidget* parent = under->parentWidget();
        return parent->childAt(under->geometry().center());
    };
    // lblSecurity's centre (196, 66) falls inside Canvas2's 112..278 by 52..84, and Canvas2 lies
    // above it, so a press on the caption's words reaches Canvas2.
    EXPECT_EQ(topmostAt(w->lblSecurity), w->Canvas2);
    EXPECT_EQ(topmostAt(w->lblStatus), w->lblStatus);
    // The tick is on the new-password page and starts hidden, so that page is made current and the
    // tick shown before it is probed.
    w->PagePanel3->setCurrentIndex(1);
    w->cnvCheck->show();
    EXPECT_EQ(topmostAt(w->cnvCheck), w->cnvCheck);
    // The captions let the pointer through to their buttons.
    EXPECT_TRUE(w->lblPresets->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(w->lblSetPassword->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Relies on the fixture opening the window with no row selected in boxUsers.
TEST_F(UserPermissionsPageTest, WithNoUserSelectedThePageShowsItsInitialState)
{
    winMain* w = winMain::instance();
    // ASSERT rather than EXPECT, because every check below describes the no-selection state only.
    ASSERT_EQ(w->boxUsers->listIndex(), -1);
    EXPECT_FALSE(w->GroupBox1->isEnabled());
    EXPECT_FALSE(w->GroupBox2->isEnabled());
    EXPECT_FALSE(w->boxPermissions->isEnabled());  // with its group
    EXPECT_EQ(w->PagePanel3->currentIndex(), 0);
    EXPECT_EQ(w->TabPanel1->currentIndex(), 0);

    // Switch, its caption and its status, off as stored.
    EXPECT_EQ(w->cnvSecurityPower->backdrop(), &poweroff);
    EXPECT_EQ(w->Canvas2->backdrop(), nullptr);
    EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Disabled"));
    EXPECT_EQ(textColour(w->lblSecurity), QColor(0x6D, 0x6C, 0x6D));
    EXPECT_TRUE(w->lblSecurity->font().bold());
    // The limit is an upper bound and not an exact size, because the font may be made smaller to
    // fit the fixed width.
    EXPECT_LE(w->lblSecurity->font().pixelSize(), 20);
    // Its place is fixed, so a wider system font makes it smaller rather than cut.
    for (bool on : {true, false})
        EXPECT_LE(w->lblSecurity->fontMetrics().horizontalAdvance(securityLook(on).caption), w->lblSecurity->width());
    EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Security is disabled. Quillmark will not require a password and "
                                                   "all users will have full access."));
    EXPECT_TRUE(w->lblStatus->wordWrap());

    // The Password group: no button, no caption, the new-password page empty and its "Set" disabled.
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No User Selected"));
    EXPECT_EQ(w->fldPassword->font().pixelSize(), 18);
    EXPECT_TRUE(w->fldPassword->font().bold());
    EXPECT_EQ(w->fldPassword->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(w->btnPassword->isHidden());
    EXPECT_TRUE(w->lblSetPassword->isHidden());
    EXPECT_EQ(w->lblSetPassword->text(), QStringLiteral("Set Password"));
    EXPECT_TRUE(w->cnvCheck->isHidden());
    EXPECT_EQ(w->cnvCheck->backdrop(), &GreenCheck1);
    EXPECT_TRUE(w->lblDontMatch->isHidden());
    EXPECT_EQ(w->lblDontMatch->text(), QStringLiteral("Passwords don't match"));
    // Both new-password fields start empty and mask what is typed.
    for (QLineEdit* field : {w->fldPassword1, w->fldPassword2}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(w->StaticText2->text(), QStringLiteral("Set User Password:"));
    EXPECT_EQ(w->StaticText1->text(), QStringLiteral("Confirm:"));
    EXPECT_EQ(w->btnSetPassword->text(), QStringLiteral("Set"));
    // Set starts disabled but is the default button, so Return presses it once it is enabled; the
    // key test below depends on both.
    EXPECT_FALSE(w->btnSetPassword->isEnabled());
    EXPECT_TRUE(w->btnSetPassword->isDefault());
    EXPECT_EQ(w->PushButton2->text(), QStringLiteral("Cancel"));

    // The Permissions group: the 48 permissions with their ticks at the right, unticked "All",
    // Presets disabled, the client list with its headings only, the report list with its reports.
    EXPECT_FALSE(w->boxPermissions->hasHeading());
    // The row count depends on the configured firm, which is why it is compared with
    // permissionListFor rather than with a fixed number; the loop then checks only the 48 rows
    // every firm shares.
    ASSERT_EQ(w->boxPermissions->rowCount(), permissionListFor(QString::fromUtf8(config::kFirmName)).size());
    for (int row = 0; row < 48; ++row) {
        EXPECT_EQ(w->boxPermissions->cell(row, 0), permissionNames().at(row));
        EXPECT_FALSE(w->boxPermissions->cellCheck(row, 1));
    }
    // Column 1 holds the ticks, 22 pixels wide, with rows 25 pixels high.
    EXPECT_EQ(w->boxPermissions->columnType(1), CellType::CheckBox);
    EXPECT_EQ(w->boxPermissions->defaultRowHeight(), 25);
    EXPECT_EQ(w->boxPermissions->columnWidth(1), 22);
    EXPECT_EQ(w->boxReports->columnWidth(1), 65);
    EXPECT_EQ(w->btnCheckAllPermissions->text(), QStringLiteral("All"));
    EXPECT_FALSE(w->btnPresets->isEnabled());
    EXPECT_FALSE(w->lblPresets->isHidden());
    EXPECT_EQ(w->lblPresets->text(), QStringLiteral("Presets"));
    // The report list has 23 rows, so index 22 is its last row.
    EXPECT_EQ(w->boxReports->rowCount(), 23);
    EXPECT_EQ(w->boxReports->cell(22, 0), QStringLiteral("Conflict Report"));
    EXPECT_EQ(w->boxReports->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Report"));
    EXPECT_EQ(w->boxReports->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Disable"));
    struct Box {
        QCheckBox* box;
        const char* caption;
    };
    // All four check-all boxes start unticked, and two of them share the caption "All Disabled".
    for (const Box& b : {Box{w->btnCheckAllPermissions, "All"}, {w->btnCheckAllNA, "All Disabled"},
                         {w->btnCheckAllRO, "All Read Only"}, {w->btnCheckAllRO1, "All Disabled"}}) {
        EXPECT_EQ(b.box->text(), QString::fromLatin1(b.caption));
        EXPECT_FALSE(b.box->isChecked());
    }
    // The tab captions are gathered in order, so a reordered tab fails the comparison.
    QStringList tabs;
    for (int i = 0; i < w->TabPanel1->count(); ++i)
        tabs << w->TabPanel1->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"General", "Clients", "Reports"}));
}

// "All" is ticked before a user is selected, so the later check shows that clearing the selection
// unticks it again.
TEST_F(UserPermissionsPageTest, SelectingAUserShowsThePasswordButtonWithItsCaptionAndClearingGoesBack)
{
    winMain* w = winMain::instance();
    w->btnCheckAllPermissions->setChecked(true);
    w->boxUsers->setListIndex(1);
    EXPECT_TRUE(w->GroupBox1->isEnabled());
    EXPECT_TRUE(w->GroupBox2->isEnabled());
    EXPECT_FALSE(w->btnPassword->isHidden());
    EXPECT_FALSE(w->lblSetPassword->isHidden());
    EXPECT_TRUE(w->btnPresets->isEnabled());

    // An index of -1 clears the selection and puts the page back to its starting state.
    w->boxUsers->setListIndex(-1);
    EXPECT_TRUE(w->btnPassword->isHidden());
    EXPECT_TRUE(w->lblSetPassword->isHidden());
    EXPECT_FALSE(w->btnPresets->isEnabled());
    EXPECT_FALSE(w->btnCheckAllPermissions->isChecked());
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No User Selected"));
    // The field's text colour is checked as black after clearing, so a colour left over from the
    // selected user would fail here.
    EXPECT_EQ(textColour(w->fldPassword), QColor(Qt::black));
}

TEST_F(UserPermissionsPageTest, NewPasswordPageAnswersReturnWithSetOnlyWhileItIsEnabledAndEscapeWithCancel)
{
    winMain* w = frontWindow();
    // A selected user enables the Password group, which the key presses below need.
    w->boxUsers->setListIndex(0);
    // Each press leaves the page; the next one opens it again.
    auto openPage = [w](const char* password) {
        w->PagePanel3->setCurrentIndex(1);
        w->fldPassword1->setText(QString::fromLatin1(password));
        w->fldPassword2->setText(QString::fromLatin1(password));
        w->fldPassword1->setFocus();
    };
    // The spies count clicked signals, so a key that presses a button shows up here even though
    // the test never clicks a button itself.
    QSignalSpy set(w->btnSetPassword, &QPushButton::clicked);
    QSignalSpy cancel(w->PushButton2, &QPushButton::clicked);

    // With both fields empty, Set stays disabled, so Return presses nothing.
    openPage("");
    QTest::keyClick(w->fldPassword1, Qt::Key_Return);
    EXPECT_EQ(set.count(), 0);
    // Return in the first field and keypad Enter in the second each press Set once, giving a count
    // of 2.
    openPage("pw1");
    QTest::keyClick(w->fldPassword1, Qt::Key_Return);
    openPage("pw2");
    QTest::keyClick(w->fldPassword2, Qt::Key_Enter);
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(cancel.count(), 0);
    // Escape presses Cancel even when the fields are empty.
    openPage("");
    QTest::keyClick(w->fldPassword2, Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 1);
    // Outside the new-password page the keys press nothing.
    w->PagePanel3->setCurrentIndex(0);
    QTest::keyClick(w->boxUsers, Qt::Key_Return);
    QTest::keyClick(w->boxUsers, Qt::Key_Escape);
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(cancel.count(), 1);
}

// Only an exact match of the firm's name adds the rows. Letter case does not matter, but "and" in
// place of "&", an added suffix and an empty name each leave the list at 48 rows.
TEST_F(UserPermissionsPageTest, TheTwoInventorRowsFollowOnlyAtTheirFirm)
{
    struct Case {
        const char* firm;
        bool extraRows;
    };
    for (const Case& c : {Case{"", false}, {"Alder, Quince & Rowe", true}, {"alder, QUINCE & rowe", true},
                          {"Alder, Quince and Rowe", false}, {"Alder, Quince & Rowe Ltd", false}}) {
        SCOPED_TRACE(c.firm);
        // The list is built as the page builds it: one row per shared permission name with an
        // empty second column, before openPermissionList runs.
        ListBox list;
        list.setColumnCount(2);
        for (const QString& name : permissionNames())
            list.addRow(QStringList{name, QString()});
        openPermissionList(list, QString::fromUtf8(c.firm));
        // Two rows are added after the 48 shared ones, so row 47 stays the last shared row either
        // way.
        ASSERT_EQ(list.rowCount(), c.extraRows ? 50 : 48);
        EXPECT_EQ(list.columnType(1), CellType::CheckBox);
        EXPECT_EQ(list.cell(47, 0), QStringLiteral("See Matter Notes"));
        if (c.extraRows) {
            EXPECT_EQ(list.cell(48, 0), QStringLiteral("Can Assign Inventors"));
            EXPECT_EQ(list.cell(49, 0), QStringLiteral("Can Add/Remove Inventors"));
        }
    }
}

}  // namespace
}  // namespace qmk::test
