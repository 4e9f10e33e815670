/*
 * Tests the main window built over the fixture's data folder: its state when it opens, where its
 * controls stand at several sizes, page switching from the toolbar and the Window menu, Refresh
 * throttling, what closing writes, the audit reader's lifetime, data-folder changes, and lockdown
 * with the sign-in hand-over. Each test gets the window from winMain::instance(), drives it
 * through toolbar actions, menu command names or its members, then checks the disk through
 * fileBytes and storedUsers and the fake dialogs' recorded messages. Background reading is
 * replaced by an endless run whose start and exit are counted in atomics that the test thread
 * polls.
 */
#include "winmain_fixture.h"

#include "common/http_test_server.h"

#include "audit/task.h"
#include "mainwindow/actionbar.h"
#include "mainwindow/maintoolbar.h"
#include "signin/pathbar.h"
#include "signin/winchangepassword.h"
#include <QLabel>
#include "mainwindow/sweetbutton.h"
#include "platform/safefile.h"
#include "platform/timer.h"
#include "signin/idlelock.h"
#include "support/feedbackwindow.h"
#include "support/help.h"
#include "platform/picturecanvas.h"
#include "platform/popupmenu.h"
#include "security/lockoutpage.h"
#include "security/userrecord.h"

#include <QAction>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace qmk::test {
namespace {

// Visible feedback windows among the top-level widgets. Hidden ones are skipped, so a report that
// was closed but not yet deleted is not counted again by the next case.
QList<winFeedback*> feedbackWindows()
{
    // Only the top-level list is searched, so a feedback window parented to another widget would
    // not be found.
    QList<winFeedback*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<winFeedback*>(w); f && !f->isHidden())
            found.append(f);
    return found;
}

// Adds a replaceable audit reader to the fixture, so tests can see the reader start and leave
// without reading a real audit database.
class WinMainTest : public MainWindowTest {
protected:
    // A reader that runs until it is stopped, and says when its thread has left the run.
    void giveReaderAnEndlessRun(winMain* w)
    {
        // The page starts the reader through its work seam; a direct start uses the Run handler.
        w->auditReaderWork = [this](Task& task, const AuditRunInput&) { endlessRun(task); };
        // Both routes are replaced because the auditing page and a direct thrAuditDB->start()
        // reach the reader differently; replacing only one would leave the other route on its own
        // handler.
        w->thrAuditDB->handlers.Run = [this](Task& task) { endlessRun(task); };
    }

    // Never returns on its own. task.yield() is the only call in the loop that can end it, so the
    // Leaving guard's destructor is what records that the thread got out, however yield ends the
    // run.
    void endlessRun(Task& task)
    {
        // Scope guard holding a reference to readerLeft: its destructor sets the flag as the stack
        // unwinds out of endlessRun.
        struct Leaving {
            std::atomic<bool>& flag;
            ~Leaving() { flag = true; }
        } leaving{readerLeft};
        // Counted before the loop, so a test waiting for readerRuns to reach 1 or 2 knows that
        // many runs have begun.
        ++readerRuns;
        for (;;) {
            // Gives the task its chance to stop this run; the sleep after it keeps the loop from
            // spinning a core between yields.
            task.yield();
            QThread::msleep(1);
        }
    }

    // Atomic because endlessRun changes these on the task's thread while the test thread reads
    // them in qWaitFor and in the checks.
    std::atomic<int> readerRuns{0};
    std::atomic<bool> readerLeft{false};
};

// A fresh window is the one existing() reports, visible, with a 671 x 563 content area, the User
// Permissions page (0) shown and pushed, userChanged set and canRefresh still false.
TEST_F(WinMainTest, OpensOnUserPermissionsWithItsTimersAndNoTaskRunning)
{
    winMain* w = winMain::instance();
    EXPECT_EQ(w, winMain::existing());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Quillmark Vuvazod Azoved"));
    EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("content"))->size(), QSize(671, 563));
    EXPECT_EQ(w->PagePanel1->currentIndex(), 0);
    EXPECT_EQ(w->mainToolbar1->pushedItem(), 0);
    EXPECT_TRUE(w->userChanged);
    EXPECT_FALSE(w->canRefresh);

    // One row per timer: the period it is built with and its mode. At opening only tmrRefresh
    // (Single) and tmrReloadADB (Multiple) are running; the rest are Off.
    struct TimerState {
        qmk::Timer* timer;
        int period;
        qmk::Timer::Mode mode;
    };
    using M = qmk::Timer::Mode;
    for (const TimerState& t : {TimerState{w->tmrPasswordFocus, 20, M::Off}, {w->tmrUserPopup, 30, M::Off},
                                {w->tmrRefresh, 3500, M::Single}, {w->tmrSearch, 600, M::Off},
                                {w->tmrIdleLockdown, 960, M::Off}, {w->tmrListboxSelection, 10, M::Off},
                                {w->tmrReloadADB, 8100, M::Multiple}, {w->tmrSetLockoutFile, 3000, M::Off}}) {
        // Names the failing timer, since the loop runs the same pair of checks for every row.
        SCOPED_TRACE(t.timer->objectName().toStdString());
        EXPECT_EQ(t.timer->period(), t.period);
        EXPECT_EQ(t.timer->mode(), t.mode);
    }
    // None of the three background tasks has started merely by opening the window.
    for (Task* task : {w->thrAuditDB, w->thrLoadMat, w->thrConsolidate})
        EXPECT_FALSE(task->isRunning()) << task->name().toStdString();
    // Opening writes nothing.
    EXPECT_EQ(storedUsers(Libraries::localDataFolder()), plan.settings->users);
}

