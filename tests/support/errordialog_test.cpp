/*
 * Tests the unhandled-error path. errorReportText formats a report with CR-ended header lines.
 * handleTheError uses an alert to ask whether to send the report and, on Send, opens a winFeedback
 * window that holds it. installErrorDialogHook routes errors caught by guarded into that path. The
 * fake dialogs layer from test support supplies the alert answers and records alerts and beeps,
 * while feedbackWindows finds the windows that opened. Each test ends by restoring
 * recordUnhandledError as the last-chance hook and by closing and deleting the windows, so no hook
 * or window carries over into the next test.
 */
#include "common/test_support.h"

#include "platform/popupmenu.h"
#include "support/errordialog.h"
#include "support/errordialogreport.h"
#include "support/feedbackwindow.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTextEdit>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

namespace qmk::test {
// The test-support hook that records unhandled errors instead of showing them; TearDown puts it
// back.
void recordUnhandledError(const ErrorReport& report);
}

using namespace qmk;
using namespace qmk::support;

namespace {

QMK_DECLARE_ERROR(ReportedError, Error);

// Report header lines end in a carriage return, while stack frames keep their own newlines.
const QChar CR = u'\r';

// Only visible windows count, so a window that is closed but not yet deleted is not found again.
QList<winFeedback*> feedbackWindows()
{
    QList<winFeedback*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<winFeedback*>(w); f && f->isVisible())
            found.append(f);
    return found;
}

class ErrorDialog : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tests that install the dialog hook would otherwise leave it in place for the next test.
        setLastChanceHook(&test::recordUnhandledError);
        for (winFeedback* w : feedbackWindows())
            w->close();
        // Closed feedback windows are deleted here, before the next test looks for open ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Answers every alert with its button and raises a further unhandled error while the first is up.
class ReentrantDialogs final : public Dialogs {
public:
    // Returning the cancel button answers Don't Send, so this layer never opens a feedback window.
    int alert(const AlertSpec& spec, QWidget*) override
    {
        // Only the first alert raises, so that a missing fold shows as a second alert, not as endless
        // recursion.
        if (++alerts == 1)
            guarded(QStringLiteral("tmrSomething_Action"), [] { throw ReportedError("while the dialog is up"); });
        return spec.cancelButton;
    }
    void messageBox(const QString&, QWidget*) override {}
    void beep() override {}
    QString chooseFolder(const QString&, const QString&, QWidget*, const QString&) override { return {}; }
    int popupMenu(const QList<MenuItem>&, QPoint, QWidget*) override { return -1; }
    int alerts = 0;
};

}  // namespace

// Kept out of line so that its frame, and with it its name, shows in the recorded stack.
[[gnu::noinline]] void failDeepInside()
{
    throw ReportedError(QStringLiteral("broken"));
}

TEST(ErrorReportText, HeaderLinesEndInCrAndTheStackHasNoTrailingLineEnd)
{
    struct Case {
        QString recordedStack, report;
    };
    // The header for an error with no message: the module and type lines, then an empty line
    // before the stack.
    const QString head = QString("Error in Module: App.UnhandledException") + CR + "Type: FileError" + CR + CR;
    const Case cases[] = {
        {"", head},
        {"frame a\n", head + "frame a"},
        {"frame a\nframe b\n\n", head + "frame a\nframe b"},
        {"frame a\nframe b", head + "frame a\nframe b"},
    };
    // Trailing newlines are dropped while those between frames stay, so a stack ending in two
    // newlines loses both. An empty stack leaves the header with its blank line.
    for (const Case& c : cases)
        EXPECT_EQ(errorReportText(kUnhandledModule, "FileError", callStackText(c.recordedStack)), c.report)
            << c.recordedStack.toStdString();
    // The error's own message, where it has one, is a header line of its own.
    EXPECT_EQ(errorReportText(kUnhandledModule, "FileError", "frame a", "\"/x/.dat\" is damaged"),
              QString("Error in Module: App.UnhandledException") + CR + "Type: FileError" + CR
                  + "Message: \"/x/.dat\" is damaged" + CR + CR + "frame a");
}

