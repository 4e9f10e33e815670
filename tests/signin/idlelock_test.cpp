/*
 * Drives the idle lockdown against a fake main window, the fake clock and the fake input probe.
 * SetUp writes a data folder with users Ann and Bob and the password "pw", reads it, and installs
 * a hand-over that, like the program's, shows the main window and restarts its idle timer, after
 * replacing the window when told to rebuild. lockDown waits inside the sign-in window, so each
 * test queues its steps with onSignIn before calling it, and the queued timer fires inside that
 * wait. Sign-ins type "PW", which unlocks only because the password check ignores letter case.
 */
#include "signin_fixture.h"

#include "fixtures/datafolder.h"
#include "security/userrecord.h"
#include "app/windows.h"
#include "signin/idlelock.h"
#include "store/settingsfile.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace qmk::test {
namespace {

namespace fx = qmk::fixtures;

// What the lockdown sees of the main window: a window with a users list that holds a password
// Libraries.users has not taken in yet.
class FakeMainWindow : public QWidget {
public:
    FakeMainWindow()
    {
        // Closing deletes the window, which clears the fixture's QPointer; the rebuilding
        // hand-over relies on this to drop the old window.
        setAttribute(Qt::WA_DeleteOnClose);
        // The lock's two callbacks: the first rebuilds the users list before the settings write,
        // the second records whether saving is switched off while locked.
        idle = new IdleLock(this, {[this] { rebuildUsers(); }, [this](bool on) { dontSave = on; }});
    }
    // Writes a new password into entry 1 of the users list, so the lockdown test can check that
    // the rebuilt list reached the file: it reads it back as the first stored user record.
    void rebuildUsers()
    {
        // Counted so a test can check that the lockdown rebuilt the list exactly once.
        ++rebuilds;
        UserRecord ann = UserRecord::parse(Libraries::users.value(1));
        ann.password = QStringLiteral("set-on-the-page");
        Libraries::users[1] = ann.toText();
    }

    IdleLock* idle;
    bool dontSave = false;
    int rebuilds = 0;
};

class IdleLockTest : public SignInTest {
protected:
    void SetUp() override
    {
        SignInTest::SetUp();
        fx::DataFolderPlan plan;
        plan.users = {QStringLiteral("Ann"), QStringLiteral("Bob")};
        plan.settings = fx::settingsFor(plan.users, {}, 0, QStringLiteral("pw"));
        fx::writeDataFolder(Libraries::localDataFolder(), plan);
        Libraries::readSettings();
        main = new FakeMainWindow;
        // A rebuild closes the old window and builds a new one; either way the window is shown and
        // its idle timer restarted, which is what the tests see as the lock ending after sign-in.
        winLogin::setHandOver([this](bool rebuild) {
            handOvers.push_back(rebuild);
            if (rebuild) {
                main->close();
                main = new FakeMainWindow;
            }
            main->show();
            main->idle->start();
        });
    }
    void TearDown() override
    {
        // Deleting a null QPointer does nothing, so a window already deleted by a rebuild is
        // skipped.
        delete main;
        SignInTest::TearDown();
    }

    // Runs `whileLocked` inside the sign-in window the lockdown waits in, if one comes up.
    void onSignIn(std::function<void(winLogin*)> whileLocked)
    {
        // Held as a member so each case can reset it: when no lock comes the timer is still
        // pending, and resetting stops it from firing in a later case.
        signInAction_ = std::make_unique<QTimer>();
        signInAction_->setSingleShot(true);
        QObject::connect(signInAction_.get(), &QTimer::timeout, [this, whileLocked] {
            // Set first, so `locked` records that the lockdown's wait was entered even if the
            // window check below fails.
            locked = true;
            ASSERT_NE(winLogin::existing(), nullptr);
            whileLocked(winLogin::existing());
        });
        // A zero delay fires at the first pass of an event loop, which here is the loop the
        // sign-in window runs during the lockdown.
        signInAction_->start(0);
    }
    static void signIn(winLogin* w, const QString& password = QStringLiteral("PW"))
    {
        w->fldLogin->setText(password);
        w->btnLogin->click();
    }

