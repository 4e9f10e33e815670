/*
 * Tests the decoding of a fetched version list and the life of a VersionListRequest against a
 * local HTTP test server. Each request test hooks an Outcome to the request's three signals with
 * watch(), starts the request at versionListUrl() of the server's base URL, and waits until some
 * signal has reported. It then checks that exactly one report came, which kind it was, and the
 * request line the server saw. The cases cover accepted and rejected bodies and statuses, refusing
 * a second start while one runs, the time limit, late answers, an unreachable host and cancel().
 */
#include "common/http_test_server.h"
#include "common/test_support.h"

#include "security/versionlist.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace qmk;
using qmk::test::HttpAnswer;
using qmk::test::HttpTestServer;

namespace {

using qmk::test::waitFor;

// What one request ended with.
struct Outcome {
    // kind holds only the last signal, so reports counts every signal; a second signal of the same
    // kind still shows up as reports above 1.
    enum Kind { None, Arrived, Failed, Broken } kind = None;
    QStringList versions;
    QString message;
    int reports = 0;
};

// The lambdas capture outcome by reference, so outcome must stay alive for as long as the request
// can emit.
void watch(VersionListRequest& request, Outcome& outcome)
{
    QObject::connect(&request, &VersionListRequest::arrived, [&](const QStringList& v) {
        outcome.kind = Outcome::Arrived;
        outcome.versions = v;
        ++outcome.reports;
    });
    QObject::connect(&request, &VersionListRequest::failed, [&] {
        outcome.kind = Outcome::Failed;
        ++outcome.reports;
    });
    QObject::connect(&request, &VersionListRequest::broken, [&](const QString& m) {
        outcome.kind = Outcome::Broken;
        outcome.message = m;
        ++outcome.reports;
    });
}

}  // namespace