TEST_F(ErrorDialog, AlertAsksAndOnlySendOpensAFeedbackWindow)
{
    struct Case {
        int answer;
        bool opens;
    };
    // Answer 1 is the cancel button, Don't Send, so no window opens; answer 0, Send, opens one.
    for (const Case c : {Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.answer);
        // The fakes are reset for each case so the alert and beep counts start from zero.
        test::resetFakes();
        test::fakeDialogs().alertAnswers = {c.answer};
        handleTheError("App.UnhandledException", "DamagedFileError", "f1\nf2");

        ASSERT_EQ(test::fakeDialogs().alerts.size(), 1u);
        const AlertSpec& a = test::fakeDialogs().alerts[0].spec;
        EXPECT_EQ(a.message, "An Error Has Occurred");
        EXPECT_EQ(a.explanation, "Quillmark Vuvazod Azoved has experienced an error. Please report this error to "
                                 "Harbright to ensure that a fix is made ASAP!");
        EXPECT_EQ(a.buttons, (QStringList{"&Send Error Report", "Don't Send"}));
        EXPECT_EQ(a.cancelButton, 1);
        EXPECT_EQ(test::fakeDialogs().beeps, 1);

        const auto windows = feedbackWindows();
        ASSERT_EQ(windows.size(), c.opens ? 1 : 0);
        if (!c.opens)
            continue;
        winFeedback* w = windows[0];
        // Send fills the window for an error: a prompt in the message field, subject row 2 chosen,
        // both left editable, the report kept apart from the message, and the fakes' sender name.
        EXPECT_EQ(w->fldMessage->toPlainText(),
                  "Please describe brielfy what you were doing just before the error occurred...");
        EXPECT_TRUE(w->fldMessage->isEnabled());
        EXPECT_EQ(w->popRegarding->listIndex(), 2);
        EXPECT_TRUE(w->popRegarding->isEnabled());
        EXPECT_EQ(w->errorReport, QString("Error in Module: App.UnhandledException") + CR + "Type: DamagedFileError"
                                      + CR + CR + "f1\nf2");
        EXPECT_EQ(w->fldName->text(), "Ada Tester");
    }
}

TEST_F(ErrorDialog, AReportAskedForUnderAModalWindowCanBeWritten)
{
    // An error while the sign-in window (application-modal) is up: the feedback window that Send opens
    // must take typing and clicks, or the report cannot be sent until someone signs in.
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    // The precondition the test relies on: the dialog really does block other windows.
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);
    test::fakeDialogs().alertAnswers = {0};
    handleTheError("App.UnhandledException", "DamagedFileError", "f1", "The settings file is damaged.");
    const auto windows = feedbackWindows();
    ASSERT_EQ(windows.size(), 1);
    winFeedback* w = windows[0];
    ASSERT_TRUE(w->windowHandle());
    w->fldEmail->setFocus();
    // Keys are sent to the feedback window's own native window, so they reach it only if the modal
    // dialog does not block it.
    QTest::keyClick(w->windowHandle(), 'a');
    QTest::keyClick(w->windowHandle(), 'b');
    EXPECT_EQ(w->fldEmail->text(), "ab");

    // It outlives the modal window: what was typed stays.
    modal.close();
    // Lets the modal dialog's close be processed before checking that the feedback window survived
    // it.
    QCoreApplication::processEvents();
    ASSERT_EQ(feedbackWindows().size(), 1);
    QTest::keyClick(w->windowHandle(), 'c');
    EXPECT_EQ(w->fldEmail->text(), "abc");
}

