// The lists while another console compresses the folder: a compression renames the files it claims,
// publishes their records in a new file and removes the claimed names, at any moment of a reload. Every
// reload still shows each stored record exactly once.

#include "reader_fixture.h"

#include "audit/consolidation.h"
#include "audit/testchild.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

namespace qmk::test {
namespace {

// A compression that waits for writers no longer than a test can afford.
ConsolidationHooks quickHooks(std::function<int()> draw)
{
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.draw = std::move(draw);
    hooks.graceMs = 1;
    hooks.tailWaitMs = 10;
    hooks.threads = 1;
    return hooks;
}

class CompressingTest : public AuditFolderTest {
protected:
    // Records that no other record equals, so that a row shown twice is seen as such.
    QStringList records(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i, ++serial_)
            out << QStringLiteral("C%1{==}M%2{==}2021-03-14 09:%3:00 -- change %4{==}u{==}%5")
                       .arg(serial_ % 7)
                       .arg(serial_ % 11)
                       .arg(serial_ % 60, 2, 10, QLatin1Char('0'))
                       .arg(serial_)
                       .arg(serial_ % 2 ? QStringLiteral("Matter Basic") : QStringLiteral("System Client"));
        return out;
    }

    // A new audit file appears whole, as a console that writes it elsewhere and renames it in (over a file
    // of that name, should one stand).
    void addFile(const QString& name, int count)
    {
        writeFile(QStringLiteral("incoming"), records(count));
        ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("incoming"))).constData(),
                           QFile::encodeName(path(name)).constData()),
                  0);
        stored_ += count;
    }

    // The rows of a run, and how they differ from what is stored: fewer, more, or a row twice.
    ::testing::AssertionResult showsEachStoredRecordOnce(const ReaderRun& run) const
    {
        if (!run.result || !run.result->state)
            return ::testing::AssertionFailure() << "no hand-over";
        QStringList rows = snapshotRows(*run.result->state->snapshot);
        const qsizetype shown = rows.size();
        const qsizetype twice = rows.removeDuplicates();
        if (shown == stored_ && twice == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << shown << " rows for " << stored_ << " stored records, " << twice
                                             << " shown twice";
    }

    // One reload with the last one's bookkeeping, which it leaves for the next: counted wrong (the first
    // one told) unless it shows each stored record once, or unsettled when it kept what it had. False
    // when it handed nothing over.
    bool reload(const std::function<void(const QString&)>& beforeOpen = {})
    {
        AuditRunInput in = input(state_);
        in.loadedDB = state_ != nullptr;
        in.threads = 2;
        in.beforeOpen = beforeOpen;
        const ReaderRun run = runReader(in);
        if (!run.result)
            return false;
        ++reloads_;
        EXPECT_TRUE(run.result->unreadable.isEmpty()) << run.result->unreadable.join(QLatin1Char(';')).toStdString();
        if (!run.result->settled) {
            ++unsettled_;
            return true;
        }
        const ::testing::AssertionResult once = showsEachStoredRecordOnce(run);
        if (!once && wrong_++ == 0)
            first_ = QStringLiteral("reload %1: %2").arg(reloads_).arg(QString::fromUtf8(once.message()));
        state_ = run.result->state;
        return true;
    }

    ::testing::AssertionResult noReloadWrong() const
    {
        if (wrong_ == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << wrong_ << " of " << reloads_ << " reloads wrong; first: "
                                             << first_.toStdString();
    }

    // How many files a run claims: QMK_COMPRESSING_FILES where it is set.
    static int filesToClaim()
    {
        return qEnvironmentVariableIsSet("QMK_COMPRESSING_FILES") ? qEnvironmentVariableIntValue("QMK_COMPRESSING_FILES")
                                                                   : 3000;
    }

    static void touch(const QString& file)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    qint64 stored_ = 0;
    int serial_ = 0;
    AuditReaderStatePtr state_;
    int reloads_ = 0, wrong_ = 0, unsettled_ = 0;
    QString first_;
};

// The file a reload listed is gone when the reload opens it: each way a compression (or someone else)
// can take it away meanwhile.
TEST_F(CompressingTest, AFileTakenAwayBetweenTheListingAndItsOpenIsReadWhereItWentOrNotAtAll)
{
    enum class Then { Claimed, GivenBack, Compressed, Deleted, Replaced };
    struct Case {
        const char* what;
        Then then;
        bool listedClaimed = false;  // the reload lists it under a claimed name already
    };
    const Case cases[] = {
        {"claimed by a compression", Then::Claimed},
        {"claimed, given back under a new name", Then::GivenBack, true},
        {"compressed: claimed, published and removed", Then::Compressed},
        {"deleted", Then::Deleted},
        {"replaced by a new file under its name", Then::Replaced},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        stored_ = 0;
        addFile(QStringLiteral("a.adb"), 5);
        addFile(QStringLiteral("b.adb"), 7);
        addFile(QStringLiteral("c.adb"), 9);
        QString target = path(QStringLiteral("b.adb"));
        if (c.listedClaimed) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
            target = path(QString::fromLatin1(claimedAuditName("7a", st.st_ino)));
            ASSERT_TRUE(QFile::rename(path(QStringLiteral("b.adb")), target));
        }
        AuditRunInput in = input();
        in.threads = 1;
        bool done = false;
        in.beforeOpen = [&](const QString& opened) {
            if (done || opened != target)
                return;
            done = true;
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
            switch (c.then) {
            case Then::Claimed:
                ASSERT_TRUE(QFile::rename(target, path(QString::fromLatin1(claimedAuditName("8b", st.st_ino)))));
                break;
            case Then::GivenBack:
                ASSERT_TRUE(QFile::rename(target, path(QStringLiteral("b 2.adb"))));
                break;
            case Then::Compressed: {
                const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), quickHooks([] { return 42; }));
                ASSERT_EQ(outcome.filesDeleted, 3) << outcome.problems.join(QLatin1Char('\n')).toStdString();
                break;
            }
            case Then::Deleted:
                ASSERT_TRUE(QFile::remove(target));
                stored_ -= 7;
                break;
            case Then::Replaced:
                addFile(QStringLiteral("b.adb"), 4);
                stored_ -= 7;
                break;
            }
        };
        const ReaderRun run = runReader(in);
        EXPECT_TRUE(done);
        EXPECT_TRUE(showsEachStoredRecordOnce(run));
        ASSERT_TRUE(run.result);
        EXPECT_TRUE(run.result->unreadable.isEmpty()) << run.result->unreadable.join(QLatin1Char(';')).toStdString();
        // The next reload, with this one's bookkeeping, agrees.
        EXPECT_TRUE(showsEachStoredRecordOnce(runReader(input(run.result->state))));
    }
}