// The settings file is not read with a longer version, so a list holding one is never taken.
TEST(VersionList, ALineLongerThanTheSettingsFileHoldsAVersionIsNoList)
{
    // A line of exactly 4096 bytes is still taken as a version, but one byte more (the next check)
    // makes the whole decode nullopt, not just that line.
    const QByteArray most(4'096, '9');
    EXPECT_EQ(decodeVersionList("3.5\n" + most + "\n"), (QStringList{QStringLiteral("3.5"), QString::fromLatin1(most)}));
    EXPECT_EQ(decodeVersionList("3.5\n" + most + "9\n"), std::nullopt);
}

TEST(VersionListRequest, AnswersOfTheSite)
{
    // 40000 copies of "3.5\n" is 160000 bytes, and every line is valid, so its rejection can come
    // only from its size, both with and without a Content-Length.
    const QByteArray big = QByteArray("3.5\n").repeated(40000);
    struct Case {
        const char* name;
        HttpAnswer answer;
        std::optional<QStringList> versions;  // nullopt: the request fails
    };
    const Case cases[] = {
        {"three lines", {200, "3.3\n3.4\n3.5"}, QStringList{"3.3", "3.4", "3.5"}},
        {"CRLF lines, one at the end", {200, "3.3\r\n3.4\r\n3.5\r\n"}, QStringList{"3.3", "3.4", "3.5"}},
        {"CR lines", {200, "3.3\r3.5"}, QStringList{"3.3", "3.5"}},
        {"no line end", {200, "3.5 beta"}, QStringList{"3.5 beta"}},
        {"blanks and inner empty lines stay", {200, " 3.4 \n\n3.5"}, QStringList{" 3.4 ", "", "3.5"}},
        {"UTF-8 text", {200, "3.5 \xc3\xa9t\xc3\xa9"}, QStringList{QString::fromUtf8("3.5 \xc3\xa9t\xc3\xa9")}},
        {"empty body", {200, ""}, std::nullopt},
        {"not found", {404, "3.5"}, std::nullopt},
        {"server error", {500, "3.3\n3.5"}, std::nullopt},
        {"oversized, announced", {200, big}, std::nullopt},
        {"oversized, unannounced", {200, big, false}, std::nullopt},
        {"list separator in a line", {200, "3.4<->3.5\n3.6"}, std::nullopt},
        {"control character", {200, "3.4\n3.5\x01"}, std::nullopt},
        {"tab", {200, "3.4\t3.5"}, std::nullopt},
        {"not UTF-8", {200, "3.4\n3.5\xff"}, std::nullopt},
        {"a character cut short at the end", {200, "3.5\xc3"}, std::nullopt},
        {"only a line end", {200, "\n"}, std::nullopt},
        {"only a CRLF", {200, "\r\n"}, std::nullopt},
        {"only empty lines", {200, "\n\n"}, std::nullopt},
        {"a byte-order mark opens the body", {200, "\xef\xbb\xbf" "3.4\n3.5"}, QStringList{"3.4", "3.5"}},
        // Versions the lock file could not hold: it would lose the mark, or lock every user out.
        {"a byte-order mark opens a later line", {200, "3.4\n\xef\xbb\xbf" "3.5"}, std::nullopt},
        {"a version reading as all", {200, "3.4\nALL"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.answer = c.answer;
        VersionListRequest request;
        Outcome outcome;
        watch(request, outcome);
        ASSERT_TRUE(request.start(versionListUrl(server.baseUrl())));
        ASSERT_TRUE(waitFor([&] { return outcome.reports > 0; }));
        // Once the first report has come, this gives any queued second signal a chance to arrive
        // before reports is checked against 1.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_FALSE(request.isRunning());
        if (c.versions) {
            EXPECT_EQ(outcome.kind, Outcome::Arrived);
            EXPECT_EQ(outcome.versions, *c.versions);
        } else {
            EXPECT_EQ(outcome.kind, Outcome::Failed);
        }
        // Exactly one request line per case shows the request made no retry, even on 404 or 500.
        EXPECT_EQ(server.requestLines(), QList<QByteArray>{"GET /availableversions.txt"});
    }
}

TEST(VersionListRequest, OneAtATimeAndTheTimeLimit)
{
    HttpTestServer server;
    // A held request stays unanswered, so only the 200 ms limit can end it, as a failure.
    server.answer.hold = true;
    VersionListRequest request;
    request.timeLimitMs = 200;
    Outcome outcome;
    watch(request, outcome);
    // A base URL with a trailing slash still gives a single "GET /availableversions.txt". The
    // start on the next line is refused while this one runs, and it sends nothing.
    ASSERT_TRUE(request.start(versionListUrl(server.baseUrl() + "/")));
    EXPECT_FALSE(request.start(versionListUrl(server.baseUrl())));
    ASSERT_TRUE(waitFor([&] { return outcome.reports > 0; }));
    EXPECT_EQ(outcome.kind, Outcome::Failed);
    EXPECT_EQ(server.requestLines(), QList<QByteArray>{"GET /availableversions.txt"});

    // A late answer to the abandoned request tells nothing; the next request starts afresh.
    server.answer = {200, "3.5"};
    // Assigning the answer also clears hold, so the new request is answered at once, while
    // answerHeld() sends the same answer to the abandoned socket. reports must then reach exactly
    // 2, not 3.
    server.answerHeld();
    ASSERT_TRUE(request.start(versionListUrl(server.baseUrl())));
    ASSERT_TRUE(waitFor([&] { return outcome.reports > 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(outcome.reports, 2);
    EXPECT_EQ(outcome.kind, Outcome::Arrived);
    EXPECT_EQ(outcome.versions, QStringList{"3.5"});
}

TEST(VersionListRequest, NoConnectionIsBrokenAndCancelTellsNothing)
{
    // The server is destroyed at the end of the inner scope, so its port no longer listens and the
    // request can only end as broken, with a non-empty message.
    QString closedUrl;
    {
        HttpTestServer gone;
        closedUrl = gone.baseUrl();
    }
    VersionListRequest request;
    Outcome outcome;
    watch(request, outcome);
    ASSERT_TRUE(request.start(versionListUrl(closedUrl)));
    ASSERT_TRUE(waitFor([&] { return outcome.reports > 0; }));
    EXPECT_EQ(outcome.kind, Outcome::Broken);
    EXPECT_FALSE(outcome.message.isEmpty());

    HttpTestServer server;
    server.answer.hold = true;
    ASSERT_TRUE(request.start(versionListUrl(server.baseUrl())));
    // Waiting until the server has the request makes cancel() hit a request that is really in
    // flight.
    ASSERT_TRUE(waitFor([&] { return !server.requests.isEmpty(); }));
    request.cancel();
    EXPECT_FALSE(request.isRunning());
    server.answer = {200, "3.5"};
    server.answerHeld();
    // 100 ms gives the late answer time to arrive; reports stays at the single broken report.
    QTest::qWait(100);
    EXPECT_EQ(outcome.reports, 1);
}