TEST_F(ErrorDialog, EveryUnhandledErrorShowsTheDialogWithItsOwnReport)
{
    installErrorDialogHook();
    // One Send answer per alert, so each error opens its own window.
    test::fakeDialogs().alertAnswers = {0, 0};
    guarded("winMain.boxUsers_Change", [] { failDeepInside(); });
    guarded("winMain.tmrRefresh_Action", [] { throw std::out_of_range("index 9"); });

    EXPECT_EQ(test::fakeDialogs().alerts.size(), 2u);
    const auto windows = feedbackWindows();
    ASSERT_EQ(windows.size(), 2);
    QStringList reports{windows[0]->errorReport, windows[1]->errorReport};
    // Sorting by text puts ReportedError before std::out_of_range, so the checks do not depend on
    // the order in which top-level windows are listed.
    reports.sort();
    const QString head = QString("Error in Module: App.UnhandledException") + CR + "Type: ";
    EXPECT_TRUE(reports[0].startsWith(head + "ReportedError" + CR + "Message: broken" + CR + CR))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("failDeepInside"));
    EXPECT_FALSE(reports[0].endsWith('\n'));
    // A standard exception reports its type name, and its what() text becomes the message.
    EXPECT_TRUE(reports[1].startsWith(head + "std::out_of_range" + CR + "Message: index 9" + CR + CR))
        << reports[1].toStdString();
    // The alerts keep their own texts and carry each error's message as their detail.
    EXPECT_EQ(test::fakeDialogs().alerts[0].spec.detail, "broken");
    EXPECT_EQ(test::fakeDialogs().alerts[1].spec.detail, "index 9");
}

TEST_F(ErrorDialog, ErrorsWhileTheDialogIsUpAreFoldedIntoIt)
{
    installErrorDialogHook();
    auto owned = std::make_unique<ReentrantDialogs>();
    // setDialogs takes ownership, so a raw pointer is kept to read the alert count afterwards.
    ReentrantDialogs* dialogsLayer = owned.get();
    setDialogs(std::move(owned));
    guarded("winMain.Paint", [] { failDeepInside(); });
    // The error raised inside the first alert is folded into the dialog already up, so only one
    // alert shows.
    EXPECT_EQ(dialogsLayer->alerts, 1);

    // Once it is answered, the next error gets a dialog of its own.
    guarded("winMain.Paint", [] { failDeepInside(); });
    // This is the second alert, so it raises nothing, and its cancel answer opens no window.
    EXPECT_EQ(dialogsLayer->alerts, 2);
    EXPECT_TRUE(feedbackWindows().isEmpty());
}

TEST_F(ErrorDialog, AnErrorOnAnotherThreadIsShownOnTheUserInterfaceThread)
{
    installErrorDialogHook();
    test::fakeDialogs().alertAnswers = {0};
    std::unique_ptr<QThread> worker(QThread::create([] { guarded("Task.thrAuditDB", [] { failDeepInside(); }); }));
    worker->start();
    // The worker has finished, yet no alert has shown, because the error waits for the interface
    // thread.
    worker->wait();
    EXPECT_TRUE(test::fakeDialogs().alerts.empty());
    // Processing events on the main thread delivers the waiting error, which now shows.
    QCoreApplication::processEvents();
    ASSERT_EQ(test::fakeDialogs().alerts.size(), 1u);
    ASSERT_EQ(feedbackWindows().size(), 1);
    EXPECT_EQ(feedbackWindows()[0]->thread(), QApplication::instance()->thread());
}

TEST_F(ErrorDialog, AFailureWhileHandlingIsPassedOnNotSwallowed)
{
    // Without a dialogs layer the handling itself fails.
    setDialogs(nullptr);
    ErrorReport report{"winMain.Open", "DamagedFileError", "bad file", "frame\n"};
    testing::internal::CaptureStderr();
    // With no dialogs layer, handling fails: unhandledException returns false, and the error,
    // including its type, is printed to standard error.
    EXPECT_FALSE(unhandledException(report));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("DamagedFileError"), std::string::npos);
    test::resetFakes();
    // Once the fakes are back, the same report is handled.
    EXPECT_TRUE(unhandledException(report));
}
