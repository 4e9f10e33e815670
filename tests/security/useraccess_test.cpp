/*
 * Tests the user-access rules and the main window's user page. The first tests call pure helpers:
 * mapping old report names, ticking rows from stored names, reading and showing password fields
 * and replacing one record field. The rest use the UserAccessTest fixture: openWith writes a data
 * folder holding the given user records, reads the settings and takes the window; a test then
 * selects users, clicks check boxes at the point checkBoxPoint computes, and compares the page,
 * Libraries::users and the settings file. Comparing settingsBytes before and after an action shows
 * whether anything was written, and stored() reads a record back from disk.
 */
#include "mainwindow/winmain_fixture.h"

#include "mainwindow/sweetbutton.h"
#include "platform/text.h"
#include "security/permissions.h"
#include "security/textcipher.h"
#include "security/useraccessrules.h"
#include "security/userrecord.h"
#include "security/usersettingspayload.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>

namespace qmk::test {
namespace {

// A name is replaced only when the whole name matches an old one, ignoring case ("CREDIT REPORT"
// becomes "Payments Received Report"); "Credit Report Archive", which merely contains an old name,
// and names with no mapping stay as they are.
TEST(UserAccessRules, OldReportNamesAreMappedAsWholeNamesOnly)
{
    const QStringList stored = {QStringLiteral("unbilled fees and disbursements report"),
                                QStringLiteral("Billed Fees and Disbursements Report"),
                                QStringLiteral("CREDIT REPORT"),
                                QStringLiteral("Slip Analysis Report"),
                                QStringLiteral("Parties and Conflicts Report"),
                                QStringLiteral("Credit Report Archive"),
                                QStringLiteral("Tax Report")};
    const QStringList current = {QStringLiteral("Unbilled Fees and Expenses Report"),
                                 QStringLiteral("Billed Fees and Expenses Report"),
                                 QStringLiteral("Payments Received Report"),
                                 QStringLiteral("Slip Report"),
                                 QStringLiteral("Conflict Report"),
                                 QStringLiteral("Credit Report Archive"),
                                 QStringLiteral("Tax Report")};
    EXPECT_EQ(currentReportNames(stored), current);
}

// claimRows gives one tick per row: each stored name ticks the first row not yet ticked whose name
// equals it ignoring case, so a name stored twice ticks two rows, and a name with no row ticks
// nothing.
TEST(UserAccessRules, EachStoredNameTicksTheFirstRowCarryingIt)
{
    struct Case {
        const char* what;
        QStringList rows;
        QStringList names;
        QList<bool> ticks;
    };
    const QString a = QStringLiteral("Acme"), b = QStringLiteral("Baker");
    const Case cases[] = {
        {"case ignored", {a, b}, {QStringLiteral("BAKER")}, {false, true}},
        {"two rows of one name, stored once", {a, a, b}, {a}, {true, false, false}},
        {"two rows of one name, stored twice", {a, b, QStringLiteral("acme")}, {a, a}, {true, false, true}},
        {"unknown names ignored", {a, b}, {QStringLiteral("Zed"), QString()}, {false, false}},
        {"an empty name ticks an empty row", {QString(), a}, {QString()}, {true, false}},
        {"no rows", {}, {a}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(claimRows(c.rows, c.names), c.ticks) << c.what;
}

// "-NONE-" and an empty field both mean no password; a passwordField result deciphers back to the
// same text, non-ASCII included.
TEST(UserAccessRules, PasswordFieldAndLine)
{
    EXPECT_EQ(storedPassword(QStringLiteral("-NONE-")), QString());
    EXPECT_EQ(storedPassword(QString()), QString());
    EXPECT_EQ(storedPassword(passwordField(QStringLiteral("Zürich"))), QStringLiteral("Zürich"));
    // A spoilt field is the file's state, not the program's fault: it reads as damaged.
    EXPECT_EQ(storedPassword(QStringLiteral("not a cipher")), std::nullopt);
    // A field that deciphers to bytes such as FF FE, which are not valid text, reads as damaged
    // just like one that does not decipher at all.
    EXPECT_EQ(storedPassword(QString::fromLatin1(Encrypt(kSettingsKey, QByteArray("\xff\xfe")))), std::nullopt);

    // A damaged password wins over the show flag, an empty one always reads "No Password Set", and
    // otherwise the password is shown plainly or as one bullet per character.
    EXPECT_EQ(passwordLineText(std::nullopt, true), QStringLiteral("Password Damaged"));
    EXPECT_EQ(passwordLineText(QString(), false), QStringLiteral("No Password Set"));
    EXPECT_EQ(passwordLineText(QString(), true), QStringLiteral("No Password Set"));
    EXPECT_EQ(passwordLineText(QStringLiteral("abc"), true), QStringLiteral("Password: abc"));
    EXPECT_EQ(passwordLineText(QStringLiteral("abc"), false), QStringLiteral("Password: \u2022\u2022\u2022"));
    // A character outside the basic plane is one character, so one bullet.
    EXPECT_EQ(passwordLineText(QStringLiteral("a\U0001F511"), false), QStringLiteral("Password: \u2022\u2022"));

    // Field 3 is the password; a record with fewer fields is padded with empty fields up to the
    // one replaced, and later fields are kept.
    EXPECT_EQ(withUserField(QStringLiteral("Ann"), 3, QStringLiteral("x")), QStringLiteral("Ann{==}{==}x"));
    EXPECT_EQ(withUserField(QStringLiteral("Ann{==}t{==}-none-{==}a{==}b{==}c"), 3, QStringLiteral("x")),
              QStringLiteral("Ann{==}t{==}x{==}a{==}b{==}c"));
}

// ---- The page

// Where a cell's check box is, in the list's viewport.
QPoint checkBoxPoint(ListBox* list, int row, int column)
{
    const QRect r = list->visualRect(list->model()->index(row, column));
    const int w = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    // A right-aligned cell draws its box ending 2 px inside the right edge; otherwise the box
    // starts 2 px plus the list's text indent from the left. Adding w / 2 gives the box's centre:
    // left 0, indent 4, w 16 gives x = 0 + 2 + 4 + 8 = 14.
    const int x = list->listModel()->effectiveAlignment(row, column) == CellAlignment::Right
                      ? r.right() - 2 - w + w / 2
                      : r.left() + 2 + list->textIndent() + w / 2;
    return {x, r.center().y()};
}

void clickCheckBox(ListBox* list, int row, int column)
{
    // The click goes to the viewport, so the list's own mouse handling decides whether anything is
    // toggled, as it would for a user's click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkBoxPoint(list, row, column));
}

// Ticks of one column, top to bottom in the list's current order, which follows any sort.
QList<bool> columnChecks(const ListBox* list, int column)
{
    QList<bool> checks;
    for (int row = 0; row < list->rowCount(); ++row)
        checks.append(list->cellCheck(row, column));
    return checks;
}

// Each test builds its data folder through openWith; flags() and allFlags() take their length from
// rows, so expected flag strings match the page the window actually shows.
class UserAccessTest : public MainWindowTest {
protected:
    // The data folder's users hold these records (each named by its first field) before the window opens.
    winMain* openWith(const QStringList& records)
    {
        // plan.users gets only the names and plan.settings->users the whole records; both are set
        // before the folder is written, and readSettings runs after it so that Libraries holds
        // these records when the window is taken.
        plan.users.clear();
        for (const QString& r : records)
            plan.users.append(userName(r));
        plan.settings->users = records;
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
        winMain* w = winMain::instance();
        // rows is read from the page, so later expectations follow the permission rows of this
        // installation.
        rows = w->boxPermissions->rowCount();
        return w;
    }

    // The flags of a record of this installation with these rows ticked.
    QString flags(std::initializer_list<int> ticked) const
    {
        // Row numbers here are 0-based page rows.
        QList<bool> f(rows, false);
        for (int r : ticked)
            f[r] = true;
        return writeFlags(f);
    }
    QString allFlags(bool on) const { return writeFlags(QList<bool>(rows, on)); }

    // Reads the settings file on disk and gives an empty string for a missing index; user is
    // 0-based, like the list rows.
    static QString stored(int user) { return storedUsers(Libraries::localDataFolder()).value(user); }
    static QByteArray settingsBytes() { return fileBytes(settingsPath()); }

    static void select(winMain* w, int row)
    {
        // Clearing the selection first means that choosing the row already selected still passes
        // through a change of index.
        w->boxUsers->setListIndex(-1);
        w->boxUsers->setListIndex(row);
    }

    // What openWith finds; before it, the rows of every installation.
    int rows = kPermissionCount;
};

// Each case puts Ann's record straight into the list's row tag, selects her and saves. The
// normalised text must then appear in the tag, in the file and in Libraries::users. Normalising
// pads or trims the flags to the page's rows, reads "T" as ticked and other flags as clear, takes
// client names in the list's spelling and order, maps old report names into report order and
// writes exactly six fields; "-NONE-" and an enciphered password are kept unchanged.
TEST_F(UserAccessTest, RecordsRoundTripThroughThePageAndTheFile)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}"), QStringLiteral("Bob{==}f{==}-none-{==}{==}{==}")});
    const QString cipher = passwordField(QStringLiteral("pw"));
    struct Case {
        const char* what;
        QString stored;   // Ann's record
        QString written;  // after her save
    };
    const QString end = QStringLiteral("{==}-none-{==}{==}{==}");
    const Case cases[] = {
        {"47 flags written as every row", "Ann{==}" + writeFlags(QList<bool>(47, true)) + end,
         "Ann{==}" + writeFlags(QList<bool>(47, true) + QList<bool>(rows - 47, false)) + end},
        {"T read as ticked", "Ann{==}T|-|f|-|t|-|x|-||-|F" + end, "Ann{==}" + flags({0, 2}) + end},
        {"-NONE- kept", QStringLiteral("Ann{==}f{==}-NONE-{==}{==}{==}"), "Ann{==}" + flags({}) + "{==}-NONE-{==}{==}{==}"},
        {"enciphered password kept", "Ann{==}t{==}" + cipher + "{==}{==}{==}", "Ann{==}" + flags({0}) + "{==}" + cipher + "{==}{==}{==}"},
        {"client in capitals written as its row", "Ann{==}f{==}-none-{==}SMITH{==}{==}",
         "Ann{==}" + flags({}) + "{==}-none-{==}Smith{==}{==}"},
        {"one client read-only and disabled", "Ann{==}f{==}-none-{==}Jones{==}jones{==}",
         "Ann{==}" + flags({}) + "{==}-none-{==}Jones{==}Jones{==}"},
        {"clients in list order, unknown dropped", "Ann{==}f{==}-none-{==}Smith\\\\//Gone\\\\//Jones{==}{==}",
         "Ann{==}" + flags({}) + "{==}-none-{==}Jones\\\\//Smith{==}{==}"},
        {"old report name mapped, in report order", "Ann{==}f{==}-none-{==}{==}{==}Tax Report\\\\//Credit Report",
         "Ann{==}" + flags({}) + "{==}-none-{==}{==}{==}Payments Received Report\\\\//Tax Report"},
        {"unbilled before billed keeps both",
         "Ann{==}f{==}-none-{==}{==}{==}Unbilled Fees and Disbursements Report\\\\//Billed Fees and Disbursements Report",
         "Ann{==}" + flags({}) +
             "{==}-none-{==}{==}{==}Billed Fees and Expenses Report\\\\//Unbilled Fees and Expenses Report"},
        {"three fields written as six", QStringLiteral("Ann{==}t{==}-none-"), "Ann{==}" + flags({0}) + end},
        {"fields after the sixth dropped", "Ann{==}f" + end + "{==}extra", "Ann{==}" + flags({}) + end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->boxUsers->setRowTag(0, c.stored);
        select(w, 0);
        // The record must have been shown on an editable page before saveUser runs.
        ASSERT_TRUE(w->GroupBox2->isEnabled());
        w->saveUser();
        EXPECT_EQ(w->boxUsers->rowTag(0).toString(), c.written);
        EXPECT_EQ(stored(0), c.written);
        // Libraries::users is offset by one from the list rows; its index 0 stays empty here.
        EXPECT_EQ(Libraries::users.value(1), c.written);
        EXPECT_EQ(Libraries::users.value(0), QString());
    }
}

// Sorting by name descending shows Smith above Jones; the two Read Only ticks are clicked bottom
// row first, yet field 4 stores Smith then Jones, which is the order shown on screen rather than
// click or alphabetical order.
TEST_F(UserAccessTest, ClientsAreWrittenInTheListsOrderAfterADescendingSort)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}")});
    select(w, 0);
    w->TabPanel1->setCurrentIndex(1);
    // A click 10 px into the name column's header sorts by client name.
    QTest::mouseClick(w->boxClients->header()->viewport(), Qt::LeftButton, {},
                      QPoint(w->boxClients->header()->sectionViewportPosition(0) + 10, 5));
    ASSERT_EQ(w->boxClients->cell(0, 0), QStringLiteral("Smith"));
    clickCheckBox(w->boxClients, 1, 2);
    clickCheckBox(w->boxClients, 0, 2);
    EXPECT_EQ(userField(stored(0), 4), QStringLiteral("Smith\\\\//Jones"));
}

// With no user selected, loadUser leaves the hand-made ticks and does not load Ann's "t" into row
// 0, and saveUser writes nothing.
TEST_F(UserAccessTest, WithoutASelectedUserNothingIsShownOrStored)
{
    winMain* w = openWith({QStringLiteral("Ann{==}t{==}-none-{==}Smith{==}{==}Tax Report")});
    const QByteArray before = settingsBytes();
    w->boxPermissions->setCellCheck(3, 1, true);
    w->boxReports->setCellCheck(0, 1, true);
    w->loadUser();
    w->saveUser();
    EXPECT_TRUE(w->boxPermissions->cellCheck(3, 1));
    EXPECT_FALSE(w->boxPermissions->cellCheck(0, 1));
    EXPECT_TRUE(w->boxReports->cellCheck(0, 1));
    EXPECT_EQ(settingsBytes(), before);
}

// Bob's password field does not decipher. Selecting him must give exactly one message naming him
// and asking for a new password, raise no unhandled error, load the rest of his record on an
// editable page and write nothing. A later tick stores his record with the damaged field as it is,
// and reselecting him gives no second message.
TEST_F(UserAccessTest, AUserWhosePasswordIsDamagedIsShownAndToldOnce)
{
    const QString bob = "Bob{==}" + flags({0}) + "{==}not a cipher text{==}{==}Jones{==}Tax Report";
    winMain* w = openWith({"Ann{==}" + allFlags(true) + "{==}-none-{==}Smith{==}{==}", bob});
    select(w, 0);
    const QByteArray before = settingsBytes();

    fakeDialogs().messages.clear();
    // This is a real change from Ann's row, so select() is not needed.
    w->boxUsers->setListIndex(1);
    // Lets any queued message appear before the messages are counted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(fakeDialogs().messages[0].contains(QStringLiteral("\"Bob\"")));
    EXPECT_TRUE(fakeDialogs().messages[0].contains(QStringLiteral("Set a new password")));
    // The rest of the record is Bob's own, and can be edited.
    EXPECT_TRUE(w->GroupBox1->isEnabled() && w->GroupBox2->isEnabled() && w->btnPresets->isEnabled());
    EXPECT_FALSE(w->btnPassword->isHidden());
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password Damaged"));
    EXPECT_EQ(w->lblSetPassword->text(), QStringLiteral("Set Password"));
    // Bob's single flag is padded with clear rows on the page.
    EXPECT_EQ(columnChecks(w->boxPermissions, 1), readFlags(flags({0}), rows));
    EXPECT_EQ(columnChecks(w->boxClients, 1), QList<bool>({true, false}));  // Jones, Smith
    EXPECT_EQ(columnChecks(w->boxClients, 2), QList<bool>({false, false}));
    EXPECT_TRUE(w->boxReports->cellCheck(reportNames().indexOf(QStringLiteral("Tax Report")), 1));
    // Even with passwords shown, a damaged field still reads "Password Damaged".
    w->_FileShowPasswords_Action();
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("Password Damaged"));
    // The action leaves the global show flag on; it is put back so it does not carry into the
    // later checks.
    Libraries::showPasswords = false;
    EXPECT_EQ(settingsBytes(), before);  // a current record is not written again

