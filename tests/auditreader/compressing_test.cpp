// The lists while another console compresses the folder: a compression renames the files it claims,
// publishes their records in a new file and removes the claimed names, at any moment of a reload. Every
// reload still shows each stored record exactly once.

#include "reader_fixture.h"

#include "audit/consolidation.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <chrono>
#include <cstdio>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    static void touch(const QString& file)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    qint64 stored_ = 0;
    int serial_ = 0;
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
    while (!QFile::exists(stop) && QFileInfo::exists(folder)) {
        QThread::usleep(random.bounded(3000));
        if (consolidateAuditFolder(folder, hooks).filesMerged == 0)
            QThread::usleep(2000);  // nothing came yet
    }
}

// Another console compresses while reloads follow each other: new files keep coming, its runs claim,
// publish and remove them at moments of their own, and each reload must show the records stored.
TEST_F(CompressingTest, EveryReloadShowsEachStoredRecordOnceWhileAnotherConsoleCompresses)
{
    // Another process, as another console is, started by a plain fork and exec (which the sanitizers
    // follow) of this program's child test.
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray filter = "--gtest_filter=CompressingChild.*";
    const QByteArray variable = "QMK_COMPRESSING_CHILD_FOLDER=" + QFile::encodeName(folder());
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(variable.constData()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(filter.constData()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    ASSERT_GT(child, 0);

    AuditReaderStatePtr state;
    int wrong = 0;
    QString first;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    for (; std::chrono::steady_clock::now() < until; ++rounds) {
        for (int f = 0; f < 4; ++f)
            addFile(QStringLiteral("ws%1.adb").arg(rounds * 4 + f, 5, 10, QLatin1Char('0')), 3 + f * 4);
        AuditRunInput in = input(state);
        in.loadedDB = state != nullptr;
        in.threads = 2;
        const ReaderRun run = runReader(in);
        if (!run.result)
            break;
        const ::testing::AssertionResult once = showsEachStoredRecordOnce(run);
        if (!once && wrong++ == 0)
            first = QStringLiteral("reload %1: %2").arg(rounds).arg(QString::fromUtf8(once.message()));
        state = run.result->state;
    }
    touch(folder() + QStringLiteral(".stop"));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(wrong, 0) << "of " << rounds << " reloads; first: " << first.toStdString();
    EXPECT_TRUE(showsEachStoredRecordOnce(runReader(input(state))));
}

}  // namespace
}  // namespace qmk::test