    QPointer<FakeMainWindow> main;
    bool locked = false;
    std::unique_ptr<QTimer> signInAction_;
};

TEST_F(IdleLockTest, IdleCheckOnTheFakeClockAndInputProbe)
{
    struct Case {
        const char* what;
        // Milliseconds moved on the fake clock after the timer starts.
        double afterMs;
        QPoint pointer;
        int keyDown;  // X key code, 0 for none
        bool seen;    // counted as input
        bool locks;
    };
    const QPoint still(100, 100);
    // The limit is 180000 ms and reaching it counts: 179990 does not lock, 180000 does. A
    // one-pixel move counts as input, and so do held keys on watched positions (A, keypad Enter,
    // tab); Return, Escape, a main-row digit, F1 and left Shift do not.
    const Case cases[] = {
        {"nothing, just under the limit", 179990, still, 0, false, false},
        {"nothing, exactly the limit", 180000, still, 0, false, true},
        {"nothing, long after", 500000, still, 0, false, true},
        {"pointer moved right by one", 180000, {101, 100}, 0, true, false},
        {"pointer moved up by one", 180000, {100, 99}, 0, true, false},
        {"A held down", 180000, still, 38, true, false},
        {"keypad Enter held down", 180000, still, 104, true, false},
        {"tab held down", 180000, still, 23, true, false},
        {"Return held down", 180000, still, 36, false, true},
        {"Escape held down", 180000, still, 9, false, true},
        {"digit 1 of the main row", 180000, still, 10, false, true},
        {"F1", 180000, still, 67, false, true},
        {"left Shift", 180000, still, 50, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        locked = false;
        // Probe and stored pointer agree before each start, so only the case's own pointer and key
        // differ at the tick.
        fakeInputProbe().pointer = still;
        fakeInputProbe().keysDown.clear();
        main->idle->oldMouseX = still.x();
        main->idle->oldMouseY = still.y();
        main->show();
        main->idle->start();
        fakeClock().advanceMs(c.afterMs);
        fakeInputProbe().pointer = c.pointer;
        if (c.keyDown)
            fakeInputProbe().keysDown.insert(c.keyDown);
        onSignIn([](winLogin* w) { signIn(w); });

        // One tick of the idle timer; if it locks, the queued sign-in ends the wait and the call
        // returns.
        main->idle->tmrIdleLockdown_Action();

        EXPECT_EQ(locked, c.locks);
        // Running in every case: after a lock the hand-over has restarted it.
        EXPECT_TRUE(main->idle->tmrIdleLockdown->isRunning());
        EXPECT_EQ(main->idle->oldMouseX, c.pointer.x());
        EXPECT_EQ(main->idle->oldMouseY, c.pointer.y());
        // Input, or the sign-in after a lock, counts the idle time from now.
        EXPECT_EQ(main->idle->startIdleSeconds == IdleLock::nowInTenThousandths(), c.seen || c.locks);
        // Drops the queued sign-in of a case that did not lock.
        signInAction_.reset();
    }
}

TEST_F(IdleLockTest, FirstTickOfANewMainWindowTakesThePointerAsMoved)
{
    // The lock's stored pointer is left unset, so the first tick takes (3, 0) as a move and 400
    // seconds of quiet do not lock.
    fakeInputProbe().pointer = QPoint(3, 0);
    main->idle->start();
    fakeClock().advanceMs(400000);
    onSignIn([](winLogin* w) { signIn(w); });
    main->idle->tmrIdleLockdown_Action();
    EXPECT_FALSE(locked);
    EXPECT_EQ(main->idle->oldMouseX, 3);

    // The watched keys are positions on the keyboard, tested by their X key codes.
    EXPECT_EQ(kWatchedKeys.front().xKeyCode, 38);  // A
    EXPECT_EQ(kWatchedKeys.back().xKeyCode, 104);  // keypad Enter
}

TEST_F(IdleLockTest, LockdownWritesRebuiltUsersHidesEveryWindowAndComesBackAfterSignIn)
{
    // Needed for openWindows to list the sign-in window, checked below.
    app::watchWindows();
    main->show();
    main->idle->start();
    auto* sheet = new QDialog(main);
    sheet->show();
    auto* other = new QWidget;
    other->setAttribute(Qt::WA_DeleteOnClose);
    other->show();
    const QString settingsPath = Libraries::dataFile(QString::fromLatin1(kSettingsFileName));

    onSignIn([&](winLogin* w) {
        EXPECT_TRUE(w->isVisible());
        // An open window of the program like any other, so the menu shortcuts reach it.
        EXPECT_TRUE(app::openWindows().contains(w));
        EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
        EXPECT_EQ(w->attempts, 0);
        EXPECT_FALSE(main->isVisible());
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_FALSE(other->isVisible());
        EXPECT_FALSE(main->idle->tmrIdleLockdown->isRunning());
        EXPECT_TRUE(main->dontSave);
        // The password set on the users page reached the file before the lock.
        const SettingsRecords stored = decodeSettingsFile(fileBytes(settingsPath));
        EXPECT_EQ(UserRecord::parse(stored.users.value(0)).password, "set-on-the-page");
        // A wrong password leaves Timer1 running; its action is called until it stops, and the
        // right password is typed only after that.
        signIn(w, QStringLiteral("wrong"));
        while (w->Timer1->isRunning())
            w->Timer1_Action();
        signIn(w);
    });
    // True here because the main window and its lock outlive the wait; the folder test shows the
    // other case.
    EXPECT_TRUE(main->idle->lockDown());

    EXPECT_TRUE(locked);
    EXPECT_EQ(main->rebuilds, 1);
    // One hand-over, without a rebuild, as the folder did not change.
    EXPECT_EQ(handOvers, std::vector<bool>{false});
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(main->idle->tmrIdleLockdown->isRunning());
    // The backup beside the settings file shows a settings write took place.
    EXPECT_TRUE(QFile::exists(settingsPath + QStringLiteral(".bak")));
    delete other;
}

TEST_F(IdleLockTest, ASheetWaitingForItsAnswerOutlastsTheLock)
{
    main->show();
    main->idle->start();
    auto* sheet = new QDialog(main);
    // Window-modal, so exec() below runs the sheet's own loop.
    sheet->setWindowModality(Qt::WindowModal);
    auto* field = new QLineEdit(sheet);
    field->setText(QStringLiteral("half-typed"));

    // Queued, so the lockdown starts from inside the sheet's exec() loop.
    QTimer::singleShot(0, [&] {
        onSignIn([&](winLogin* w) {
            EXPECT_FALSE(main->isVisible());
            EXPECT_FALSE(field->isVisible());
            signIn(w);
        });
        main->idle->lockDown();
        EXPECT_TRUE(field->isVisible());
        // The sheet's own loop goes on after the lockdown has returned.
        QTimer::singleShot(0, sheet, [sheet] { sheet->accept(); });
    });
    // Had the lockdown hidden the sheet, its exec() would have ended as rejected.
    EXPECT_EQ(sheet->exec(), QDialog::Accepted);
    EXPECT_TRUE(locked);
    EXPECT_EQ(field->text(), "half-typed");
}

TEST_F(IdleLockTest, AFailedSettingsWriteStillLocks)
{
    main->show();
    main->idle->start();
    const QString settingsPath = Libraries::dataFile(QString::fromLatin1(kSettingsFileName));
    // Bytes before the lock, to show the failed write left the file untouched.
    const QByteArray before = fileBytes(settingsPath);
    // A folder where the settings lock goes: the write raises.
    ASSERT_TRUE(QDir().mkpath(Libraries::dataFile(QString::fromLatin1(kSettingsLockName))));

    onSignIn([&](winLogin* w) {
        EXPECT_FALSE(main->isVisible());
        EXPECT_TRUE(main->dontSave);
        signIn(w);
    });
    main->idle->lockDown();

    EXPECT_TRUE(locked);
    // The write's error is reported once as unhandled and does not stop the lock.
    EXPECT_EQ(takeUnhandledErrors().size(), 1);
    EXPECT_EQ(fileBytes(settingsPath), before);
    EXPECT_TRUE(main->isVisible());
}

TEST_F(IdleLockTest, QuitFromTheLockLeavesTheWindowsHidden)
{
    main->show();
    main->idle->start();
    auto* sheet = new QDialog(main);
    sheet->show();
    // PushButton1 runs the quit handler, which closes the sign-in window and so ends the
    // lockdown's wait.
    onSignIn([&](winLogin* w) { w->PushButton1->click(); });
    main->idle->lockDown();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(handOvers.empty());
    // No hand-over came, so nothing is shown again and the idle timer stays off.
    EXPECT_FALSE(main->isVisible());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(main->idle->tmrIdleLockdown->isRunning());
}

TEST_F(IdleLockTest, NewFolderChosenWhileLockedClosesTheOldMainWindowForANewOne)
{
    // A second data folder with one user, Cy, and the password "other".
    const QString share = prefs_.path() + QStringLiteral("/share/Quillmark Data");
    fx::DataFolderPlan plan;
    plan.users = {QStringLiteral("Cy")};
    plan.settings = fx::settingsFor(plan.users, {}, 0, QStringLiteral("other"));
    fx::writeDataFolder(share, plan);

    QPointer<FakeMainWindow> old = main;
    old->show();
    old->idle->start();
    QPointer<QDialog> sheet = new QDialog(old);
    sheet->show();
    fakeDialogs().folderAnswers.push_back(share);
    onSignIn([&](winLogin* w) {
        // The path bar takes the queued folder answer, the share folder; the password is then
        // typed in upper case.
        emit w->cnvPath->pressed();
        signIn(w, QStringLiteral("OTHER"));
    });
    // The old window, and the lock with it, may be gone when the lockdown returns.
    IdleLock* idle = old->idle;
    // False when the lock's window no longer exists on return.
    const bool stillThere = idle->lockDown();
    // Runs the deletion that closing a WA_DeleteOnClose window queues, so `old` is null below.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(handOvers, std::vector<bool>{true});
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    if (!stillThere) {
        EXPECT_TRUE(old.isNull());
    }
    ASSERT_TRUE(main);
    EXPECT_NE(main.data(), old.data());
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->idle->tmrIdleLockdown->isRunning());
    EXPECT_EQ(Libraries::prefsFile, share);
}

}  // namespace
}  // namespace qmk::test