    // A change keeps the damaged field as it is; the next selection tells nothing new.
    clickCheckBox(w->boxPermissions, 1, 1);
    // The tick of row 1 is added to Bob's flags while his damaged password field, clients and
    // reports are written back unchanged.
    EXPECT_EQ(stored(1), "Bob{==}" + flags({0, 1}) + "{==}not a cipher text{==}{==}Jones{==}Tax Report");
    select(w, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

// A client name comes from the product's file. One holding a separator of the settings file or of
// the record cannot be stored without cutting the user's record apart, so no tick can put it there;
// every other tick of the user, and every other user, is kept whole.
TEST_F(UserAccessTest, ClientNamesHoldingASeparatorCannotBeTickedAndLeaveEveryRecordWhole)
{
    // Each of these names holds one of the separator texts used in the stored record or its lists.
    const QStringList bad{QStringLiteral("X//\\\\Y"), QStringLiteral("A{==}B"), QStringLiteral("P\\\\//Q")};
    // Set before openWith so that the written client list puts these names between Smith and
    // Jones.
    plan.clients = QStringList{QStringLiteral("Smith")} + bad + QStringList{QStringLiteral("Jones")};
    const QString bob = QStringLiteral("Bob{==}t|-|f{==}-none-{==}Jones{==}Smith{==}");
    winMain* w = openWith({QStringLiteral("Ann{==}t{==}-none-{==}Smith{==}{==}Tax Report"), bob});
    select(w, 0);
    w->TabPanel1->setCurrentIndex(1);
    ListBox* clients = w->boxClients;
    auto rowOf = [clients](const QString& name) {
        for (int r = 0; r < clients->rowCount(); ++r)
            if (clients->cell(r, 0) == name)
                return r;
        return -1;
    };
    for (const QString& name : bad) {
        SCOPED_TRACE(name.toStdString());
        const int row = rowOf(name);
        ASSERT_GE(row, 0);
        // Every cell of such a row carries help text saying it cannot be restricted, and both of
        // its check boxes are disabled, while Smith's stay enabled.
        for (int column : {0, 1, 2})
            EXPECT_TRUE(clients->cellHelpTag(row, column).contains(QStringLiteral("cannot be restricted")));
        EXPECT_FALSE(clients->cellCheckEnabled(row, 1) || clients->cellCheckEnabled(row, 2));
    }
    EXPECT_TRUE(clients->cellCheckEnabled(rowOf(QStringLiteral("Smith")), 1));

    // Everything stored, read back: Ann's other fields and Bob's record as they were.
    auto expectStored = [&](const char* what, const QStringList& readOnly, const QStringList& disabled) {
        SCOPED_TRACE(what);
        const QStringList users = storedUsers(Libraries::localDataFolder());
        ASSERT_EQ(users.size(), 2);
        const QString ann = "Ann{==}" + flags({0}) + "{==}-none-{==}" + readOnly.join(kNameListSeparator) + "{==}" +
                            disabled.join(kNameListSeparator) + "{==}Tax Report";
        EXPECT_EQ(users, (QStringList{ann, bob}));
        const QStringList inMemory = Libraries::users;
        Libraries::readSettings();
        EXPECT_EQ(Libraries::users, inMemory);
    };

    // A user's clicks, Space and double-clicks on those rows tick nothing and store nothing.
    const QByteArray before = settingsBytes();
    // Counts cellAction signals; none may be emitted for the disabled rows.
    QSignalSpy actions(clients, &ListBox::cellAction);
    for (const QString& name : bad) {
        const int row = rowOf(name);
        for (int column : {1, 2}) {
            clickCheckBox(clients, row, column);
            const QRect cell = clients->visualRect(clients->model()->index(row, column));
            // A click and a double-click near the cell's right edge, away from the box, since
            // elsewhere a double-click toggles a cell.
            QTest::mouseClick(clients->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 4, cell.center().y()));
            QTest::mouseDClick(clients->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 4, cell.center().y()));
        }
        clients->setListIndex(row);
        clients->setFocus();
        QTest::keyClick(clients, Qt::Key_Space);
        EXPECT_FALSE(clients->cellCheck(row, 1) || clients->cellCheck(row, 2)) << name.toStdString();
    }
    EXPECT_EQ(actions.count(), 0);
    EXPECT_EQ(settingsBytes(), before);