// Checks each frame control's rectangle in content coordinates at the design size, at the minimum
// and at a larger size, then that the window refuses to shrink below its minimum.
TEST_F(WinMainTest, FrameControlsStandWhereTheLayoutPutsThemAndFollowTheWindow)
{
    winMain* w = winMain::instance();
    // A control's expected rectangle at three content sizes. Origins of -1 or -2 put a control's
    // edge just past the content's left or top.
    struct Row {
        QWidget* control;
        QRect atDesign;
        // Heights follow the content: PagePanel1 keeps its top at 31, so its height is 420 - 31 =
        // 389 here, 563 - 31 = 532 at design and 663 - 31 = 632 larger.
        QRect atMinimum;  // 670 x 420
        QRect larger;     // 871 x 663
    };
    // The Bar rides on the bottom edge (530 = 563 - 33, 387 = 420 - 33, 630 = 663 - 33) while
    // boxUsers grows with it, losing 563 - 420 = 143 pixels at the minimum (431 to 288).
    const Row rows[] = {
        {w->PagePanel1, {-1, 31, 671, 532}, {-1, 31, 670, 389}, {-1, 31, 871, 632}},
        {w->cnvPath, {-1, -1, 673, 34}, {-1, -1, 672, 34}, {-1, -1, 873, 34}},
        {w->fldPath, {0, 6, 671, 20}, {0, 6, 670, 20}, {0, 6, 871, 20}},
        {w->boxUsers, {-1, 100, 267, 431}, {-1, 100, 267, 288}, {-1, 100, 267, 531}},
        {w->Bar, {-2, 530, 267, 35}, {-2, 387, 267, 35}, {-2, 630, 267, 35}},
        {w->GroupBox1, {272, 105, 391, 105}, {272, 105, 390, 105}, {272, 105, 591, 105}},
        {w->GroupBox2, {272, 211, 391, 347}, {272, 211, 390, 204}, {272, 211, 591, 447}},
    };
    // Picks the column through a pointer to member and compares each control's position mapped
    // into the content widget plus its size.
    auto check = [&](QRect Row::*which, const char* size) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(size) + " " + r.control->objectName().toStdString());
            EXPECT_EQ(QRect(contentPos(r.control), r.control->size()), r.*which);
        }
        // The label keeps its place on the right end of the bar.
        EXPECT_EQ(contentPos(w->fldUserCount).x() + w->fldUserCount->width(),
                  contentPos(w->Bar).x() + w->Bar->width() - 12);
    };
    // Checked before any resize, so the design column tests the layout as first built.
    check(&Row::atDesign, "design");
    QWidget* content = w->findChild<QWidget*>(QStringLiteral("content"));
    // The difference between window and content sizes; adding it to a target such as 670 x 420
    // makes the content area exactly that size.
    const QSize frame = w->size() - content->size();
    w->resize(QSize(670, 420) + frame);
    // Lets the resize and the layout it triggers happen before anything is measured.
    QCoreApplication::processEvents();
    ASSERT_EQ(content->size(), QSize(670, 420));
    check(&Row::atMinimum, "minimum");
    w->resize(QSize(871, 663) + frame);
    QCoreApplication::processEvents();
    check(&Row::larger, "larger");
    // The window goes no smaller than its minimum.
    w->resize(QSize(300, 200) + frame);
    QCoreApplication::processEvents();
    EXPECT_EQ(content->size(), QSize(670, 420));
}

// The centring helper first, then the real button. The expected values match groupLeft +
// (groupWidth - buttonWidth) / 2 with integer division: 272 + 196 / 2 = 370, 272 + 195 / 2 = 369,
// 272 + 396 / 2 = 470, and 0 + (-1) / 2 = 0 when the button is wider than its group.
TEST_F(WinMainTest, PasswordButtonStaysInTheMiddleOfItsGroup)
{
    struct Case {
        int groupLeft, groupWidth, buttonWidth, left;
    };
    for (const Case& c : {Case{272, 391, 195, 370}, {272, 390, 195, 369}, {272, 591, 195, 470}, {0, 10, 11, -0}})
        EXPECT_EQ(centredButtonLeft(c.groupLeft, c.groupWidth, c.buttonWidth), c.left)
            << c.groupLeft << " " << c.groupWidth << " " << c.buttonWidth;

    winMain* w = winMain::instance();
    // At the design size the button already stands where the first case puts it.
    EXPECT_EQ(w->contentRect(w->btnPassword).left(), 370);
    QWidget* content = w->findChild<QWidget*>(QStringLiteral("content"));
    const QSize frame = w->size() - content->size();
    w->resize(QSize(670, 563) + frame);
    QCoreApplication::processEvents();
    EXPECT_EQ(contentPos(w->GroupBox1).x(), 272);
    EXPECT_EQ(w->GroupBox1->width(), 390);
    // Only the horizontal position follows the group's width; the top stays at 168 at both widths.
    EXPECT_EQ(contentPos(w->btnPassword), QPoint(369, 168));
    w->resize(QSize(871, 563) + frame);
    QCoreApplication::processEvents();
    EXPECT_EQ(contentPos(w->btnPassword), QPoint(470, 168));
}

// Each step presses a toolbar item or dispatches a Window menu entry, then checks that the shown
// page and the pushed toolbar item agree. Pressing Lockout twice or pressing an untitled item
// leaves page 2.
TEST_F(WinMainTest, ToolbarAndWindowMenuSwitchPagesWithTheItemFollowing)
{
    winMain* w = frontWindow();
    mainToolbar* bar = w->mainToolbar1;
    struct Step {
        const char* how;  // a toolbar item, or a menu entry
        int page;
    };
    const Step steps[] = {
        {"toolAuditing", 1}, {"toolLockout", 2},     {"toolLockout", 2},        {"ToolItem3", 2},
        {"ToolItem2", 2},    {"toolSecurity", 0},    {"WindowLockout", 2},      {"WindowAuditing", 1},
        {"WindowUserPermissions", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.how);
        const QString name = QString::fromLatin1(s.how);
        // Menu steps go through the application's dispatcher, as a chosen menu entry would; the
        // dispatcher returns false for all three Window entries.
        if (name.startsWith(QLatin1String("Window"))) {
            EXPECT_FALSE(app::dispatchMenuCommand(name));
        } else {
            QAction* item = bar->findChild<QAction*>(name);
            ASSERT_NE(item, nullptr);
            // A checkable item is clicked on its toolbar button so the toggle takes the button's
            // own path; an item without a button, or one that does not toggle, is triggered
            // directly.
            if (QWidget* button = bar->widgetForAction(item); button && item->isCheckable())
                QTest::mouseClick(button, Qt::LeftButton);  // the real click path
            else
                item->trigger();
        }
        EXPECT_EQ(w->PagePanel1->currentIndex(), s.page);
        EXPECT_EQ(bar->pushedItem(), s.page);
        // The two untitled items must never be left checked, whatever step came before.
        EXPECT_FALSE(bar->ToolItem3->isChecked());
        EXPECT_FALSE(bar->ToolItem2->isChecked());
    }
}

