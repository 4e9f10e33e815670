/*
 * Tests sending user feedback. feedbackMessage lays out the message text, feedbackFields and
 * encodeForm turn it into a five-field URL-encoded form, and feedbackFormUrl gives the address to
 * post it to. The winFeedback window ties these together: Send builds the form, posts it through
 * FeedbackPost, shows a spinner and a label, and starts tmrTimeout. An answer, a failure or a
 * time-out then ends in a message and a beep through the fake dialogs layer. The fixture opens
 * each window against a local HttpTestServer, which can hold its answers so the in-flight state
 * can be checked, and its QPointer shows when a closed window has been deleted.
 */
#include "common/http_test_server.h"
#include "common/test_support.h"

#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/timer.h"
#include "support/feedbackform.h"
#include "support/feedbackpost.h"
#include "support/feedbackwindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>

using namespace qmk;
using namespace qmk::support;

namespace {

using qmk::test::waitFor;

// Lines of the message and of the report are separated by carriage returns.
const QChar CR = u'\r';

// Spins the event loop until the condition holds; the generous limit only keeps a broken test from
// hanging the run.
// Runs the deferred deletion of closed windows.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds the whole message a send should produce: a leading CR, the subject, version and system
// lines, 40 dashes, the user's text between blank lines, then the system-report marker and the
// report as given.
QString expectedMessage(const QString& regarding, const QString& userText, const QString& report)
{
    return QString(CR) + "Regarding: " + regarding + CR + "Version: v1.9" + CR + "System: Test OS 1.0" + CR
           + QString(40, u'-') + CR + CR + userText + CR + CR + "--------SYSTEM REPORT--------" + CR + report;
}

class FeedbackWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The QPointer is null if the window has already been deleted.
        if (window)
            window->close();
        flushDeletes();
    }

    // A window pointed at the test server, with a time-out the test can wait out.
    winFeedback* open(const QString& siteUrl, int timeoutMs = 20000)
    {
        window = new winFeedback;
        window->siteUrl = siteUrl;
        // The time-out is set before the window is shown; the 20-second default is long enough not
        // to fire during a normal test.
        window->tmrTimeout->setPeriod(timeoutMs);
        window->show();
        return window;
    }

    // A real click, so a disabled Send button has no effect, just as it would for the user.
    void send() { QTest::mouseClick(window->btnSend, Qt::LeftButton); }

    // The idle state: Send enabled, the spinner and sending label hidden, and no time-out running.
    bool composing() const
    {
        return window->btnSend->isEnabled() && !window->arwSending->isVisible()
               && !window->fldSending->isVisible() && !window->tmrTimeout->isRunning();
    }

    // Qt clears this pointer when the window is deleted, which the tests check after flushDeletes.
    QPointer<winFeedback> window;
};

}  // namespace

TEST(FeedbackForm, MessageHoldsTheFixedLinesAroundTheTexts)
{
    // Nothing filled in: the fixed lines alone, ending with the report line's CR.
    EXPECT_EQ(feedbackMessage("General Questions", "Test OS 1.0", "", ""),
              "\rRegarding: General Questions\rVersion: v1.9\rSystem: Test OS 1.0\r"
              "----------------------------------------\r\r\r\r--------SYSTEM REPORT--------\r");
    // Nine carriage returns with no text: one leading, one after each of the subject, version,
    // system, dash and marker lines, and three around the empty user text.
    const QString fixedOnly = feedbackMessage("General Questions", "Test OS 1.0", "", "");
    EXPECT_EQ(fixedOnly.count(CR), 9);
    EXPECT_TRUE(fixedOnly.startsWith(CR));
    EXPECT_TRUE(fixedOnly.endsWith(QString("--------SYSTEM REPORT--------") + CR));

    // The report comes last, unchanged, with nothing after it.
    const QString report = QString("Error in Module: M") + CR + "Type: T" + CR + CR + "f1\nf2";
    EXPECT_EQ(feedbackMessage("Bug", "Test OS 1.0", "line 1\nline 2", report),
              expectedMessage("Bug", "line 1\nline 2", report));
}

TEST(FeedbackForm, NoValueCanAddOrChangeAField)
{
    // Holds every character with a meaning in a form body or URL, line ends, a forged field, and
    // non-ASCII text.
    const QString hostile = QString::fromUtf8("a&b=c+d%20e%f\r\n&recipient=evil@x&message=x ü漢😀;/?#[]@!$'()*,");
    const FormFields fields = feedbackFields(hostile, "me+you@example.com", hostile);
    const QByteArray body = encodeForm(fields);
    // Four separators and five name-value signs for five fields, so no value adds a separator of
    // its own.
    EXPECT_EQ(body.count('&'), 4) << body.toStdString();
    EXPECT_EQ(body.count('='), 5) << body.toStdString();

    const auto decoded = test::decodeFormBody(body);
    ASSERT_EQ(decoded.size(), 5);
    const QByteArrayList names{"recipient", "Name", "email", "subject", "message"};
    // Decoded in order, each field has its name, and its value comes back unchanged.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(decoded[i].first, names[i]);
        EXPECT_EQ(decoded[i].second, fields[i].value.toUtf8()) << names[i].toStdString();
    }
}