// The other console: compresses the folder it is given, again and again at moments of its own, until
// the stop file beside that folder stands, or the folder is gone with a parent that ended early.
// Skipped unless started so.
TEST(CompressingChild, CompressUntilStopped)
{
    const QString folder = qEnvironmentVariable("QMK_COMPRESSING_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of CompressingTest.EveryReloadShowsEachStoredRecordOnceWhileAnotherConsoleCompresses";
    const QString stop = folder + QStringLiteral(".stop");
    QRandomGenerator random(17);
    const ConsolidationHooks hooks = quickHooks([&random] { return 1 + int(random.bounded(9999)); });
    // On cue: a run only when the cue file beside the folder stands, which it takes away.
    const QString cue = qEnvironmentVariableIsSet("QMK_COMPRESSING_CHILD_ON_CUE") ? folder + QStringLiteral(".go")
                                                                                  : QString();
    while (!QFile::exists(stop) && QFileInfo::exists(folder)) {
        QThread::usleep(random.bounded(3000));
        if (!cue.isEmpty() && !QFile::remove(cue))
            continue;
        if (consolidateAuditFolder(folder, hooks).filesMerged == 0)
            QThread::usleep(2000);  // nothing came yet
    }
}

// Another console compresses while reloads follow each other: new files keep coming, its runs claim,
// publish and remove them at moments of their own, and each reload must show the records stored.
TEST_F(CompressingTest, EveryReloadShowsEachStoredRecordOnceWhileAnotherConsoleCompresses)
{
    // Another process, as another console is.
    const pid_t child = startTestChild("CompressingChild.*", {"QMK_COMPRESSING_CHILD_FOLDER=" + QFile::encodeName(folder())});
    ASSERT_GT(child, 0);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int rounds = 0; std::chrono::steady_clock::now() < until; ++rounds) {
        for (int f = 0; f < 4; ++f)
            addFile(QStringLiteral("ws%1.adb").arg(rounds * 4 + f, 5, 10, QLatin1Char('0')), 3 + f * 4);
        if (!reload())
            break;
    }
    touch(folder() + QStringLiteral(".stop"));
    const int status = waitTestChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(noReloadWrong());
    EXPECT_TRUE(showsEachStoredRecordOnce(runReader(input(state_))));
}