    // Ticks one by one on the other rows are stored as ever.
    clickCheckBox(clients, rowOf(QStringLiteral("Jones")), 1);
    // The tick puts Jones in Ann's disabled field (5), while her read-only field (4) keeps Smith.
    expectStored("one tick", {QStringLiteral("Smith")}, {QStringLiteral("Jones")});

    // The "All" boxes tick every row that can be stored, in list order, also after a header sort.
    QTest::mouseClick(w->btnCheckAllNA, Qt::LeftButton);
    // Both All boxes tick Jones and Smith only, leaving the three rows that cannot be stored
    // clear.
    QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
    for (const QString& name : bad)
        EXPECT_FALSE(clients->cellCheck(rowOf(name), 1) || clients->cellCheck(rowOf(name), 2));
    expectStored("All boxes", {QStringLiteral("Jones"), QStringLiteral("Smith")},
                 {QStringLiteral("Jones"), QStringLiteral("Smith")});
    // A click on the name header sorts descending here, which brings "X//\\Y" to the top; its box
    // must still be disabled after the move.
    QTest::mouseClick(clients->header()->viewport(), Qt::LeftButton, {},
                      QPoint(clients->header()->sectionViewportPosition(0) + 10, 5));
    ASSERT_EQ(clients->cell(0, 0), QStringLiteral("X//\\\\Y"));
    EXPECT_FALSE(clients->cellCheckEnabled(0, 1));
    // Two clicks clear and then tick the Read Only column again, so field 4 is rewritten in the
    // newly sorted order; the disabled field is expected to follow the same order.
    QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
    QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
    expectStored("after a sort", {QStringLiteral("Smith"), QStringLiteral("Jones")},
                 {QStringLiteral("Smith"), QStringLiteral("Jones")});
}