TEST(FeedbackForm, AddressKeepsTheDoubledSlashWhateverTheBaseEndsWith)
{
    // Whether the base has a trailing slash or not, and over https as well, the path comes out the
    // same.
    for (const char* base : {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "https://www.example.invalid"}) {
        const QUrl url = feedbackFormUrl(QString::fromLatin1(base));
        EXPECT_TRUE(url.isValid()) << base;
        EXPECT_EQ(url.path(), "//cgi-bin/newsletter/supportform.pl") << base;
    }
}

TEST_F(FeedbackWindow, OpensWithTheSenderAndTheFirstSubject)
{
    test::fakeSenderIdentity().name = "Grace Hopper";
    test::fakeSenderIdentity().mail = "grace@example.com";
    open("http://127.0.0.1:1");
    EXPECT_EQ(window->windowTitle(), "Send Feedback to Harbright");
    EXPECT_EQ(window->fldName->text(), "Grace Hopper");
    EXPECT_EQ(window->fldEmail->text(), "grace@example.com");
    // Seven subjects, with the first one shown; row 2 is Bug.
    EXPECT_EQ(window->popRegarding->rowCount(), 7);
    EXPECT_EQ(window->popRegarding->text(), "General Questions");
    EXPECT_EQ(window->popRegarding->rowText(2), "Bug");
    EXPECT_TRUE(window->fldMessage->toPlainText().isEmpty());
    EXPECT_TRUE(window->errorReport.isEmpty());
    EXPECT_TRUE(composing());

    // Without a name on the card the login name stands in.
    window->close();
    // The first window is closed before a second one replaces it in the fixture.
    test::fakeSenderIdentity().name.clear();
    test::fakeSenderIdentity().mail.clear();
    // With no name on the card, USER is read, so it is set to a known value.
    qputenv("USER", "jdoe");
    open("http://127.0.0.1:1");
    EXPECT_EQ(window->fldName->text(), "jdoe");
    // No mail on the card leaves the address field empty.
    EXPECT_EQ(window->fldEmail->text(), "");
}

TEST_F(FeedbackWindow, ControlsFollowTheWindowAsTheTableSays)
{
    open("http://127.0.0.1:1");
    window->resize(733, 480);  // 200 wider, 100 taller
    // Lets pending resize and layout events run before the rectangles are read.
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        QRect at;
    };
    const Case cases[] = {
        {"StaticText1", {14, 17, 71, 15}},      {"fldName", {87, 14, 626, 21}},
        {"popRegarding", {87, 70, 626, 20}},    {"fldMessage", {87, 98, 626, 342}},
        {"btnSend", {564, 448, 149, 20}},       {"arwSending", {7, 441, 34, 34}},
        {"fldSending", {46, 451, 60, 14}},
    };
    for (const Case& c : cases) {
        const QWidget* w = window->findChild<QWidget*>(c.name);
        // A missing object name fails the case instead of dereferencing a null widget.
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), c.at) << c.name;
    }
}

