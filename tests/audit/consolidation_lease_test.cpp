// A console held up while it consolidates (a laptop asleep, a paused machine, a stopped process) may
// find on waking that another console took its lock over and completed its run: it stops at once,
// and nothing it does after the takeover stores a record twice or takes a file from the new holder.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "fixtures/auditfolder.h"
#include "testchild.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace qmk {
namespace {

using namespace std::chrono_literals;

// The child's lease: refreshed often, and no longer its own once it went unrefreshed for half of this.
const ConsolidationLeaseTimes kChildLease{.refreshEvery = 50ms, .staleAfter = 3s};

// The child side: a console that runs a consolidation and is stopped (SIGSTOP) at the point it is
// given. Its exit code tells whether it said it lost its lock; what it told goes to a file.
TEST(ConsolidationLeaseChild, RunAndStop)
{
    const QString folder = qEnvironmentVariable("QMK_LEASE_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of ConsolidationLease.AConsoleHeldUpPastItsLeaseStopsAndStoresNothingTwice";
    const auto point = ConsolidationPoint(qEnvironmentVariableIntValue("QMK_LEASE_CHILD_STOP_AT"));
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.leaseTimes = kChildLease;
    bool stopped = false;
    hooks.reached = [&](ConsolidationPoint at) {
        if (at == point && !stopped) {
            stopped = true;
            ::raise(SIGSTOP);
        }
    };
    int code = 5;
    try {
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder, hooks);
        QFile told(qEnvironmentVariable("QMK_LEASE_CHILD_TOLD"));
        if (told.open(QIODevice::WriteOnly))
            told.write(outcome.problems.join('\n').toUtf8());
        code = outcome.lockLost ? 3 : 4;
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
}

// Three audit files and a consolidated file, 90 records in all.
void writeThreeAuditFiles(const QString& dataFolder)
{
    fixtures::AuditFolderPlan plan;
    plan.records = 90;
    plan.auditFiles = 3;
    plan.consolidatedFiles = 1;
    fixtures::writeAuditFolder(dataFolder, plan);
}

// Every record of the folder as a fresh read counts it: each file once, by its first name.
std::map<std::string, int> countRecords(const QString& folder)
{
    std::map<std::string, int> counts;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        const std::unique_ptr<QFile> file = e.isFirstAuditName() ? openAuditChild(folder, e.rawName) : nullptr;
        AuditFileReader reader;
        AuditFileRecord r;
        if (file)
            reader.start(*file);
        while (file && reader.next(r))
            ++counts[r.text.toByteArray().toStdString()];
    }
    return counts;
}

// Every name in the folder with the file it stands for and its size: what a console changes there.
std::map<std::string, std::pair<quint64, qint64>> folderState(const QString& folder)
{
    std::map<std::string, std::pair<quint64, qint64>> names;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        struct stat st {};
        if (::lstat(auditChildNativePath(folder, e.rawName).constData(), &st) == 0)
            names[e.rawName.toStdString()] = {quint64(st.st_ino), qint64(st.st_size)};
    }
    return names;
}

// The records held other than once, each with the times it is held, for a short report.
std::string heldOtherThanOnce(const std::map<std::string, int>& counts, const std::map<std::string, int>& expected)
{
    std::string report;
    for (const auto& [text, n] : expected)
        if (const auto it = counts.find(text); it == counts.end() || it->second != n)
            report += std::to_string(it == counts.end() ? 0 : it->second) + "x " + text.substr(0, 40) + "\n";
    if (counts.size() != expected.size())
        report += "and records nobody wrote\n";
    return report;
}