// The toolbar holds exactly kItemCount items in this order, each enabled; the Guide item shows a
// single help window and leaves the page alone.
TEST_F(WinMainTest, ToolbarItemsAndGuideShowingTheOneHelpWindow)
{
    winMain* w = winMain::instance();
    struct Item {
        const char* name;
        const char* caption;
        bool toggle;
        bool icon;
    };
    // Must have kItemCount rows in toolbar order, since the loop indexes it by the toolbar's item
    // position.
    const Item items[] = {
        {"toolSecurity", "User Permissions", true, true}, {"toolAuditing", "Auditing", true, true},
        {"toolLockout", "Lockout", true, true},            {"ToolItem3", "Untitled", false, false},
        {"toolRefresh", "Refresh", false, true},            {"ToolItem2", "Untitled", false, false},
        {"toolHelp", "Guide", false, true},
    };
    for (int i = 0; i < mainToolbar::kItemCount; ++i) {
        SCOPED_TRACE(items[i].name);
        QAction* a = w->mainToolbar1->item(i);
        EXPECT_EQ(a->objectName(), QString::fromLatin1(items[i].name));
        EXPECT_EQ(a->text(), QString::fromLatin1(items[i].caption));
        EXPECT_EQ(a->isCheckable(), items[i].toggle);
        EXPECT_EQ(!a->icon().isNull(), items[i].icon);
        EXPECT_TRUE(a->isEnabled());
    }
    EXPECT_EQ(w->mainToolbar1->actions().size(), mainToolbar::kItemCount);

    // Lockout is shown first so that the final checks can tell the Guide item did not switch to
    // page 0.
    w->mainToolbar1->toolLockout->trigger();
    w->mainToolbar1->toolHelp->trigger();
    winHelp* help = winHelp::existing();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    // A second Guide press brings back the same help window instead of opening another; the count
    // below confirms there is only one.
    w->mainToolbar1->toolHelp->trigger();
    EXPECT_EQ(winHelp::existing(), help);
    int helpWindows = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        helpWindows += qobject_cast<winHelp*>(t) != nullptr;
    EXPECT_EQ(helpWindows, 1);
    // The page does not change.
    EXPECT_EQ(w->PagePanel1->currentIndex(), 2);
    EXPECT_EQ(w->mainToolbar1->pushedItem(), 2);
}

// A debug report opens only when Meta, Alt and Control are all held while the User Permissions
// toolbar item is used; Shift added does not stop it, any two of the three are not enough, and the
// menu route never opens one.
TEST_F(WinMainTest, DebugReportOpensOnlyForTheFullChordOnTheToolbarItem)
{
    winMain* w = frontWindow();
    const Qt::KeyboardModifiers all = Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier;
    struct Case {
        Qt::KeyboardModifiers mods;
        bool viaMenu;
        int reports;
    };
    const Case cases[] = {
        {all, false, 1},
        {all | Qt::ShiftModifier, false, 1},
        {Qt::AltModifier | Qt::ControlModifier, false, 0},
        {Qt::MetaModifier | Qt::ControlModifier, false, 0},
        {Qt::MetaModifier | Qt::AltModifier, false, 0},
        {all, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mods.toInt() << (c.viaMenu ? " menu" : " toolbar"));
        // Page 2 first, so that every case shows the switch to page 0 whether or not a report
        // opens.
        w->PagePanel1->setCurrentIndex(2);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // The modifiers the window reads for this press come from the fake input probe, not from a
        // real keyboard.
        fakeInputProbe().mods = c.mods;
        if (c.viaMenu)
            app::dispatchMenuCommand(QStringLiteral("WindowUserPermissions"));
        else
            w->mainToolbar1->toolSecurity->trigger();
        EXPECT_EQ(w->PagePanel1->currentIndex(), 0);
        EXPECT_EQ(w->mainToolbar1->pushedItem(), 0);
        const QList<winFeedback*> reports = feedbackWindows();
        ASSERT_EQ(reports.size(), c.reports);
        for (winFeedback* f : reports) {
            EXPECT_EQ(f->fldMessage->toPlainText(), QStringLiteral("Debug Report"));
            EXPECT_FALSE(f->fldMessage->isEnabled());
            EXPECT_FALSE(f->popRegarding->isEnabled());
            EXPECT_EQ(f->popRegarding->currentIndex(), 2);
            // The report text is each user record after the placeholder at index 0, each preceded
            // by two newlines; with Ann and Bob that is "\n\n" + record 1 + "\n\n" + record 2.
            EXPECT_EQ(f->errorReport, QStringLiteral("\n\n") + Libraries::users.value(1) + QStringLiteral("\n\n") +
                                          Libraries::users.value(2));
            f->close();
        }
        // Lets the closed report be deleted before the next case counts windows again.
        settle();
    }
}

// A list holding only the placeholder gives an empty text; each record after index 0 is joined
// with two newlines before it, so two records give "\n\nA{==}t\n\nB{==}f".
TEST_F(WinMainTest, DebugReportTextJoinsEveryRecordAfterThePlaceholder)
{
    EXPECT_EQ(debugReportText({QString()}), QString());
    EXPECT_EQ(debugReportText({QString(), QStringLiteral("A{==}t"), QStringLiteral("B{==}f")}),
              QStringLiteral("\n\nA{==}t\n\nB{==}f"));
}