TEST_F(FeedbackWindow, PostsTheFiveFieldsAndThanksTheUserOnSuccess)
{
    const QString report = QString("Error in Module: App.UnhandledException") + CR + "Type: FileError" + CR + CR
                           + "frame one\nframe two";
    const QString hostileText = QString::fromUtf8("Tom & Jerry = 1+1 at 100% — naïve café 漢字 😀\nsecond line");
    struct Case {
        const char* what;
        std::function<void(winFeedback*)> fill;
        QString name, email, message;
    };
    const Case cases[] = {
        {"nothing filled in",
         [](winFeedback* w) {
             // Cleared fields are sent as empty values; they are not left out.
             w->fldName->clear();
             w->fldEmail->clear();
         },
         "", "", expectedMessage("General Questions", "", "")},
        {"awkward text and an error report",
         [&](winFeedback* w) {
             // Form-significant characters in the name and non-ASCII text in the message must
             // arrive exactly as typed.
             w->fldName->setText(QString::fromUtf8("Zoë & Co=+%"));
             w->fldEmail->setText("a+b@example.com");
             w->fldMessage->setPlainText(hostileText);
             // Row 2 is the Bug subject.
             w->popRegarding->setListIndex(2);
             w->errorReport = report;
         },
         QString::fromUtf8("Zoë & Co=+%"), "a+b@example.com", expectedMessage("Bug", hostileText, report)},
        {"debug report with the subject and message locked",
         [](winFeedback* w) {
             w->fldMessage->setPlainText("Debug Report");
             w->fldMessage->setEnabled(false);
             w->popRegarding->setListIndex(2);
             w->popRegarding->setEnabled(false);
             // A report made of newlines and names goes after the marker unchanged.
             w->errorReport = "\n\nuser one\n\nuser two";
         },
         "Ada Tester", "", expectedMessage("Bug", "Debug Report", "\n\nuser one\n\nuser two")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, holding its answer so the sending state can be checked.
        test::HttpTestServer server(test::HttpAnswer{.hold = true});
        // The fixture does not reset the fakes, so each case clears the messages and beeps itself.
        test::fakeDialogs().messages.clear();
        test::fakeDialogs().beeps = 0;
        open(server.baseUrl());
        c.fill(window);
        send();
        // While the request is out, Send is disabled, the spinner and sending label are shown, and
        // the time-out is running.
        EXPECT_FALSE(window->btnSend->isEnabled());
        EXPECT_TRUE(window->arwSending->isVisible());
        EXPECT_TRUE(window->fldSending->isVisible());
        EXPECT_TRUE(window->tmrTimeout->isRunning());
        ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; }));

        const test::RecordedRequest& r = server.requests[0];
        EXPECT_EQ(r.method, "POST");
        // The address holds "//cgi-bin"; Qt's HTTP client sends the path with the empty segment folded
        // away, as web servers fold it on arrival.
        EXPECT_EQ(r.target, "/cgi-bin/newsletter/supportform.pl");
        EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
        const auto fields = test::decodeFormBody(r.body);
        ASSERT_EQ(fields.size(), 5) << r.body.toStdString();
        // The fixed recipient and subject surround the three values taken from the window.
        const QList<QPair<QByteArray, QByteArray>> expected{
            {"recipient", kFeedbackRecipient},
            {"Name", c.name.toUtf8()},
            {"email", c.email.toUtf8()},
            {"subject", "Quillmark Vuvazod Azoved Feedback (In-App)"},
            {"message", c.message.toUtf8()},
        };
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(fields[i].first, expected[i].first);
            EXPECT_EQ(fields[i].second, expected[i].second) << expected[i].first.toStdString();
        }

        // The answer closes the window and thanks the user.
        server.answerHeld();
        ASSERT_TRUE(waitFor([&] { return !test::fakeDialogs().messages.isEmpty(); }));
        // On success the window closes, and it is gone once the deferred deletions have run.
        flushDeletes();
        EXPECT_TRUE(window.isNull());
        // One beep goes with the thank-you message.
        EXPECT_EQ(test::fakeDialogs().beeps, 1);
        EXPECT_EQ(test::fakeDialogs().messages,
                  QStringList{"Thank You For Your Feedback!\n\nYour message has been delivered to Harbright and "
                              "will be replied to promptly."});
    }
}