// The holder is stopped after a claim, after its journal names the new file's sources, just before
// it publishes, and after it published; meanwhile a second console finds its lock untouched past the
// limit, takes it over and completes the run. Woken, the first says it lost the lock and changes
// nothing more; every record stands exactly once.
TEST(ConsolidationLease, AConsoleHeldUpPastItsLeaseStopsAndStoresNothingTwice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = auditFolderIn(dir.path());
    const QString told = dir.path() + "/told.txt";
    for (const ConsolidationPoint point : {ConsolidationPoint::Claimed, ConsolidationPoint::Written,
                                           ConsolidationPoint::Journaled, ConsolidationPoint::Retiring}) {
        SCOPED_TRACE(int(point));
        QDir(folder).removeRecursively();
        writeThreeAuditFiles(dir.path());
        const auto expected = countRecords(folder);

        const pid_t child = startTestChild("ConsolidationLeaseChild.*",
                                           {"QMK_LEASE_CHILD_FOLDER=" + QFile::encodeName(folder),
                                            "QMK_LEASE_CHILD_STOP_AT=" + QByteArray::number(int(point)),
                                            "QMK_LEASE_CHILD_TOLD=" + QFile::encodeName(told)});
        int status = waitTestChild(child, WUNTRACED);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended with " << status;

        // Held up past half its lease, and its lock untouched past the limit as the folder sees it.
        QThread::msleep(static_cast<unsigned long>(kChildLease.staleAfter.count() / 2 + 100));
        const QByteArray lock = QFile::encodeName(folder + "/" + kConsolidationLockName);
        const timeval old[2] = {{time(nullptr) - kConsolidationLockStaleSeconds - 60, 0},
                                {time(nullptr) - kConsolidationLockStaleSeconds - 60, 0}};
        ASSERT_EQ(::utimes(lock.constData(), old), 0);
        ConsolidationHooks hooks;
        hooks.today = [] { return QDate(2026, 12, 1); };
        const ConsolidationOutcome taken = consolidateAuditFolder(folder, hooks);
        EXPECT_FALSE(taken.lockedByOther);
        EXPECT_FALSE(taken.lockLost);
        EXPECT_EQ(heldOtherThanOnce(countRecords(folder), expected), "");
        const auto afterTakeover = folderState(folder);

        ::kill(child, SIGCONT);
        status = waitTestChild(child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3) << "the held-up console did not say it lost its lock";
        QFile text(told);
        ASSERT_TRUE(text.open(QIODevice::ReadOnly));
        const QString said = QString::fromUtf8(text.readAll());
        // What it says is what it did: published before it was held up, or nothing.
        const bool published = point == ConsolidationPoint::Retiring;
        EXPECT_TRUE(said.contains("taken over by another console") &&
                    said.contains(published ? "It had published" : "It published nothing"))
            << said.toStdString();
        EXPECT_TRUE(folderState(folder) == afterTakeover) << "the held-up console changed the folder";
        EXPECT_EQ(heldOtherThanOnce(countRecords(folder), expected), "");
    }
}

// A console held up right after a step's lease check passed (a sleeping machine, a share that blocks)
// takes the step only after another console took its lock over and completed its run, just as that
// console has given its claims back: a claim then renamed goes back at once, the link that would
// publish finds its file gone, and a journal then written names nothing the next run cannot settle.
// The held console says it lost its lock and published nothing; the other merges every file, and
// every record stands once.
TEST(ConsolidationLease, AStepTakenAfterATakeoverStoresNothingTwiceAndIsToldTruthfully)
{
    struct Case {
        const char* what;
        LeasedStep step;
        int occurrence;
        const char* said;
    };
    const Case cases[] = {
        {"the first claim's rename", LeasedStep::Rename, 1, "given back as an audit file"},
        {"a later claim's rename", LeasedStep::Rename, 2, "given back as an audit file"},
        {"the link that publishes", LeasedStep::Publish, 1, "It published nothing"},
        {"the journal naming the claims", LeasedStep::JournalWrite, 1, "It published nothing"},
        {"the journal naming the new file", LeasedStep::JournalWrite, 2, "It published nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = auditFolderIn(dir.path());
        writeThreeAuditFiles(dir.path());
        const auto expected = countRecords(folder);

        ConsolidationHooks hooks;
        hooks.today = [] { return QDate(2026, 12, 1); };
        std::atomic<int> held{0};  // 1: the first console is held up; 2: it goes on
        int seen = 0;
        ConsolidationHooks first = hooks;
        first.leaseHeld = [&](LeasedStep step) {
            if (step != c.step || ++seen != c.occurrence)
                return;
            held = 1;
            while (held != 2)
                QThread::msleep(1);
        };
        ConsolidationOutcome late;
        std::thread firstConsole([&] { late = consolidateAuditFolder(folder, first); });
        for (int i = 0; i < 10000 && held != 1; ++i)
            QThread::msleep(1);
        ASSERT_EQ(held, 1) << "the first console never reached the step";

        // The second console finds the lock stale and moves it away, completes the first's run and,
        // right after it gave the claims back (its journal write next), lets the first go on.
        ASSERT_TRUE(QFile::remove(folder + "/" + kConsolidationLockName));
        ConsolidationHooks second = hooks;
        second.leaseHeld = [&](LeasedStep step) {
            if (step != LeasedStep::JournalWrite || held == 2)
                return;
            held = 2;
            firstConsole.join();
        };
        const ConsolidationOutcome taken = consolidateAuditFolder(folder, second);
        if (held != 2) {
            held = 2;
            firstConsole.join();
        }
        EXPECT_TRUE(late.lockLost);
        EXPECT_TRUE(late.written.isEmpty());
        const QString said = late.problems.join('\n');
        EXPECT_TRUE(said.contains("It published nothing") && said.contains(c.said)) << said.toStdString();
        EXPECT_FALSE(taken.lockedByOther || taken.lockLost);
        EXPECT_TRUE(taken.problems.isEmpty()) << taken.problems.join('\n').toStdString();
        EXPECT_EQ(heldOtherThanOnce(countRecords(folder), expected), "");

        // What the late step left, the next run settles.
        const ConsolidationOutcome next = consolidateAuditFolder(folder, hooks);
        EXPECT_TRUE(next.problems.isEmpty()) << next.problems.join('\n').toStdString();
        EXPECT_EQ(heldOtherThanOnce(countRecords(folder), expected), "");
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(".consolidating")) << name.toStdString();
    }
}

}  // namespace
}  // namespace qmk