// Runs that claim thousands of files and give them back, one rename after another without a pause for
// as long as a reload lists the folder, so that it never keeps still over a listing; they rest from
// the reload's first open on, so that what it opens has moved at most once more. Every reload shows
// each record once.
TEST_F(CompressingTest, EveryReloadShowsEachRecordOnceWhileRunsClaimAndGiveBackThousandsOfFiles)
{
    const int kFiles = filesToClaim();
    std::vector<QByteArray> names, claims;
    for (int f = 0; f < kFiles; ++f) {
        const QString name = QStringLiteral("ws%1.adb").arg(f, 5, 10, QLatin1Char('0'));
        addFile(name, 1);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path(name)).constData(), &st), 0);
        names.push_back(QFile::encodeName(path(name)));
        claims.push_back(QFile::encodeName(path(QString::fromLatin1(claimedAuditName("c1a", st.st_ino)))));
    }
    std::atomic<bool> renaming{false}, stop{false};
    std::atomic<int> renames{0};
    std::thread runs([&] {
        for (bool claimed = false; !stop.load(); claimed = !claimed) {
            for (int f = 0; f < kFiles; ++f) {
                while (!renaming.load() && !stop.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto& [from, to] = claimed ? std::pair{claims, names} : std::pair{names, claims};
                if (::rename(from[size_t(f)].constData(), to[size_t(f)].constData()) == 0)
                    ++renames;
            }
        }
    });
    constexpr int kReloads = 8;
    for (int r = 0; r < kReloads; ++r) {
        renaming = true;
        ASSERT_TRUE(reload([&](const QString&) { renaming = false; }));
        renaming = false;
    }
    stop = true;
    runs.join();
    EXPECT_GT(renames.load(), 0);
    std::printf("%d files claimed and given back: %d of %d reloads wrong, %d unsettled\n", kFiles, wrong_, reloads_,
                unsettled_);
    EXPECT_TRUE(noReloadWrong());
    EXPECT_LT(unsettled_, kReloads);
}

// A run that claims thousands of small files renames one after another for as long as a reload lists
// and opens them: every reload still shows each stored record once, however the renames fall.
TEST_F(CompressingTest, EveryReloadShowsEachStoredRecordOnceWhileARunClaimsThousandsOfFiles)
{
    const int files = filesToClaim();
    const int batches = qEnvironmentVariableIsSet("QMK_COMPRESSING_BATCHES")
                            ? qEnvironmentVariableIntValue("QMK_COMPRESSING_BATCHES")
                            : 2;
    // Each batch is written whole before the other console is cued, so that one run claims it all
    // while the reloads follow each other.
    int named = 0;
    auto addBatch = [&] {
        for (int f = 0; f < files; ++f, ++named)
            addFile(QStringLiteral("ws%1.adb").arg(named, 6, 10, QLatin1Char('0')), 1);
    };
    const pid_t child = startTestChild("CompressingChild.*", {"QMK_COMPRESSING_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                                              "QMK_COMPRESSING_CHILD_ON_CUE=1"});
    ASSERT_GT(child, 0);
    for (int batch = 0; batch < batches; ++batch) {
        addBatch();
        touch(folder() + QStringLiteral(".go"));
        // The first reload begins at another moment of the run each time.
        QThread::usleep(QRandomGenerator::global()->bounded(100000u));
        // Reloads follow each other for as long as the batch is not compressed through, and once after.
        for (bool more = true; more;) {
            more = QFile::exists(folder() + QStringLiteral(".go")) ||
                   !QDir(folder()).entryList({QStringLiteral("ws*.adb"), QStringLiteral(".consolidating-*")},
                                             QDir::Files | QDir::Hidden).isEmpty();
            ASSERT_TRUE(reload());
        }
    }
    touch(folder() + QStringLiteral(".stop"));
    const int status = waitTestChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("%d files a batch: %d of %d reloads wrong, %d unsettled\n", files, wrong_, reloads_, unsettled_);
    EXPECT_TRUE(noReloadWrong());
    EXPECT_TRUE(showsEachStoredRecordOnce(runReader(input(state_))));
}

}  // namespace
}  // namespace qmk::test