// Refresh writes the users only on page 0 and only once tmrRefresh has fired; each accepted
// Refresh clears the selection and re-arms the timer, so a second press before it fires writes
// nothing.
TEST_F(WinMainTest, RefreshActsOnlyOnUserPermissionsAndOnceEveryThreeAndAHalfSeconds)
{
    winMain* w = winMain::instance();
    QAction* refresh = w->mainToolbar1->toolRefresh;
    // A password set on the page lives in the row until a rebuild: Refresh must keep it.
    UserRecord ann = UserRecord::parse(w->boxUsers->rowTag(0).toString());
    // The password exists only in the row's tag, so seeing it on disk afterwards shows Refresh
    // wrote the rows as they stand.
    ann.password = QStringLiteral("set-on-the-page");
    w->boxUsers->setRowTag(0, ann.toText());
    const QByteArray before = fileBytes(settingsPath());

    // canRefresh is still false at opening, so this press must leave the settings file byte for
    // byte as it was.
    refresh->trigger();  // within the first 3.5 s
    EXPECT_EQ(fileBytes(settingsPath()), before);
    EXPECT_FALSE(w->canRefresh);

    // Emitting the timer's action stands for the 3.5 s tick and is what sets canRefresh.
    emit w->tmrRefresh->action();
    ASSERT_TRUE(w->canRefresh);
    // On the Auditing and Lockout pages Refresh neither writes nor spends canRefresh.
    for (int page : {1, 2}) {
        w->PagePanel1->setCurrentIndex(page);
        refresh->trigger();
        EXPECT_EQ(fileBytes(settingsPath()), before) << page;
        EXPECT_TRUE(w->canRefresh) << page;
    }

    w->PagePanel1->setCurrentIndex(0);
    // A selected row, so the checks after Refresh show that it clears the selection and disables
    // GroupBox1.
    w->boxUsers->setListIndex(1);
    refresh->trigger();
    EXPECT_FALSE(w->canRefresh);
    EXPECT_EQ(w->tmrRefresh->mode(), qmk::Timer::Mode::Single);
    EXPECT_EQ(storedUsers(Libraries::localDataFolder()).value(0), ann.toText());
    EXPECT_EQ(w->boxUsers->rowTag(0).toString(), ann.toText());
    EXPECT_EQ(w->boxUsers->listIndex(), -1);
    EXPECT_FALSE(w->GroupBox1->isEnabled());

    // A second click before the timer fires does nothing.
    const QByteArray afterFirst = fileBytes(settingsPath());
    // A changed row that a second write would store; the unchanged file shows the press was
    // ignored.
    w->boxUsers->setRowTag(1, QStringLiteral("Bob{==}changed"));
    refresh->trigger();
    EXPECT_EQ(fileBytes(settingsPath()), afterFirst);
}

// A refill after Refresh is no choice of the administrator's: the client list keeps the order it was
// shown in, and the users list draws no row as current while none is selected.
TEST_F(WinMainTest, RefreshKeepsTheClientOrderAndDrawsNoUserAsCurrent)
{
    // Shown and made active so that the focus changes later in the test take effect.
    winMain* w = winMain::instance();
    w->show();
    QApplication::setActiveWindow(w);
    QAction* refresh = w->mainToolbar1->toolRefresh;
    auto clients = [w] {
        QStringList names;
        for (int row = 0; row < w->boxClients->rowCount(); ++row)
            names.append(w->boxClients->cell(row, 0));
        return names;
    };
    // Fires the timer first so that every Refresh here is accepted.
    auto refreshNow = [&] {
        emit w->tmrRefresh->action();
        refresh->trigger();
    };
    // Shown ascending by name, although the fixture lists Smith before Jones.
    const QStringList ascending = {QStringLiteral("Jones"), QStringLiteral("Smith")};
    ASSERT_EQ(clients(), ascending);
    for (int pass = 0; pass < 2; ++pass) {
        refreshNow();
        EXPECT_EQ(clients(), ascending) << pass;
    }
    // An order the administrator chose is kept too.
    w->boxClients->pressHeader(0);
    const QStringList descending = {QStringLiteral("Smith"), QStringLiteral("Jones")};
    ASSERT_EQ(clients(), descending);
    refreshNow();
    EXPECT_EQ(clients(), descending);

    // The list coming into focus with no row selected makes no row current.
    w->boxClients->setFocus();
    w->boxUsers->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w->boxUsers->hasFocus());
    EXPECT_FALSE(w->boxUsers->currentIndex().isValid());
    // Nor does a selection that is taken back, or a refill after Refresh.
    w->boxUsers->setListIndex(1);
    w->boxUsers->setListIndex(-1);
    EXPECT_FALSE(w->boxUsers->currentIndex().isValid());
    w->boxUsers->setListIndex(1);
    refreshNow();
    EXPECT_EQ(w->boxUsers->listIndex(), -1);
    EXPECT_FALSE(w->boxUsers->currentIndex().isValid());
    EXPECT_EQ(w->fldPassword->text(), QStringLiteral("No User Selected"));
}

