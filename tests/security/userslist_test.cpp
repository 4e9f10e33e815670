/*
 * Tests the users and clients lists of the main window: clientNames parsing, how loadUsers fills
 * boxUsers from Libraries::users, and how a selection enables the groups. It also covers the
 * right-click timer, the clients list read from the prefs file, refreshUsersClients and the Edit
 * menu captions while boxUsers has focus. Libraries::users starts with a placeholder that never
 * appears as a row, so row n shows users[n+1] and keeps that record as its tag.
 */
#include "mainwindow/winmain_fixture.h"

#include "mainwindow/sweetbutton.h"
#include "platform/timer.h"
#include "security/clientlist.h"
#include "security/useraccessrules.h"
#include "security/userrecord.h"
#include "signin/pathbar.h"

#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>

namespace qmk::test {
namespace {

// Collects column 0, the name shown, row by row.
QStringList rowTexts(const ListBox* list)
{
    QStringList texts;
    for (int row = 0; row < list->rowCount(); ++row)
        texts.append(list->cell(row, 0));
    return texts;
}

// Records are split on !=! and fields on >.>, and the fourth field is the name. A record with
// fewer fields, or an empty one, gives an empty name rather than being dropped. An empty line
// gives no names, but a lone !=! gives two.
TEST(ClientNames, FourthFieldOfEveryRecordOfTheClientLine)
{
    struct Case {
        QString line;
        QStringList names;
    };
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("1>.>a>.>b>.>Smith>.>x!=!2>.>a>.>b>.>Jones"), {QStringLiteral("Smith"), QStringLiteral("Jones")}},
        {QStringLiteral("1>.>a>.>b>.>Smith!=!"), {QStringLiteral("Smith"), QString()}},
        {QStringLiteral("1>.>a>.>b>.>Smith!=!!=!2>.>a>.>b>.>Jones"), {QStringLiteral("Smith"), QString(), QStringLiteral("Jones")}},
        {QStringLiteral("1>.>a>.>Smith"), {QString()}},
        {QStringLiteral("!=!"), {QString(), QString()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientNames(c.line), c.names) << c.line.toStdString();
}

// Uses the base fixture's data folder as it stands, which holds Ann and Bob, as the refresh test
// shows.
class UsersListTest : public MainWindowTest {};

TEST_F(UsersListTest, UsersListShowsEveryUserWithItsRecordAsTagAndTheCount)
{
    struct Case {
        QStringList records;  // after the placeholder
        QStringList texts;
        const char* count;
    };
    // A record without {==} still shows, with its whole text as the name; the singular "User"
    // appears only for a count of one.
    const Case cases[] = {
        {{}, {}, "0 Users"},
        {{QStringLiteral("Ann{==}t|-|f{==}-none-{==}{==}{==}")}, {QStringLiteral("Ann")}, "1 User"},
        {{QStringLiteral("Ann{==}t"), QStringLiteral("No separator")}, {QStringLiteral("Ann"), QStringLiteral("No separator")}, "2 Users"},
    };
    winMain* w = winMain::instance();
    EXPECT_EQ(w->fldPath->text(), dataFolderPathText());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Index 0 is the placeholder, so c.records become rows 0 onward.
        Libraries::users = QStringList{QString()} + c.records;
        w->boxUsers->setListIndex(-1);
        w->loadUsers();
        EXPECT_EQ(rowTexts(w->boxUsers), c.texts);
        for (int row = 0; row < w->boxUsers->rowCount(); ++row)
            EXPECT_EQ(w->boxUsers->rowTag(row).toString(), c.records.at(row));
        EXPECT_EQ(w->fldUserCount->text(), QString::fromLatin1(c.count));
        EXPECT_EQ(w->boxUsers->listIndex(), -1);
    }
}

TEST_F(UsersListTest, SelectionOpensTheGroupsAndLoadingClosesThemAgain)
{
    winMain* w = winMain::instance();
    // With nothing selected, both groups are disabled and the password button is hidden.
    EXPECT_FALSE(w->GroupBox1->isEnabled());
    EXPECT_FALSE(w->GroupBox2->isEnabled());
    EXPECT_TRUE(w->btnPassword->isHidden());
    w->boxUsers->setListIndex(1);
    EXPECT_TRUE(w->GroupBox1->isEnabled());
    EXPECT_TRUE(w->GroupBox2->isEnabled());
    EXPECT_FALSE(w->btnPassword->isHidden());
    w->loadUsers();
    EXPECT_EQ(w->boxUsers->listIndex(), -1);
    EXPECT_FALSE(w->GroupBox1->isEnabled());
    EXPECT_TRUE(w->btnPassword->isHidden());
}

TEST_F(UsersListTest, ContextualClickStartsTheUserMenuTimer)
{
    winMain* w = winMain::instance();
    QWidget* rows = w->boxUsers->viewport();
    const QPoint onFirstRow(40, 10);
    // A left click selects but leaves the timer off; only the right press starts it, as a single
    // shot.
    QTest::mouseClick(rows, Qt::LeftButton, {}, onFirstRow);
    EXPECT_EQ(w->tmrUserPopup->mode(), qmk::Timer::Mode::Off);
    QTest::mousePress(rows, Qt::RightButton, {}, onFirstRow);
    EXPECT_EQ(w->tmrUserPopup->mode(), qmk::Timer::Mode::Single);
    EXPECT_EQ(w->boxUsers->listIndex(), 0);
}

// Clients come from line twelve of .prefs.txt. An 11-line file or no file at all leaves the list
// empty, and rows are sorted on column 0, so Jones comes before Smith.
TEST_F(UsersListTest, ClientListComesFromLineTwelveSortedByName)
{
    struct Case {
        const char* what;
        bool writePrefs;
        qsizetype prefsLines;
        QStringList clients;
        QStringList rows;
    };
    const Case cases[] = {
        {"two clients", true, 14, {QStringLiteral("Smith"), QStringLiteral("Jones")}, {QStringLiteral("Jones"), QStringLiteral("Smith")}},
        {"no clients", true, 14, {}, {}},
        {"short file", true, 11, {QStringLiteral("Smith")}, {}},
        {"no file", false, 14, {QStringLiteral("Smith")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the prefs file first keeps the previous case's file from lingering into the
        // no-file case.
        QFile::remove(Libraries::dataFile(QStringLiteral(".prefs.txt")));
        fixtures::DataFolderPlan p = plan;
        p.settings.reset();
        p.writePrefs = c.writePrefs;
        p.prefsLines = c.prefsLines;
        p.clients = c.clients;
        fixtures::writeDataFolder(Libraries::localDataFolder(), p);
        winMain* w = winMain::instance();
        EXPECT_EQ(rowTexts(w->boxClients), c.rows);
        EXPECT_EQ(w->boxClients->columnType(1), CellType::CheckBox);
        EXPECT_EQ(w->boxClients->columnType(2), CellType::CheckBox);
        EXPECT_EQ(w->boxClients->sortedColumn(), 0);
        // Each case builds a window and deletes it, so every list is read from that case's own
        // file.
        delete w;
    }
}

TEST_F(UsersListTest, RefreshRefillsBothListsOnceAndKeepsAPasswordSetOnThePage)
{
    winMain* w = winMain::instance();
    UserRecord bob = UserRecord::parse(w->boxUsers->rowTag(1).toString());
    bob.password = passwordField(QStringLiteral("set-on-the-page"));
    w->boxUsers->setRowTag(1, bob.toText());
    w->boxUsers->setListIndex(1);
    // Two refreshes still give two users and two clients, so rows are replaced rather than
    // appended.
    for (int i = 0; i < 2; ++i)
        w->refreshUsersClients();
    EXPECT_EQ(rowTexts(w->boxUsers), QStringList({QStringLiteral("Ann"), QStringLiteral("Bob")}));
    EXPECT_EQ(w->boxClients->rowCount(), 2);
    // The password set only in the row tag survives the refresh and matches the file, so the
    // refresh stores the rows before reloading them.
    EXPECT_EQ(w->boxUsers->rowTag(1).toString(), bob.toText());
    EXPECT_EQ(storedUsers(Libraries::localDataFolder()).value(1), bob.toText());
    EXPECT_EQ(w->boxUsers->listIndex(), -1);
    EXPECT_FALSE(w->GroupBox2->isEnabled());
}

TEST_F(UsersListTest, EditMenuFollowsTheUsersListWhileItHasTheFocus)
{
    winMain* w = frontWindow();
    w->boxUsers->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->boxUsers->hasFocus(); }, 2000));
    QApplication::clipboard()->clear();
    // The actions are shared by the whole program, and the first case expects their default
    // captions when nothing is selected.
    QAction* copy = app::EditCopy();
    QAction* paste = app::EditPaste();
    // The entries are shared by the whole program: start from the menu bar's own captions.
    copy->setText(QStringLiteral("&Copy"));
    paste->setText(QStringLiteral("&Paste"));