// Ticks on the screen that no file holds would mislead: a change whose write fails is undone, and
// the window says it was not saved, and why. Here the product's list grew past its limit, and the
// settings were read again (as a Refresh or another console's change does) while the page still shows
// the user: the settings were not read, so they are not written over, and the file named is the list,
// never the sound settings file.
TEST_F(UserAccessTest, AChangeWhoseWriteFailsIsUndoneOnScreen)
{
    // Ann is shown and selected before the product's list is spoilt, so the page still shows her
    // while the settings are in a state that was not read.
    winMain* w = openWith({"Ann{==}" + flags({0, 3}) + "{==}-none-{==}Smith{==}{==}Tax Report"});
    select(w, 0);
    const QString tag = w->boxUsers->rowTag(0).toString();
    const QByteArray before = settingsBytes();
    const QString list = Libraries::dataFile(QStringLiteral(".prefs.txt"));
    QList<QByteArray> lines = fileBytes(list).split('\n');
    // The twelfth line becomes kProductPrefsMaxClients copies of "!=!", which pushes the product's
    // list over its limit.
    lines[11] = QByteArray("!=!").repeated(kProductPrefsMaxClients);
    fixtures::writeFile(list, lines.join('\n'));
    Libraries::readSettings();
    // Reading again must refuse the list and set settingsNotRead, while the page keeps showing
    // Ann.
    ASSERT_TRUE(Libraries::settingsNotRead);
    // A snapshot of memory, to show that no failed change reaches it.
    const QStringList users = Libraries::users;
    struct Case {
        const char* what;
        int tab;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a permission ticked", 0, [&] { clickCheckBox(w->boxPermissions, 5, 1); }},
        {"the permissions' All box", 0, [&] { QTest::mouseClick(w->btnCheckAllPermissions, Qt::LeftButton); }},
        {"a client's Disable box", 1, [&] { clickCheckBox(w->boxClients, 0, 1); }},
        {"All Read Only", 1, [&] { QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton); }},
        {"the reports' All Disabled", 2, [&] { QTest::mouseClick(w->btnCheckAllRO1, Qt::LeftButton); }},
        {"a preset applied", 0, [&] { guarded(QStringLiteral("test"), [&] { w->applyPreset(0); }); }},
        {"settings pasted", 1,
         [&] {
             // setMimeData hands ownership of the data to the clipboard.
             auto* data = new QMimeData;
             data->setData(kUserSettingsMimeType,
                           userSettingsPayload("Eve{==}" + allFlags(true) + "{==}-none-{==}Jones{==}Jones{==}"));
             QApplication::clipboard()->setMimeData(data);
             guarded(QStringLiteral("test"), [&] { w->pasteUserSettings(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->TabPanel1->setCurrentIndex(c.tab);
        // The page's four check columns and the permissions' All box are recorded before the
        // change, so the undo can be compared with them.
        const QList<bool> permissions = columnChecks(w->boxPermissions, 1);
        const QList<bool> disabled = columnChecks(w->boxClients, 1);
        const QList<bool> readOnly = columnChecks(w->boxClients, 2);
        const QList<bool> reports = columnChecks(w->boxReports, 1);
        const Qt::CheckState allBox = w->btnCheckAllPermissions->checkState();
        fakeDialogs().messages.clear();
        c.change();
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        ASSERT_EQ(fakeDialogs().messages.size(), 1);
        const QString& told = fakeDialogs().messages[0];
        // The message begins with the title, says the change was undone, and names the list file
        // and the reason it was refused.
        EXPECT_TRUE(told.startsWith(QStringLiteral("Settings Not Read\n\nYour change was not saved, so it has been "
                                                   "undone. \"%1\" is too large: it holds more than 1,000,000 clients")
                                        .arg(list)))
            << told.toStdString();
        // The settings file itself is never named as the cause.
        EXPECT_FALSE(told.contains(QStringLiteral(".system-stack.dat"))) << told.toStdString();
        EXPECT_EQ(columnChecks(w->boxPermissions, 1), permissions);
        EXPECT_EQ(columnChecks(w->boxClients, 1), disabled);
        EXPECT_EQ(columnChecks(w->boxClients, 2), readOnly);
        EXPECT_EQ(columnChecks(w->boxReports, 1), reports);
        EXPECT_EQ(w->btnCheckAllPermissions->checkState(), allBox);
        // The client and report All boxes are left unchecked after an undo.
        EXPECT_FALSE(w->btnCheckAllRO->isChecked() || w->btnCheckAllRO1->isChecked());
        EXPECT_EQ(w->boxUsers->rowTag(0).toString(), tag);
        EXPECT_EQ(Libraries::users, users);
    }
    // After every case the settings file is still byte for byte as it was before the list was
    // spoilt.
    EXPECT_EQ(settingsBytes(), before);
}

// Two ways of ending with no client list: a prefs file of only 11 lines, or a full file removed
// after the window has read it and the clients reloaded. In both cases the client All boxes store
// nothing, and a later permission tick writes Ann's client fields exactly as stored, "SMITH" and
// the unknown "Gone" included.
TEST_F(UserAccessTest, AClientListThatWasNotReadKeepsTheStoredClientAccess)
{
    const QString fields45 = QStringLiteral("{==}SMITH\\\\//Gone{==}jones\\\\//x{==}");
    for (qsizetype lines : {11, 0}) {
        SCOPED_TRACE(lines);
        // For the removal case the file is written whole at first, with 14 lines.
        plan.prefsLines = lines == 0 ? 14 : lines;
        // Removes the file left by the previous pass, so the one openWith writes has this pass's
        // line count.
        QFile::remove(Libraries::dataFile(QStringLiteral(".prefs.txt")));
        winMain* w = openWith({"Ann{==}f{==}-none-" + fields45});
        if (lines == 0) {
            // The product removed its file after the console had read its users.
            QFile::remove(Libraries::dataFile(QStringLiteral(".prefs.txt")));
            w->loadClients();
        }
        // Both ways leave the client list empty on the page.
        ASSERT_EQ(w->boxClients->rowCount(), 0);
        select(w, 0);
        const QByteArray before = settingsBytes();
        w->TabPanel1->setCurrentIndex(1);
        QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
        QTest::mouseClick(w->btnCheckAllNA, Qt::LeftButton);
        EXPECT_EQ(settingsBytes(), before);

        w->TabPanel1->setCurrentIndex(0);
        clickCheckBox(w->boxPermissions, 0, 1);
        EXPECT_EQ(stored(0).toStdString(), ("Ann{==}" + flags({0}) + "{==}-none-" + fields45).toStdString());
        // The window is deleted so that the next pass does not reuse this one.
        delete w;
    }
}

// Selecting a user stores the record as it is shown when that differs from what is stored (old report
// names, a short flag list, "T" flags, a name in other letters), and only then.
TEST_F(UserAccessTest, ASelectionWritesExactlyWhenTheRecordNeedsBringingUpToDate)
{
    // Cy's record is already in current form, so selecting Cy must never write it.
    const QString current = "Cy{==}" + flags({0}) + "{==}-none-{==}Jones\\\\//Smith{==}Smith{==}Tax Report";
    winMain* w = openWith({"Ann{==}" + writeFlags(QList<bool>(47, true)) + "{==}-none-{==}{==}{==}Credit Report",
                           "Bob{==}" + QStringLiteral("T|-|f") + "{==}-NONE-{==}SMITH{==}{==}", current});
    struct Case {
        int row;
        QString written;  // empty: the file stays as it was
    };
    // Ann's 47 flags are padded to the page's rows and her old report name is mapped; Bob's "T"
    // becomes a tick of row 0, "-NONE-" is kept and "SMITH" takes the list's spelling. The second
    // round selects each user again and must write nothing, since every record is now current.
    const Case cases[] = {
        {2, QString()},
        {0, "Ann{==}" + writeFlags(QList<bool>(47, true) + QList<bool>(rows - 47, false)) +
                "{==}-none-{==}{==}{==}Payments Received Report"},
        {1, "Bob{==}" + flags({0}) + "{==}-NONE-{==}Smith{==}{==}"},
        {0, QString()},
        {1, QString()},
        {2, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const QByteArray before = settingsBytes();
        const QStringList users = Libraries::users;
        select(w, c.row);
        // An empty expectation means neither the file nor memory may change.
        if (c.written.isEmpty()) {
            EXPECT_EQ(settingsBytes(), before);
            EXPECT_EQ(Libraries::users, users);
            continue;
        }
        EXPECT_EQ(stored(c.row), c.written);
        EXPECT_EQ(w->boxUsers->rowTag(c.row).toString(), c.written);
        // Libraries::users again holds list row n at index n + 1.
        EXPECT_EQ(Libraries::users.value(c.row + 1), c.written);
    }
    EXPECT_EQ(stored(2), current);
}

// The All box shows the permission column: clear when no row is ticked, checked when every row is,
// and partly checked for any mix. Its own clicks only ever check or clear, set every row, and
// store the flags.
TEST_F(UserAccessTest, TheAllBoxFollowsThePermissionRowsAndItsClicksSetEveryRow)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}")});
    QCheckBox* all = w->btnCheckAllPermissions;
    struct Shown {
        const char* what;
        QList<int> ticked;  // -1: every row
        Qt::CheckState state;
    };
    QList<int> allButFirst;
    for (int r = 1; r < rows; ++r)
        allButFirst.append(r);
    const Shown shown[] = {
        {"none ticked", {}, Qt::Unchecked},
        {"all ticked", {-1}, Qt::Checked},
        {"first clear, the rest ticked", allButFirst, Qt::PartiallyChecked},
        {"one ticked", {5}, Qt::PartiallyChecked},
    };
    for (const Shown& s : shown) {
        SCOPED_TRACE(s.what);
        // A -1 in `ticked` starts every row ticked.
        QList<bool> f(rows, s.ticked.contains(-1));
        for (int r : s.ticked)
            if (r >= 0)
                f[r] = true;
        w->boxUsers->setRowTag(0, "Ann{==}" + writeFlags(f) + "{==}-none-{==}{==}{==}");
        select(w, 0);
        EXPECT_EQ(all->checkState(), s.state);
        EXPECT_EQ(columnChecks(w->boxPermissions, 1), f);
    }

    // Ticks by the administrator: the box follows and the flag is stored.
    clickCheckBox(w->boxPermissions, 5, 1);  // the one ticked row cleared
    EXPECT_EQ(all->checkState(), Qt::Unchecked);
    EXPECT_EQ(userField(stored(0), 2), allFlags(false));
    // These ticks are set directly and not stored; the click on row 0 that follows stores the
    // whole column, so all rows come out as allowed.
    for (int r = 0; r < rows; ++r)
        w->boxPermissions->setCellCheck(r, 1, r != 0);
    clickCheckBox(w->boxPermissions, 0, 1);  // the last clear row ticked
    EXPECT_EQ(all->checkState(), Qt::Checked);
    EXPECT_EQ(userField(stored(0), 2), allFlags(true));
    clickCheckBox(w->boxPermissions, 0, 1);
    EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);

    // Clicks on the box: never mixed, and every row follows and is stored.
    const Qt::CheckState clicks[] = {Qt::Checked, Qt::Unchecked, Qt::Checked, Qt::Unchecked};
    for (Qt::CheckState expected : clicks) {
        // From partly checked the first click checks, and later clicks alternate between checked
        // and clear.
        QTest::mouseClick(all, Qt::LeftButton);
        ASSERT_EQ(all->checkState(), expected);
        const bool on = expected == Qt::Checked;
        EXPECT_EQ(columnChecks(w->boxPermissions, 1), QList<bool>(rows, on));
        EXPECT_EQ(userField(stored(0), 2), allFlags(on));
    }

    // While the window shows stored values, the box changes the rows but stores nothing.
    const QByteArray before = settingsBytes();
    w->userChanged = false;
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(columnChecks(w->boxPermissions, 1), QList<bool>(rows, true));
    EXPECT_EQ(settingsBytes(), before);
    // Put back so that the next actions store changes again.
    w->userChanged = true;
}

// The client and report All boxes set their whole column and store it: Read Only stores Jones and
// Smith in field 4, and the reports' All Disabled stores every report name, in report order, in
// field 6. A box keeps its state when another user is selected, even though that user's rows are
// clear, and clicking it then clears it.
TEST_F(UserAccessTest, ClientAndReportAllBoxesSetTheirColumnAndKeepTheirStateAcrossUsers)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}"), QStringLiteral("Bob{==}f{==}-none-{==}{==}{==}")});
    select(w, 0);
    w->TabPanel1->setCurrentIndex(1);
    QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
    EXPECT_EQ(userField(stored(0), 4), QStringLiteral("Jones\\\\//Smith"));
    w->TabPanel1->setCurrentIndex(2);
    QTest::mouseClick(w->btnCheckAllRO1, Qt::LeftButton);
    // Field 6, split on the list separator, equals the whole report list in its order.
    EXPECT_EQ(splitFields(userField(stored(0), 6), kNameListSeparator), reportNames());

    w->boxUsers->setListIndex(1);
    EXPECT_TRUE(w->btnCheckAllRO->isChecked());
    EXPECT_EQ(columnChecks(w->boxClients, 2), QList<bool>({false, false}));
    w->TabPanel1->setCurrentIndex(1);
    QTest::mouseClick(w->btnCheckAllRO, Qt::LeftButton);
    EXPECT_EQ(columnChecks(w->boxClients, 2), QList<bool>({false, false}));
    // The click that clears the box still stores Bob's record, now in current form with padded
    // flags and no clients.
    EXPECT_EQ(stored(1), "Bob{==}" + flags({}) + "{==}-none-{==}{==}{==}");
}