// A plain close writes the users in the list's current order; dontSave or dontQuit set means
// nothing is written. Each case ends with no main window.
TEST_F(WinMainTest, CloseWritesTheUsersInListOrderUnlessLockedDownOrTheFolderChanged)
{
    struct Case {
        bool dontSave, dontQuit, writes;
    };
    for (const Case& c : {Case{false, false, true}, {true, false, false}, {false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.dontSave << c.dontQuit);
        // Each case starts from the fixture's files again, because the previous case's close may
        // have written them.
        fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
        const QByteArray before = fileBytes(settingsPath());
        winMain* w = winMain::instance();
        // Swapping the two rows makes the written order Bob then Ann, which proves the list order
        // is what is stored.
        w->boxUsers->listModel()->reorder({1, 0});
        w->dontSave = c.dontSave;
        w->dontQuit = c.dontQuit;
        EXPECT_TRUE(w->close());
        EXPECT_EQ(winMain::existing(), nullptr);
        settle();
        if (c.writes) {
            EXPECT_EQ(storedUsers(Libraries::localDataFolder()),
                      QStringList({plan.settings->users.at(1), plan.settings->users.at(0)}));
            // After the write the in-memory users list is the empty placeholder at index 0
            // followed by the two records, three entries in all.
            EXPECT_EQ(Libraries::users.value(0), QString());
            EXPECT_EQ(Libraries::users.size(), 3);
        } else {
            EXPECT_EQ(fileBytes(settingsPath()), before);
        }
    }
}

// With every row deleted, closing leaves the in-memory list as just the empty placeholder and the
// settings file with no user records.
TEST_F(WinMainTest, CloseWithAnEmptyUsersListWritesNoUsers)
{
    winMain* w = winMain::instance();
    w->boxUsers->deleteAllRows();
    w->close();
    EXPECT_EQ(Libraries::users, QStringList{QString()});
    EXPECT_TRUE(storedUsers(Libraries::localDataFolder()).isEmpty());
}

// A lock-file change still waiting is written at close as "all\n" whether or not dontSave is set.
TEST_F(WinMainTest, PendingLockFileChangeIsWrittenAtCloseWhateverTheFlags)
{
    const QString lockFile = QDir(Libraries::dataFolder()).filePath(QStringLiteral(".lo.dat"));
    for (bool dontSave : {false, true}) {
        // Removed first, so the check sees this close's write and not the previous pass's.
        QFile::remove(lockFile);
        winMain* w = winMain::instance();
        // Lockout for every user, switched on less than three seconds ago.
        w->lockoutPage->lockout = true;
        w->lockoutPage->btnLockAll->setChecked(true);
        w->lockoutPage->doUpdateLockFile = true;
        w->dontSave = dontSave;
        w->close();
        EXPECT_EQ(fileBytes(lockFile), "all\n") << dontSave;
        settle();
    }
}

// With compression running, both close and quit are refused with the same message, one per
// refusal; the Auditing page is brought forward although the toolbar still shows Lockout pushed,
// nothing is saved and no quit is recorded.
TEST_F(WinMainTest, CloseAndQuitAreRefusedWhileCompressingWithTheAuditingPageInFront)
{
    winMain* w = winMain::instance();
    w->mainToolbar1->toolLockout->trigger();
    w->stillConsolidating = true;
    const QByteArray before = fileBytes(settingsPath());

    EXPECT_FALSE(w->close());
    EXPECT_FALSE(app::quitApplication());
    settle();
    ASSERT_EQ(winMain::existing(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(fakeDialogs().messages,
              QStringList(2, QStringLiteral("Compressing Audit Database\n\nPlease wait for this operation to finish before quitting.")));
    EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
    EXPECT_EQ(w->mainToolbar1->pushedItem(), 2);
    EXPECT_EQ(fileBytes(settingsPath()), before);
    EXPECT_TRUE(quits.empty());

    // Cleared so that the window can be closed here and the teardown is not refused.
    w->stillConsolidating = false;
    EXPECT_TRUE(w->close());
}

// Showing the Auditing page starts the reader while loadedDB is false, also on a return before the
// first read ends; once loadedDB is set, showing it again starts nothing.
TEST_F(WinMainTest, AuditingPageStartsTheReaderUntilTheDatabaseHasLoaded)
{
    winMain* w = winMain::instance();
    giveReaderAnEndlessRun(w);
    w->mainToolbar1->toolAuditing->trigger();
    // Waits up to 5 s for the task thread to enter its run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readerRuns.load() == 1; }, 5000));
    EXPECT_TRUE(w->thrAuditDB->isRunning());
    // Leaving and coming back before the first read ends starts the reader again.
    w->mainToolbar1->toolSecurity->trigger();
    w->mainToolbar1->toolAuditing->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readerRuns.load() == 2; }, 5000));

    w->thrAuditDB->stop();
    w->loadedDB = true;
    w->mainToolbar1->toolSecurity->trigger();
    w->mainToolbar1->toolAuditing->trigger();
    // A short wait gives a wrongly started reader time to bump the count before the check.
    QTest::qWait(50);
    EXPECT_EQ(readerRuns.load(), 2);
}

// Closing must stop a running reader and wait for it: by the time the events have settled, the
// reader's thread has left its run.
TEST_F(WinMainTest, TheWindowStopsAndJoinsItsTasksBeforeItGoes)
{
    winMain* w = winMain::instance();
    giveReaderAnEndlessRun(w);
    w->thrAuditDB->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readerRuns.load() == 1; }, 5000));
    w->close();
    settle();
    EXPECT_TRUE(readerLeft);
}

// Adds a second data folder, holding only user Cy and no settings file, for the folder change to
// switch to.
class SetDBTest : public WinMainTest {
protected:
    void SetUp() override
    {
        WinMainTest::SetUp();
        ASSERT_TRUE(other_.isValid());
        // The folder carries the name a data folder must have; a folder with another name is
        // refused in the next test.
        newFolder = QDir(other_.path()).filePath(QStringLiteral("Quillmark Data"));
        fixtures::DataFolderPlan newPlan;
        newPlan.users = {QStringLiteral("Cy")};
        fixtures::writeDataFolder(newFolder, newPlan);  // no settings yet
        // Set so that closing the last window during a change would quit; the empty quits list
        // then shows the change did not.
        app::setQuitOnLastWindowClosed(true);
    }

    QTemporaryDir other_;
    QString newFolder;
};

// Accepting a new folder closes the window, writes its pending lock file into the old folder,
// stops the reader, saves no users, clears the password, reads the new folder and shows a sign-in;
// signing in there builds a fresh window.
TEST_F(SetDBTest, AcceptedFolderStopsTheTasksSavesNothingAndShowsANewSignIn)
{
    winMain* w = frontWindow();
    giveReaderAnEndlessRun(w);
    w->thrAuditDB->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readerRuns.load() == 1; }, 5000));
    w->lockoutPage->lockout = true;
    w->lockoutPage->btnLockAll->setChecked(true);
    w->lockoutPage->doUpdateLockFile = true;
    w->boxUsers->listModel()->reorder({1, 0});
    const QByteArray before = fileBytes(settingsPath());
    const QString oldFolder = Libraries::dataFolder();

    // The fake folder dialog answers the next prompt with the new folder.
    fakeDialogs().folderAnswers = {newFolder};
    EXPECT_FALSE(app::dispatchMenuCommand(QStringLiteral("FileSetQuillmarkDataFolder")));

    EXPECT_EQ(winMain::existing(), nullptr);
    // The pending lock-file change went to the folder it was made for.
    EXPECT_EQ(fileBytes(QDir(oldFolder).filePath(QStringLiteral(".lo.dat"))), "all\n");
    EXPECT_FALSE(QFile::exists(QDir(newFolder).filePath(QStringLiteral(".lo.dat"))));
    settle();
    EXPECT_TRUE(readerLeft);
    // The preferences now point at the new folder; users holds the placeholder plus Cy, 2 entries.
    EXPECT_EQ(QDir::cleanPath(Libraries::prefsFile), QDir::cleanPath(newFolder));
    EXPECT_TRUE(Libraries::setNetworking);
    EXPECT_TRUE(Libraries::sysAccess.isEmpty());
    EXPECT_EQ(Libraries::users.size(), 2);  // Cy, read from the new folder
    // The old settings file keeps its bytes despite the reordered rows, and the new folder gets no
    // settings file.
    EXPECT_EQ(fileBytes(QDir(oldFolder).filePath(QStringLiteral(".system-stack.dat"))), before);
    EXPECT_FALSE(QFile::exists(QDir(newFolder).filePath(QStringLiteral(".system-stack.dat"))));
    winLogin* signIn = winLogin::existing();
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_EQ(signIn->PagePanel1->currentIndex(), 0);  // the new folder has no password yet
    EXPECT_FALSE(Libraries::changedDB);
    EXPECT_TRUE(quits.empty());

    // The next sign-in builds a main window for the new folder.
    signIn->fldPassword1->setText(QStringLiteral("new"));
    signIn->fldPassword2->setText(QStringLiteral("new"));
    signIn->btnContinue->click();
    signIn->fldLogin->setText(QStringLiteral("new"));
    signIn->btnLogin->click();
    settle();
    winMain* rebuilt = winMain::existing();
    ASSERT_NE(rebuilt, nullptr);
    // The rebuilt window lists the new folder's single user and runs its idle-lockdown timer.
    EXPECT_EQ(rebuilt->boxUsers->rowCount(), 1);
    EXPECT_EQ(rebuilt->tmrIdleLockdown->mode(), qmk::Timer::Mode::Multiple);
    EXPECT_TRUE(quits.empty());
}