    struct Case {
        int selected;
        bool clipboardHolds;
        const char* copyText;
        bool copyOn;
        const char* pasteText;
        bool pasteOn;
    };
    // Copy needs a selection; Paste needs a selection and user settings on the clipboard. Once
    // changed, the captions stay after the selection goes.
    const Case cases[] = {
        {-1, false, "&Copy", false, "&Paste", false},
        {0, false, "Copy User Settings", true, "Paste", false},
        {0, true, "Copy User Settings", true, "Paste User Settings", true},
        {-1, true, "Copy User Settings", false, "Paste User Settings", false},  // texts stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected << c.clipboardHolds);
        w->boxUsers->setListIndex(c.selected);
        if (c.clipboardHolds) {
            auto* data = new QMimeData;
            // The data is offered under kUserSettingsMimeType, the type the paste check looks for.
            data->setData(kUserSettingsMimeType, QByteArray("Ann{==}t"));
            QApplication::clipboard()->setMimeData(data);
        }
        app::enableMenuItems();
        EXPECT_EQ(copy->text(), QString::fromLatin1(c.copyText));
        EXPECT_EQ(copy->isEnabled(), c.copyOn);
        EXPECT_EQ(paste->text(), QString::fromLatin1(c.pasteText));
        EXPECT_EQ(paste->isEnabled(), c.pasteOn);
    }

    // Edit > Copy takes the selected user's whole record.
    w->boxUsers->setListIndex(1);
    // Returns true when EditCopy is handled; the clipboard then holds Bob's row tag as UTF-8.
    EXPECT_TRUE(app::dispatchMenuCommand(QStringLiteral("EditCopy")));
    EXPECT_EQ(QString::fromUtf8(QApplication::clipboard()->mimeData()->data(kUserSettingsMimeType)),
              w->boxUsers->rowTag(1).toString());

    // Moving focus off the users list restores the plain Copy and Paste captions, without
    // ampersands.
    w->boxClients->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->boxUsers->hasFocus(); }, 2000));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(paste->text(), QStringLiteral("Paste"));
}

}  // namespace
}  // namespace qmk::test