// A double-click away from a check box toggles the check cell of its row: column 1 for a
// permission or report name, the clicked cell for a client's Disable or Read Only cell, and
// nothing for a client's name. Each toggle is stored and the record is shown again from the file
// at the end.
TEST_F(UserAccessTest, DoubleClicksToggleTheCellOfTheirRowAndStoreIt)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}")});
    select(w, 0);
    struct Case {
        const char* what;
        ListBox* list;
        int tab;
        int row;
        int column;   // the cell double-clicked, away from its check box
        int toggled;  // the cell toggled, or -1
    };
    const Case cases[] = {
        {"permission name", w->boxPermissions, 0, 2, 0, 1},
        {"report name", w->boxReports, 2, 3, 0, 1},
        {"client Disable cell", w->boxClients, 1, 0, 1, 1},
        {"client Read Only cell", w->boxClients, 1, 1, 2, 2},
        {"client name", w->boxClients, 1, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->TabPanel1->setCurrentIndex(c.tab);
        const Qt::CheckState allBox = w->btnCheckAllPermissions->checkState();
        const QByteArray before = settingsBytes();
        // For the client-name case, the checks compared are columns 1 and 2.
        const QList<bool> checksBefore = columnChecks(c.list, c.toggled < 0 ? 1 : c.toggled);
        const QList<bool> readOnlyBefore = columnChecks(w->boxClients, 2);
        const QRect cell = c.list->visualRect(c.list->model()->index(c.row, c.column));
        const QPoint at(cell.right() - 4, cell.center().y());
        // The single click first makes the row current, which is checked before the toggle.
        QTest::mouseClick(c.list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(c.list->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(c.list->listIndex(), c.row);
        EXPECT_EQ(w->btnCheckAllPermissions->checkState(), allBox);
        if (c.toggled < 0) {
            EXPECT_EQ(columnChecks(c.list, 1), checksBefore);
            EXPECT_EQ(columnChecks(c.list, 2), readOnlyBefore);
            EXPECT_EQ(settingsBytes(), before);
            continue;
        }
        QList<bool> expected = checksBefore;
        expected[c.row] = !expected[c.row];
        EXPECT_EQ(columnChecks(c.list, c.toggled), expected);
        // After each toggle the row's tag and the stored record agree.
        EXPECT_EQ(stored(0), w->boxUsers->rowTag(0).toString());
        EXPECT_NE(settingsBytes(), before);
    }
    // Shown again from the record: the toggles were stored.
    select(w, 0);
    EXPECT_TRUE(w->boxPermissions->cellCheck(2, 1));
    EXPECT_TRUE(w->boxReports->cellCheck(3, 1));
    // Clients are listed Jones then Smith: Jones was disabled from row 0, and Smith made read-only
    // from row 1.
    EXPECT_EQ(columnChecks(w->boxClients, 1), QList<bool>({true, false}));
    EXPECT_EQ(columnChecks(w->boxClients, 2), QList<bool>({false, true}));
}

// Two hundred client rows get random ticks from a fixed seed. For each check column of clients and
// reports, sorting ascending (direction 1) must list ticked rows before clear ones, and pressing
// the header (direction -1) clear rows before ticked ones; in both, rows of equal tick keep the
// order they had before the sort, so the descending list is not the ascending one reversed.
TEST_F(UserAccessTest, SortingByACheckColumnPutsTickedRowsFirstAndKeepsEqualRowsInOrder)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}")});
    QRandomGenerator random(17);
    std::vector<ListRow> many;
    for (int i = 0; i < 200; ++i) {
        ListRow row = ListRow::fromTexts({QStringLiteral("Client %1").arg(i, 3, 10, QLatin1Char('0'))});
        // Three cells per row: the name, then the Disable and Read Only check cells.
        row.cells.resize(3);
        row.cells[1].checked = random.bounded(2) == 1;
        row.cells[2].checked = random.bounded(3) == 0;
        many.push_back(std::move(row));
    }
    w->boxClients->deleteAllRows();
    w->boxClients->addRows(std::move(many));
    for (ListBox* list : {w->boxClients, w->boxReports}) {
        // Report rows get random ticks in column 1, so both groups are present.
        if (list == w->boxReports)
            for (int r = 0; r < list->rowCount(); ++r)
                list->setCellCheck(r, 1, random.bounded(2) == 1);
        for (int column = 1; column < list->columnCount(); ++column) {
            SCOPED_TRACE(list->objectName().toStdString() + " column " + std::to_string(column));
            const QStringList names = [&] {
                QStringList n;
                for (int r = 0; r < list->rowCount(); ++r)
                    n.append(list->cell(r, 0));
                return n;
            }();
            QStringList ticked, clear;
            for (int r = 0; r < list->rowCount(); ++r)
                (list->cellCheck(r, column) ? ticked : clear).append(names[r]);
            list->setSortedColumn(column);
            list->setColumnSortDirection(column, 1);
            list->sort();
            QStringList ascending;
            for (int r = 0; r < list->rowCount(); ++r)
                ascending.append(list->cell(r, 0));
            EXPECT_EQ(ascending, ticked + clear);
            list->pressHeader(column);
            ASSERT_EQ(list->columnSortDirection(column), -1);
            QStringList descending;
            for (int r = 0; r < list->rowCount(); ++r)
                descending.append(list->cell(r, 0));
            EXPECT_EQ(descending, clear + ticked);
        }
    }
}