// A cancelled prompt, a folder with the wrong name, compression running, and a folder whose
// settings file cannot be read all leave the window, the folder, the password and the users list
// as they were, with no sign-in shown.
TEST_F(SetDBTest, CancelledRefusedOrCompressingChangesNothing)
{
    struct Case {
        const char* what;
        QString answer;  // empty: cancelled
        bool compressing;
        QStringList messages;
        qsizetype errors = 0;
    };
    QTemporaryDir elsewhere;
    const QString damaged = elsewhere.path() + QStringLiteral("/Quillmark Data");
    QDir().mkpath(damaged);
    // A settings file the reading fails on; the failure must come out as one unhandled error
    // naming this file.
    QFile bad(damaged + QStringLiteral("/.system-stack.dat"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly) && bad.write("\x05\x01", 2) == 2);
    bad.close();
    const Case cases[] = {
        {"cancelled", QString(), false, {}},
        {"wrong name", QDir(QDir::tempPath()).filePath(QStringLiteral("Other")), false,
         {QStringLiteral("Invalid Database Selection\n\nPlease select a 'Quillmark Data' folder")}},
        {"compressing", QString(), true, {compressingMessage()}},
        // The window would show the old folder's users over the new folder's settings.
        {"damaged settings", damaged, false, {}, 1},
    };
    const QStringList users = Libraries::users;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded messages, prompts and errors so that each case sees only its own.
        resetFakes();
        winMain* w = winMain::instance();
        w->stillConsolidating = c.compressing;
        if (!c.answer.isEmpty())
            fakeDialogs().folderAnswers = {c.answer};
        const QString folder = Libraries::dataFolder();
        // As the menu command and the path bar call it: an error goes to the last-chance handler.
        guarded(QStringLiteral("winMain.setDB"), [w] { w->setDB(); });
        EXPECT_EQ(winMain::existing(), w);
        EXPECT_FALSE(w->dontQuit);
        EXPECT_EQ(Libraries::dataFolder(), folder);
        EXPECT_EQ(Libraries::sysAccess, QStringLiteral("pw"));
        EXPECT_EQ(winLogin::existing(), nullptr);
        EXPECT_EQ(fakeDialogs().messages, c.messages);
        // Compressing refuses before any folder is asked for.
        EXPECT_EQ(fakeDialogs().folderPrompts.size(), c.compressing ? 0 : 1);
        EXPECT_EQ(Libraries::users, users);
        const QList<ErrorReport> errors = takeUnhandledErrors();
        ASSERT_EQ(errors.size(), c.errors);
        if (c.errors) {
            // The message names the file in native separators, the form shown to the
            // administrator.
            EXPECT_TRUE(errors[0].message.contains(QDir::toNativeSeparators(bad.fileName())))
                << errors[0].message.toStdString();
        }
        w->stillConsolidating = false;
    }
}

// signInHandOver(true) builds exactly one main window when there is none, replaces a hidden one
// (closing it), and signInHandOver(false) shows the existing window again.
TEST_F(WinMainTest, SignInAfterAFolderChangeClosesTheOldWindowWithoutBuildingOneToClose)
{
    const QByteArray before = fileBytes(settingsPath());
    // No main window yet: exactly one is built, and nothing is saved by a throw-away window.
    winMain::signInHandOver(true);
    settle();
    int windows = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        windows += qobject_cast<winMain*>(t) != nullptr;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(fileBytes(settingsPath()), before);

    // A main window hidden by the lockdown is closed (saving nothing) and a new one shown.
    winMain* old = winMain::existing();
    // dontSave makes the old window's close write nothing, so the unchanged file below shows no
    // save happened.
    old->dontSave = true;
    old->hide();
    // QPointer turns null when the old window is deleted, which is how its close is seen.
    QPointer<winMain> oldAlive(old);
    winMain::signInHandOver(true);
    settle();
    EXPECT_TRUE(oldAlive.isNull());
    ASSERT_NE(winMain::existing(), nullptr);
    EXPECT_TRUE(winMain::existing()->isVisible());
    EXPECT_EQ(fileBytes(settingsPath()), before);

    // Without a folder change the same window comes back.
    winMain* current = winMain::existing();
    current->hide();
    winMain::signInHandOver(false);
    EXPECT_EQ(winMain::existing(), current);
    EXPECT_TRUE(current->isVisible());
}