TEST_F(FeedbackWindow, FailuresKeepTheWindowAndTheTextForAnotherTry)
{
    // A refused form (an error status) is no delivery: it is reported with its status.
    struct Case {
        int status;  // 0: nothing listens on the port
        int code;
    };
    // An error status is reported with that status as its code; a refused connection is reported
    // with Qt's network error code.
    const Case cases[] = {{404, 404}, {500, 500}, {0, QNetworkReply::ConnectionRefusedError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        test::fakeDialogs().messages.clear();
        test::fakeDialogs().beeps = 0;
        std::unique_ptr<test::HttpTestServer> server;
        QString base;
        if (c.status > 0) {
            server = std::make_unique<test::HttpTestServer>(test::HttpAnswer{c.status});
            base = server->baseUrl();
        } else {
            // The probe takes a free port and releases it when it goes out of scope at the end of
            // this block, so nothing listens there when the window sends.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            base = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        open(base);
        window->fldMessage->setPlainText("keep me");
        send();
        ASSERT_TRUE(waitFor([&] { return !test::fakeDialogs().messages.isEmpty(); }));
        EXPECT_EQ(test::fakeDialogs().messages,
                  QStringList{QString("Error Sending Feedback\n\nYour message wasn't sent to Harbright because a "
                                      "connection error occured. Please check your internet connection and try "
                                      "again.\n\nError Code: %1")
                                  .arg(c.code)});
        EXPECT_EQ(test::fakeDialogs().beeps, 1);
        // Even after deletions have run, the window is still there: a failure does not close it.
        flushDeletes();
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->fldMessage->toPlainText(), "keep me");
        EXPECT_TRUE(composing());  // and no time-out message follows
        // Closed so that the next case opens a fresh window.
        window->close();
    }
}

TEST_F(FeedbackWindow, TimeOutLetsTheUserRetryAndALateReplyStillCounts)
{
    test::HttpTestServer server(test::HttpAnswer{.hold = true});
    // A 50 ms time-out, which the held request is sure to outrun.
    open(server.baseUrl(), 50);
    send();
    ASSERT_TRUE(waitFor([&] { return !test::fakeDialogs().messages.isEmpty(); }));
    EXPECT_EQ(test::fakeDialogs().messages,
              QStringList{"Error Sending Feedback\n\nYour message wasn't sent to Harbright because the connection "
                          "timed out. Please check your internet connection and try again."});
    // The time-out returns the window to composing, so the user can send again.
    EXPECT_TRUE(composing());

    // Sending again starts a fresh time-out with the form built anew.
    window->tmrTimeout->setPeriod(20000);
    window->fldMessage->setPlainText("second try");
    send();
    EXPECT_TRUE(window->tmrTimeout->isRunning());
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 2; }));
    // Field 4 is the message, rebuilt from the new text.
    EXPECT_TRUE(test::decodeFormBody(server.requests[1].body).value(4).second.contains("second try"));

    // The first request was never cancelled: its late answer closes the window with the thanks, and
    // closing drops the second one.
    server.answerHeld(1);  // the oldest only
    // The late answer to the first request counts as a delivery, so the thanks is the second
    // message.
    ASSERT_TRUE(waitFor([&] { return test::fakeDialogs().messages.size() == 2; }));
    EXPECT_TRUE(test::fakeDialogs().messages[1].startsWith("Thank You For Your Feedback!"));
    flushDeletes();
    EXPECT_TRUE(window.isNull());
    // Both connections end: the one that was answered, and the second, which was dropped when the
    // window closed.
    ASSERT_TRUE(waitFor([&] { return server.disconnects == 2; }));
    // Answering whatever is still held reaches nothing, so no third message appears.
    server.answerHeld();
    QTest::qWait(100);
    EXPECT_EQ(test::fakeDialogs().messages.size(), 2);
}

TEST_F(FeedbackWindow, ClosingWhileSendingSilencesTheRequest)
{
    test::HttpTestServer server(test::HttpAnswer{.hold = true});
    open(server.baseUrl());
    send();
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; }));
    // Only now a short time-out, so that a busy machine cannot let it run out before the close.
    window->tmrTimeout->setPeriod(30);

    QAction closeItem;
    closeItem.setEnabled(false);
    // The window enables the close menu item even while a send is in progress.
    window->Event_EnableMenuItems(&closeItem);
    EXPECT_TRUE(closeItem.isEnabled());
    // Kept alive once closed, so that the test sees what a closed window still waiting for its deletion
    // would receive.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing through the menu action hides the window.
    EXPECT_FALSE(window->_fileCloseWindow_Action());
    EXPECT_FALSE(window->isVisible());

    // Neither the answer nor the time-out reaches it: the request is aborted, so the server sees its
    // connection go, and nothing reaches the user.
    server.answerHeld();
    // The server sees the connection drop, which shows the request was aborted rather than
    // answered.
    ASSERT_TRUE(waitFor([&] { return server.disconnects == 1; }));
    // Leaves time for a stray time-out or answer to arrive, if any got through.
    QTest::qWait(100);
    EXPECT_TRUE(test::fakeDialogs().messages.isEmpty()) << test::fakeDialogs().messages.join(" / ").toStdString();
    EXPECT_EQ(test::fakeDialogs().beeps, 0);
    // Deleted by hand, because delete-on-close was turned off.
    delete window;
}

TEST(FeedbackPostOnly, OneOutcomePerRequestSideBySide)
{
    // Two servers: one answers 204, the other refuses with 503.
    test::HttpTestServer ok(test::HttpAnswer{204}), refused(test::HttpAnswer{503});
    FeedbackPost post;
    QList<int> delivered, failed;
    // Each signal carries the status: delivered for a success, failed for an error status.
    QObject::connect(&post, &FeedbackPost::delivered, [&](int s) { delivered.append(s); });
    QObject::connect(&post, &FeedbackPost::failed, [&](int c) { failed.append(c); });
    post.post(feedbackFormUrl(ok.baseUrl()), "a=1");
    post.post(feedbackFormUrl(refused.baseUrl()), "a=2");
    // Both requests are in flight at once; pending counts the requests not yet finished.
    EXPECT_EQ(post.pending(), 2);
    ASSERT_TRUE(waitFor([&] { return delivered.size() + failed.size() == 2; }));
    // Each request gives exactly one outcome, and a 204 with no content counts as delivered.
    EXPECT_EQ(delivered, QList<int>{204});
    EXPECT_EQ(failed, QList<int>{503});
    EXPECT_EQ(post.pending(), 0);
}
