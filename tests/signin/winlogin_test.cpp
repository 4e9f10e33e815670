/*
 * Tests the sign-in window through its single instance. Each test gets the window from
 * winLogin::instance(), types or clicks through QTest, and checks pages, labels, timers and the
 * Libraries globals. Page 0 sets a password and page 1 asks for it. The shake and lock timers are
 * stepped by calling Timer1_Action directly or by shortening the lock's period, so no test waits
 * in real time. Hand-overs, unlock sounds, beeps, messages and quits are counters on the
 * SignInTest fixture, read after each action. The PathBar tests check the path strip's label
 * geometry and its pixel colours.
 */
#include "signin_fixture.h"

#include "signin/pathbar.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <QtTest/qtestspontaneevent.h>

namespace qmk::test {
namespace {

using WinLoginTest = SignInTest;

TEST_F(WinLoginTest, OpensOnThePageThePasswordCallsForAndShowsTheDataFolder)
{
    // With no password stored, the window opens on the set-password page, with Continue disabled
    // and the tick hidden.
    winLogin* first = winLogin::instance();
    EXPECT_EQ(first->PagePanel1->currentIndex(), 0);
    EXPECT_FALSE(first->btnContinue->isEnabled());
    EXPECT_EQ(first->lblPassword->text(), "Please set your password.");
    EXPECT_TRUE(first->cnvCheck->isHidden());
    EXPECT_EQ(first->fldPath->text(), QDir::toNativeSeparators(Libraries::localDataFolder()));
    // A second call hands back the same window rather than building another.
    EXPECT_EQ(winLogin::instance(), first);
    // Deleting the window makes the next instance() build a fresh one that reads the globals
    // changed below.
    delete first;

    // A stored password and a networked prefs folder give the sign-in page, and fldPath shows
    // prefsFile as given, not the local data folder.
    Libraries::sysAccess = QStringLiteral("secret");
    Libraries::prefsFile = QStringLiteral("/srv/share/Quillmark Data");
    Libraries::setNetworking = true;
    winLogin* second = winLogin::instance();
    EXPECT_EQ(second->PagePanel1->currentIndex(), 1);
    EXPECT_FALSE(second->btnLogin->isEnabled());
    EXPECT_TRUE(second->lblIncorrect->isHidden());
    EXPECT_EQ(second->fldPath->text(), "/srv/share/Quillmark Data");
}

TEST_F(WinLoginTest, PathTextDropsAFinalColonAndShowsTheOthersAsArrows)
{
    // The final colon is dropped and each remaining one becomes " > ". Text with no colons passes
    // unchanged, and a lone ":" leaves nothing.
    EXPECT_EQ(pathBarText("HD:Users:ann:Quillmark Data:"), "HD > Users > ann > Quillmark Data");
    EXPECT_EQ(pathBarText("/home/ann/Quillmark Data"), "/home/ann/Quillmark Data");
    EXPECT_EQ(pathBarText(":"), "");
}

TEST_F(WinLoginTest, SetPasswordRule)
{
    struct Case {
        const char* first;
        const char* confirm;
        const char* label;
        bool ticked;
    };
    // Each case gives the expected label and whether the tick and Continue appear. The match
    // ignores case (abc/ABC), a prefix ("ab") is no match, and an empty first field keeps the
    // opening prompt whatever the confirm holds.
    const Case cases[] = {
        {"", "", "Please set your password.", false},
        {"", "abc", "Please set your password.", false},  // an empty password can never be stored
        {"abc", "", "Passwords do not match.", false},
        {"abc", "abd", "Passwords do not match.", false},
        {"abc", "ab", "Passwords do not match.", false},
        {"abc", "ABC", "Do not forget your password!", true},
        {"Pass word", "pass WORD", "Do not forget your password!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.confirm);
        // A fresh window for each case keeps typed text from carrying over.
        winLogin* w = winLogin::instance();
        // Typed in the confirm field first: the rule runs on either field's change.
        QTest::keyClicks(w->fldPassword2, QString::fromUtf8(c.confirm));
        QTest::keyClicks(w->fldPassword1, QString::fromUtf8(c.first));
        EXPECT_EQ(w->lblPassword->text(), c.label);
        EXPECT_EQ(!w->cnvCheck->isHidden(), c.ticked);
        EXPECT_EQ(w->btnContinue->isEnabled(), c.ticked);
        delete w;
    }
}

TEST_F(WinLoginTest, ContinueKeepsThePasswordAsTypedInMemoryOnlyAndAsksForItOnce)
{
    winLogin* w = winLogin::instance();
    w->show();
    QTest::keyClicks(w->fldPassword1, "Hunter2");
    QTest::keyClicks(w->fldPassword2, "hunter2");
    // Return in the confirm field acts as Continue. The first field's text is kept even though the
    // confirm differs in case, and it moves to the sign-in page with focus in fldLogin.
    QTest::keyClick(w->fldPassword2, Qt::Key_Return);
    EXPECT_EQ(Libraries::sysAccess, "Hunter2");
    EXPECT_EQ(w->PagePanel1->currentIndex(), 1);
    EXPECT_EQ(w->focusWidget(), w->fldLogin);
    EXPECT_FALSE(QFile::exists(Libraries::dataFile(".system-stack.dat")));
    EXPECT_TRUE(handOvers.empty());
}

TEST_F(WinLoginTest, APasswordTooLongForTheSettingsFileIsRefused)
{
    // 183 bytes encipher to 184 bytes, 248 in base64; one more byte needs another block (256).
    struct Case {
        QString password;
        bool accepted;
    };
    const Case cases[] = {
        {QString(183, u'x'), true},
        {QString(184, u'x'), false},
        {QString(92, u'\u00e9'), false},  // 184 bytes in UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.size());
        // These globals and counters are reset per case, so each check counts this click alone.
        Libraries::sysAccess.clear();
        fakeDialogs().messages.clear();
        fakeDialogs().beeps = 0;
        winLogin* w = winLogin::instance();
        w->fldPassword1->setText(c.password);
        w->fldPassword2->setText(c.password);
        // A refused password beeps once, raises one "Password Too Long" message, leaves sysAccess
        // empty and stays on page 0.
        w->btnContinue->click();
        EXPECT_EQ(Libraries::sysAccess.isEmpty(), !c.accepted);
        EXPECT_EQ(w->PagePanel1->currentIndex(), c.accepted ? 1 : 0);
        EXPECT_EQ(fakeDialogs().beeps, c.accepted ? 0 : 1);
        ASSERT_EQ(fakeDialogs().messages.size(), c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_TRUE(fakeDialogs().messages.front().startsWith("Password Too Long\n\n"));
        }
        delete w;
    }
}

TEST_F(WinLoginTest, SignInIgnoresLetterCaseClosesTheWindowAndHandsOver)
{
    // "Secret" is stored and "sECRET" is typed, so a match ignores letter case.
    Libraries::sysAccess = QStringLiteral("Secret");
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        handOvers.clear();
        // changedDB reaches the hand-over as its argument and is cleared afterwards. When it is
        // set, the unlock sound is counted twice instead of once.
        Libraries::changedDB = changed;
        // QPointer shows whether the window deleted itself; existing() is already null before the
        // deferred deletion runs.
        QPointer<winLogin> w = winLogin::instance();
        w->show();
        QTest::keyClicks(w->fldLogin, "sECRET");
        QTest::keyClick(w->fldLogin, Qt::Key_Return);
        EXPECT_EQ(handOvers, std::vector<bool>{changed});
        EXPECT_FALSE(Libraries::changedDB);
        EXPECT_EQ(fakeDialogs().beeps, 0);
        EXPECT_EQ(unlockSounds, changed ? 2 : 1);
        EXPECT_EQ(winLogin::existing(), nullptr);
        // Only when posted DeferredDelete events are delivered does the window object actually go
        // away.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
    }
}

TEST_F(WinLoginTest, WrongPasswordShakesTheFieldThenGivesItBackSelected)
{
    Libraries::sysAccess = QStringLiteral("secret");
    winLogin* w = winLogin::instance();
    w->show();
    // The home positions are checked as absolute numbers, so each shake offset below is exact.
    const QPoint fieldHome = contentPos(w->fldLogin);
    const QPoint labelHome = contentPos(w->lblIncorrect);
    ASSERT_EQ(fieldHome.x(), 271);
    ASSERT_EQ(labelHome.x(), 271);

    QTest::keyClicks(w->fldLogin, "guess");
    w->btnLogin->click();
    EXPECT_EQ(fakeDialogs().beeps, 1);
    EXPECT_FALSE(w->lblIncorrect->isHidden());
    EXPECT_EQ(w->lblIncorrect->text(), "Incorrect Password");
    EXPECT_FALSE(w->fldLogin->isEnabled());
    EXPECT_TRUE(w->fldLogin->text().isEmpty());
    EXPECT_FALSE(w->btnLogin->isEnabled());
    // A wrong password disables and clears the field and starts Timer1 repeating every 40 ms.
    // Nothing is handed over.
    EXPECT_TRUE(w->Timer1->isRunning());
    EXPECT_EQ(w->Timer1->mode(), Timer::Mode::Multiple);
    EXPECT_EQ(w->Timer1->period(), 40);
    EXPECT_TRUE(handOvers.empty());

    // Twenty steps alternate between three points right and home; the twenty-first ends the shake.
    for (int step = 1; step <= 20; ++step) {
        // Calling the action directly steps the shake without waiting. Odd steps put field and
        // label at 274 (271 + 3), even steps back at 271, and y never moves.
        w->Timer1_Action();
        const int expected = step % 2 == 1 ? 274 : 271;
        ASSERT_EQ(contentPos(w->fldLogin).x(), expected) << "step " << step;
        ASSERT_EQ(contentPos(w->lblIncorrect).x(), expected) << "step " << step;
        ASSERT_EQ(contentPos(w->fldLogin).y(), fieldHome.y());
        ASSERT_TRUE(w->Timer1->isRunning());
    }
    // The twenty-first step stops the timer and zeroes shakerCount. It restores the typed text,
    // selected and focused, hides the label and counts one attempt.
    w->Timer1_Action();
    EXPECT_FALSE(w->Timer1->isRunning());
    EXPECT_EQ(w->shakerCount, 0);
    EXPECT_EQ(contentPos(w->fldLogin), fieldHome);
    EXPECT_EQ(contentPos(w->lblIncorrect), labelHome);
    EXPECT_TRUE(w->fldLogin->isEnabled());
    EXPECT_EQ(w->fldLogin->text(), "guess");
    EXPECT_EQ(w->fldLogin->selectedText(), "guess");
    EXPECT_EQ(w->focusWidget(), w->fldLogin);
    EXPECT_TRUE(w->lblIncorrect->isHidden());
    EXPECT_TRUE(w->btnLogin->isEnabled());
    EXPECT_EQ(w->attempts, 1);
    EXPECT_EQ(unlockSounds, 0);
}

TEST_F(WinLoginTest, TheFifthWrongPasswordLocksTheFieldForFiveSeconds)
{
    Libraries::sysAccess = QStringLiteral("secret");
    winLogin* w = winLogin::instance();
    w->show();
    // Four wrong guesses each shake to the end; the inner loop drains the timer so the next click
    // starts from rest.
    for (int i = 1; i <= 4; ++i) {
        w->fldLogin->setText(QStringLiteral("guess %1").arg(i));
        w->btnLogin->click();
        while (w->Timer1->isRunning())
            w->Timer1_Action();
    }
    w->fldLogin->setText(QStringLiteral("guess 5"));
    // The fifth wrong guess does not shake. It starts a single 5000 ms lock timer and shows the
    // wait message with the field disabled and empty.
    w->btnLogin->click();
    EXPECT_EQ(fakeDialogs().beeps, 5);
    EXPECT_FALSE(w->Timer1->isRunning());  // no shake this time
    EXPECT_EQ(contentPos(w->fldLogin).x(), 271);
    EXPECT_TRUE(w->tmrTooManyAttempts->isRunning());
    EXPECT_EQ(w->tmrTooManyAttempts->mode(), Timer::Mode::Single);
    EXPECT_EQ(w->tmrTooManyAttempts->period(), 5000);
    EXPECT_EQ(w->lblIncorrect->text(), QString::fromUtf8("Too many attempts. Please wait\u2026"));
    EXPECT_FALSE(w->lblIncorrect->isHidden());
    EXPECT_FALSE(w->fldLogin->isEnabled());
    EXPECT_TRUE(w->fldLogin->text().isEmpty());

    // Return cannot sign in meanwhile; Quit still works.
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(fakeDialogs().beeps, 5);
    EXPECT_TRUE(handOvers.empty());

    // Five seconds are not waited for: the lock's own timer fires at once.
    w->tmrTooManyAttempts->setPeriod(0);
    // qWaitFor runs the event loop until the zero-period lock timer has fired. That leaves the
    // mode Off, the label text restored, the guess back and selected, and attempts at zero.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->tmrTooManyAttempts->isRunning(); }));
    EXPECT_EQ(w->tmrTooManyAttempts->mode(), Timer::Mode::Off);
    EXPECT_TRUE(w->lblIncorrect->isHidden());
    EXPECT_EQ(w->lblIncorrect->text(), "Incorrect Password");
    EXPECT_TRUE(w->fldLogin->isEnabled());
    EXPECT_EQ(w->fldLogin->text(), "guess 5");
    EXPECT_EQ(w->fldLogin->selectedText(), "guess 5");
    EXPECT_EQ(w->attempts, 0);

    // The count starts again: the next wrong password shakes.
    w->btnLogin->click();
    EXPECT_TRUE(w->Timer1->isRunning());
    EXPECT_EQ(w->attempts, 1);
}

TEST_F(WinLoginTest, EscapePressesTheVisibleQuitAndTheWindowManagerCannotClose)
{
    for (const bool loginPage : {false, true}) {
        SCOPED_TRACE(loginPage);
        quits = 0;
        Libraries::sysAccess = loginPage ? QStringLiteral("secret") : QString();
        QPointer<winLogin> w = winLogin::instance();
        w->show();

        // A spontaneous close event stands for the window manager's request. The window refuses
        // it, stays visible and counts no quit.
        QCloseEvent wmClose;
        QSpontaneKeyEvent::setSpontaneous(&wmClose);
        // notify() keeps the event spontaneous, as the window system's own close request is.
        QApplication::instance()->notify(w, &wmClose);
        EXPECT_FALSE(wmClose.isAccepted());
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(quits, 0);

        // Escape in the visible page's field (set by whether sysAccess is empty) counts exactly
        // one quit.
        QTest::keyClick(loginPage ? static_cast<QWidget*>(w->fldLogin) : w->fldPassword1, Qt::Key_Escape);
        EXPECT_EQ(quits, 1);
        delete w;
    }
}

TEST_F(WinLoginTest, PathBarKeepsItsLabelMarginsWhenItsWindowWidens)
{
    // The main window's bar reaches one point past the window's left, top and right edges.
    QWidget window;
    // The label's expected place (1,7) is the given (0,6) less the bar's (-1,-1) origin. Widening
    // the bar by 200 widens the label by 200 (671 to 871), keeping both margins.
    PathBar bar(&window, QRect(-1, -1, 673, 34), QRect(0, 6, 671, 20));
    bar.setGeometry(-1, -1, 673, 34);
    window.show();
    EXPECT_EQ(bar.fldPath()->geometry(), QRect(1, 7, 671, 20));
    bar.setGeometry(-1, -1, 873, 34);
    EXPECT_EQ(bar.fldPath()->geometry(), QRect(1, 7, 871, 20));
    // At the widened bottom-right corner, (871,32) has the inner colour and (872,33) the edge
    // colour.
    EXPECT_EQ(bar.grab().toImage().pixelColor(871, 32), QColor(0x2D, 0x2E, 0x2E));
    EXPECT_EQ(bar.grab().toImage().pixelColor(872, 33), QColor(0x34, 0x3F, 0x45));
}

TEST_F(WinLoginTest, PathBarLightsUnderThePointer)
{
    winLogin* w = winLogin::instance();
    w->resize(650, 436);
    // Each call renders cnvPath afresh, so every colour read reflects the current hover state.
    auto colourAt = [&](QPoint p) { return w->cnvPath->grab().toImage().pixelColor(p); };
    // Unlit, the outermost pixel has the edge colour and the next one in has the inner colour.
    EXPECT_EQ(colourAt({0, 0}), QColor(0x34, 0x3F, 0x45));
    EXPECT_EQ(colourAt({1, 1}), QColor(0x2D, 0x2E, 0x2E));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // An enter event lights the bar, changing both the edge and inner colours at its far corner.
    // The leave event below returns the inner colour.
    QApplication::sendEvent(w->cnvPath, &enter);
    EXPECT_TRUE(w->mouseInPath());
    EXPECT_EQ(colourAt({649, 33}), QColor(0x83, 0xB9, 0xD7));
    EXPECT_EQ(colourAt({648, 32}), QColor(0x00, 0x77, 0xFF));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->cnvPath, &leave);
    EXPECT_FALSE(w->mouseInPath());
    EXPECT_EQ(colourAt({648, 32}), QColor(0x2D, 0x2E, 0x2E));
}

}  // namespace
}  // namespace qmk::test