// Disables the entries first so that enableMenuItems must enable each of them itself; the password
// caption follows showPasswords and Save Preset needs a selected row.
TEST_F(WinMainTest, MenuEnablingAndWhichCommandsReportHandled)
{
    winMain* w = frontWindow();
    auto entry = [](const char* name) { return app::menuEntry(QString::fromUtf8(name)); };
    for (const char* name : {"FileShowPasswords", "FileCloseWindow", "FileSetQuillmarkDataFolder", "FileSavePreset",
                             "WindowUserPermissions", "WindowAuditing", "WindowZoom", "WindowMinimize",
                             "FileChangePassword\u2026", "FileLockdown"})
        entry(name)->setEnabled(false);

    struct Case {
        bool showPasswords;
        int selected;
        const char* caption;
        bool savePreset;
    };
    // The second case leaves showPasswords true, which the dispatch below then turns off.
    for (const Case& c : {Case{false, -1, "Show Passwords", false}, {true, 0, "Hide Passwords", true}}) {
        SCOPED_TRACE(c.caption);
        Libraries::showPasswords = c.showPasswords;
        w->boxUsers->setListIndex(c.selected);
        app::enableMenuItems();
        EXPECT_EQ(entry("FileShowPasswords")->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(entry("FileSavePreset")->isEnabled(), c.savePreset);
        for (const char* name : {"FileShowPasswords", "FileCloseWindow", "FileSetQuillmarkDataFolder",
                                 "WindowUserPermissions", "WindowAuditing", "WindowZoom", "WindowMinimize",
                                 "FileChangePassword\u2026", "FileLockdown", "WindowLockout"})
            EXPECT_TRUE(entry(name)->isEnabled()) << name;
    }

    // The dispatcher returns false for these three commands while each still takes effect.
    EXPECT_FALSE(app::dispatchMenuCommand(QStringLiteral("FileShowPasswords")));
    EXPECT_FALSE(Libraries::showPasswords);
    EXPECT_FALSE(app::dispatchMenuCommand(QStringLiteral("WindowZoom")));
    EXPECT_TRUE(w->isMaximized());
    // Closing from the menu leaves no main window.
    EXPECT_FALSE(app::dispatchMenuCommand(QStringLiteral("FileCloseWindow")));
    EXPECT_EQ(winMain::existing(), nullptr);
}

TEST_F(WinMainTest, AChangedConsolePasswordIsStoredWhenTheSheetSaysSo)
{
    // "Successfully Changed" must hold also when the next step is a change of data folder, which
    // closes this window without saving.
    winMain* w = frontWindow();
    // The settings file of the local data folder, which the stored password is read back from.
    const QString settings = QDir(Libraries::localDataFolder()).filePath(QString::fromLatin1(kSettingsFileName));
    const QByteArray before = fileBytes(settings);
    // The timer enters the sheet's answers 50 ms later, while _FileChangePassword_Action is still
    // waiting on the sheet it opened.
    auto changeTo = [w](const QString& now, const QString& next) {
        QTimer::singleShot(50, [now, next] {
            winChangePassword* sheet = winChangePassword::existing();
            ASSERT_NE(sheet, nullptr);
            sheet->fldOldPass->setText(now);
            sheet->fldNewPass1->setText(next);
            sheet->fldNewPass2->setText(next);
            sheet->PushButton1->click();
            // A refused change leaves the sheet up: it is cancelled.
            if (winChangePassword* refused = winChangePassword::existing())
                refused->PushButton2->click();
        });
        w->_FileChangePassword_Action();
        settle();
    };
    // A wrong current password is refused, so nothing is written.
    changeTo(QStringLiteral("wrong"), QStringLiteral("next"));
    EXPECT_EQ(fileBytes(settings), before);  // nothing changed, nothing written

    // The right password: the new one is both in memory and in the settings file, with no error
    // reported.
    changeTo(QStringLiteral("pw"), QStringLiteral("Next one"));
    EXPECT_EQ(Libraries::sysAccess, "Next one");
    EXPECT_EQ(decodeSettingsFile(fileBytes(settings)).sysAccess, "Next one");
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

// File > Lockdown reports handled, writes the pending lock file before the sign-in shows, and
// after signing in brings back the same window with its idle timer running and dontSave cleared.
TEST_F(WinMainTest, LockdownFromTheMenuIsHandledAndTheSameWindowComesBack)
{
    winMain* w = frontWindow();
    // With lockout on, the page asks for the version list when it shows again.
    test::HttpTestServer site;
    w->lockoutPage->siteUrl = site.baseUrl();
    // A pending lock-file change is written before the sign-in could change the folder.
    w->lockoutPage->lockout = true;
    w->lockoutPage->btnLockAll->setChecked(true);
    w->lockoutPage->doUpdateLockFile = true;
    // Runs once the sign-in is up, inside the lockdown's wait, and signs in with the fixture's
    // password.
    QTimer::singleShot(50, [] {
        EXPECT_EQ(fileBytes(QDir(Libraries::localDataFolder()).filePath(QStringLiteral(".lo.dat"))), "all\n");
        winLogin* signIn = winLogin::existing();
        ASSERT_NE(signIn, nullptr);
        signIn->fldLogin->setText(QStringLiteral("pw"));
        signIn->btnLogin->click();
    });
    EXPECT_TRUE(app::dispatchMenuCommand(QStringLiteral("FileLockdown")));
    settle();
    ASSERT_EQ(winMain::existing(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->tmrIdleLockdown->mode(), qmk::Timer::Mode::Multiple);
    // Shown and active again, it saves on closing again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_FALSE(w->dontSave);
}

// File > Lockdown, with the sign-in it shows answered by the right password once it is up (after
// `atSignIn` has looked at what the lockdown left).
void lockDownAndSignInAgain(const std::function<void()>& atSignIn = {})
{
    // Queued before the dispatch, so it runs after the sign-in the lockdown shows has appeared.
    QTimer::singleShot(50, [atSignIn] {
        if (atSignIn)
            atSignIn();
        winLogin* signIn = winLogin::existing();
        ASSERT_NE(signIn, nullptr);
        signIn->fldLogin->setText(QStringLiteral("pw"));
        signIn->btnLogin->click();
    });
    app::dispatchMenuCommand(QStringLiteral("FileLockdown"));
}

// A failed lock-file write still leaves the users stored by the time the sign-in shows, reports
// one SettingsNotSavedError, and undoes the lockout change on the page.
TEST_F(WinMainTest, LockdownSavesTheUsersEvenWhenThePendingLockFileCannotBeWritten)
{
    winMain* w = frontWindow();
    test::HttpTestServer site;
    w->lockoutPage->siteUrl = site.baseUrl();
    // A password set on the page, and a lock-file change that will fail: a folder is in its place.
    UserRecord ann = UserRecord::parse(w->boxUsers->rowTag(0).toString());
    ann.password = QStringLiteral("set-on-the-page");
    w->boxUsers->setRowTag(0, ann.toText());
    const QString lockFile = QDir(Libraries::dataFolder()).filePath(QStringLiteral(".lo.dat"));
    // A directory at the lock file's path makes writing that file fail.
    ASSERT_TRUE(QDir().mkpath(QDir(lockFile).filePath(QStringLiteral("in-the-way"))));
    w->lockoutPage->lockout = true;
    w->lockoutPage->btnLockAll->setChecked(true);
    w->lockoutPage->doUpdateLockFile = true;

    // Quitting from the sign-in would close the locked-down window without saving: the users must be
    // on disk by the time it shows.
    QStringList storedAtSignIn;
    lockDownAndSignInAgain([&] { storedAtSignIn = storedUsers(Libraries::localDataFolder()); });
    settle();
    // Compared as standard strings so that a mismatch prints both texts.
    EXPECT_EQ(storedAtSignIn.value(0).toStdString(), ann.toText().toStdString());
    const auto errors = takeUnhandledErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).typeName, QStringLiteral("SettingsNotSavedError"));
    // The change is undone on the page, which shows what the lock file held.
    EXPECT_FALSE(w->lockoutPage->doUpdateLockFile);
    EXPECT_FALSE(w->lockoutPage->lockout);
}

// The lockdown stores nothing over another console's change, and a console password changed over it
// is not stored: the settings are read again, and the administrator is told of the password only.
TEST_F(WinMainTest, TheLockdownAndAPasswordChangeKeepAnotherConsolesChange)
{
    // Another console's change to the settings file survives both the lockdown's write and a
    // password change; only the password change is reported, once.
    winMain* w = frontWindow();
    // The other console switches security on, then auditing.
    auto otherConsoleSwitches = [](bool SettingsRecords::*which) {
        SettingsRecords r = decodeSettingsFile(fileBytes(settingsPath()));
        r.*which = true;
        writeFileSafely(settingsPath(), encodeSettingsFile(r));
        return fileBytes(settingsPath());
    };
    auto told = [] {
        return fakeDialogs().messages.filter(QStringLiteral("changed by another console")).size();
    };

    QByteArray others = otherConsoleSwitches(&SettingsRecords::requireLogin);
    lockDownAndSignInAgain();
    settle();
    // The lockdown stored nothing over the other change, and the window shows security as enabled.
    EXPECT_EQ(fileBytes(settingsPath()), others);
    EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Enabled"));
    EXPECT_EQ(told(), 0);

    others = otherConsoleSwitches(&SettingsRecords::auditing);
    QTimer::singleShot(50, [] {
        winChangePassword* sheet = winChangePassword::existing();
        ASSERT_NE(sheet, nullptr);
        sheet->fldOldPass->setText(QStringLiteral("pw"));
        sheet->fldNewPass1->setText(QStringLiteral("Next one"));
        sheet->fldNewPass2->setText(QStringLiteral("Next one"));
        sheet->PushButton1->click();
    });
    w->_FileChangePassword_Action();
    settle();
    // The password change was not stored: the file keeps the other console's bytes, the password
    // stays "pw" and auditing is read back as on.
    EXPECT_EQ(fileBytes(settingsPath()), others);
    EXPECT_EQ(Libraries::sysAccess, QStringLiteral("pw"));
    EXPECT_TRUE(Libraries::auditing);
    EXPECT_EQ(told(), 1);
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

// The lockdown stores the settings; after the new sign-in, the console's next change is made over its
// own write and is stored, with nothing undone and nothing told, also where the shared folder stamps
// the file with the time the write reached it rather than the time it was made.
TEST_F(WinMainTest, AChangeAfterTheLockdownAndANewSignInIsStored)
{
    // After a lockdown and a new sign-in, a security toggle is stored with no message and no
    // error, even though the settings file's modification time is later than the lockdown's write.
    winMain* w = frontWindow();
    lockDownAndSignInAgain();
    settle();
    ASSERT_EQ(winMain::existing(), w);
    // Keeps the access time (UTIME_OMIT) and sets the modification time to now, as a shared folder
    // that stamps a file when the write reaches it.
    const struct timespec reached[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(settingsPath()).constData(), reached, 0), 0);
    // A press on the security switch at (3, 3) turns security on.
    emit w->cnvSecurityPower->mouseDown(3, 3);
    settle();
    EXPECT_TRUE(decodeSettingsFile(fileBytes(settingsPath())).requireLogin);
    EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Enabled"));
    EXPECT_TRUE(fakeDialogs().messages.isEmpty()) << fakeDialogs().messages.join(u'|').toStdString();
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

// A data folder that is not there (one the product never made) is told in the window's own words,
// naming the folder and the path bar: at a change, which is undone, at the close's settings write, and
// at the lock-file write that was still waiting. Nothing reaches the error dialog, and the console
// makes no folder.
TEST_F(WinMainTest, SavingIntoADataFolderThatDoesNotExistIsToldNotReported)
{
    // With the data folder removed, a toggle, the close's settings write and a waiting lock-file
    // write each give a message and no error; the toggle and the lockout are undone and the folder
    // is not made again.
    winMain* w = frontWindow();
    const QString folder = Libraries::localDataFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The toggle's save fails, so the label and requireLogin go back to disabled.
    emit w->cnvSecurityPower->mouseDown(3, 3);
    settle();
    EXPECT_EQ(w->lblSecurity->text(), QStringLiteral("Security Disabled"));
    EXPECT_FALSE(Libraries::requireLogin);
    w->lockoutPage->lockout = true;
    w->lockoutPage->btnLockAll->setChecked(true);
    w->lockoutPage->doUpdateLockFile = true;
    w->close();
    EXPECT_FALSE(w->lockoutPage->lockout);
    settle();

    const QStringList& told = fakeDialogs().messages;
    // Three messages in order: the toggle undone, the settings not saved at close, and the
    // lock-file change undone.
    ASSERT_EQ(told.size(), 3) << told.join("|").toStdString();
    for (const int undone : {0, 2})
        EXPECT_TRUE(told[undone].startsWith("Data Folder Not Found\n\nYour change was not saved, so it has been undone. "))
            << told[undone].toStdString();
    EXPECT_TRUE(told[1].startsWith("Data Folder Not Found\n\nThe settings were not saved. ")) << told[1].toStdString();
    for (const QString& text : told) {
        EXPECT_TRUE(text.contains(u'"' + QDir::toNativeSeparators(folder) + QStringLiteral("\" does not exist")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("click the path bar at the top of the window"))) << text.toStdString();
    }
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    // Nothing made the folder again along the way.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
}  // namespace qmk::test