// Row 0 of each list must show the alternate colour, which is derived from the window colour:
// ECECEC gives F5F5F5 and 202020 gives 262727. Row 1 must show the palette's Base colour. Both a
// light and a dark window colour are tried, and the saved palette is restored at the end.
TEST_F(UserAccessTest, EvenRowsOfTheThreeListsTakeTheAlternateRowColour)
{
    winMain* w = openWith({QStringLiteral("Ann{==}f{==}-none-{==}{==}{==}")});
    const QPalette saved = QGuiApplication::palette();
    struct Look {
        QColor window;
        QColor even;
    };
    for (const Look& look : {Look{QColor(0xEC, 0xEC, 0xEC), QColor(0xF5, 0xF5, 0xF5)},
                             Look{QColor(0x20, 0x20, 0x20), QColor(0x26, 0x27, 0x27)}}) {
        QPalette p = saved;
        p.setColor(QPalette::Window, look.window);
        // Base is set far from both window shades, so a row painted with Base cannot pass for the
        // alternate colour.
        p.setColor(QPalette::Base, QColor(0x10, 0x80, 0x10));
        QGuiApplication::setPalette(p);
        for (int tab = 0; tab < 3; ++tab) {
            w->TabPanel1->setCurrentIndex(tab);
            ListBox* list = tab == 0 ? w->boxPermissions : tab == 1 ? w->boxClients : w->boxReports;
            // The grab follows the tab switch, so the list is the one shown.
            const QImage shot = list->viewport()->grab().toImage();
            for (int row : {0, 1}) {
                const QRect cell = list->visualRect(list->model()->index(row, 0));
                // Right of any text in the name column.
                const QColor pixel = shot.pixelColor(cell.right() - 2, cell.top() + 2);
                EXPECT_EQ(pixel, row == 0 ? look.even : list->palette().color(QPalette::Base))
                    << list->objectName().toStdString() << " row " << row;
            }
        }
    }
    QGuiApplication::setPalette(saved);
}

}  // namespace
}  // namespace qmk::test
