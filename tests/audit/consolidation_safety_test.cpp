// The consolidation stores every record exactly once: files under several names or odd names, a
// writer appending at any moment, and a console killed at any point, completed by the next one.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "fixtures/auditfolder.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmk {
namespace {

using Records = std::map<QByteArray, int>;

// Every record in the folder, counted, as a fresh read sees it: each file once (under its first
// name), no symbolic link followed.
Records recordsIn(const QString& folder)
{
    Records records;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries) {
        if (!e.isFirstAuditName())
            continue;
        const std::unique_ptr<QFile> file = openAuditChild(folder, e.rawName);
        if (!file)
            continue;
        AuditFileReader reader;
        reader.start(*file);
        AuditFileRecord r;
        while (reader.next(r))
            ++records[r.text.toByteArray()];
    }
    return records;
}

// Anything a run keeps in the folder while it works: its lock, journal and temporary files.
QStringList runLeftovers(const QString& folder)
{
    QStringList left;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        if (e.name.startsWith(QLatin1String(".consolidating")))
            left << e.name;
    return left;
}

QByteArray native(const QString& folder, const QByteArray& raw)
{
    return auditChildNativePath(folder, raw);
}

void writeRaw(const QString& folder, const QByteArray& raw, const QStringList& records)
{
    QByteArray bytes;
    for (const QString& r : records)
        bytes += encodeAuditRecord(r);
    const int fd = ::open(native(folder, raw).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

QString record(const QString& what)
{
    return QStringLiteral("Client{==}M1{==}2026-12-01 10:00:00 -- %1{==}Ann{==}Payment").arg(what);
}

class ConsolidationSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        hooks_.today = [] { return QDate(2026, 12, 1); };
        hooks_.threads = 2;
    }

    QString folder() const { return auditFolderIn(dir_.path()); }

    // Three audit files and a consolidated one; `expected` holds what they hold.
    void writeFolder()
    {
        QDir(folder()).removeRecursively();
        fixtures::AuditFolderPlan plan;
        plan.records = 90;
        plan.auditFiles = 3;
        plan.consolidatedFiles = 1;
        fixtures::writeAuditFolder(dir_.path(), plan);
        expected_ = recordsIn(folder());
    }

    void expectEveryRecordOnce()
    {
        const Records after = recordsIn(folder());
        EXPECT_EQ(after.size(), expected_.size());
        for (const auto& [text, n] : expected_)
            if (after.count(text) == 0 || after.at(text) != n)
                ADD_FAILURE() << text.toStdString() << " held " << (after.count(text) ? after.at(text) : 0)
                              << " times, written " << n;
        EXPECT_TRUE(runLeftovers(folder()).isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
    }

    QTemporaryDir dir_;
    ConsolidationHooks hooks_;
    Records expected_;
};

TEST_F(ConsolidationSafety, TheOutcomeNamesWhatTheNewFileHolds)
{
    writeFolder();
    const AuditFolderListing before = listAuditFolder(folder());
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    ASSERT_FALSE(outcome.written.isEmpty());
    struct stat st {};
    ASSERT_EQ(::lstat(native(folder(), outcome.writtenRaw).constData(), &st), 0);
    EXPECT_EQ(outcome.writtenDevice, quint64(st.st_dev));
    EXPECT_EQ(outcome.writtenInode, quint64(st.st_ino));
    EXPECT_EQ(outcome.writtenSize, st.st_size);
    ASSERT_EQ(outcome.sources.size(), 3u);
    qint64 bytes = 0, records = 0;
    size_t k = 0;
    for (const AuditFolderEntry& e : before.entries) {
        if (e.fileClass != AuditFileClass::Audit)
            continue;
        const ConsolidatedSource& s = outcome.sources[k++];
        EXPECT_EQ(s.rawName, e.rawName);
        EXPECT_EQ(s.inode, e.inode);
        EXPECT_EQ(s.mergedLength, e.size);
        EXPECT_TRUE(s.deleted);
        bytes += s.mergedLength;
        records += s.records;
    }
    EXPECT_EQ(bytes, outcome.writtenSize);
    EXPECT_EQ(records, outcome.recordsMerged);
    expectEveryRecordOnce();
}

TEST_F(ConsolidationSafety, AFileUnderTwoNamesIsMergedOnceAndLinksAreLeftAlone)
{
    QDir().mkpath(folder());
    writeRaw(folder(), "a.adb", {record("a1"), record("a2")});
    writeRaw(folder(), "z.adb", {record("z1")});
    ASSERT_EQ(::link(native(folder(), "a.adb"), native(folder(), "b.adb")), 0);
    ASSERT_EQ(::link(native(folder(), "z.adb"), native(folder(), "zz.ADB.adbz")), 0);
    ASSERT_EQ(::symlink("a.adb", native(folder(), "link.adb")), 0);
    ASSERT_EQ(::symlink("gone.adb", native(folder(), "dangling.adb")), 0);
    expected_ = recordsIn(folder());
    ASSERT_EQ(expected_.size(), 3u);

    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_EQ(outcome.recordsMerged, 3);
    EXPECT_EQ(outcome.filesMerged, 2);
    EXPECT_EQ(outcome.filesDeleted, 2);
    // Every name of a merged file went, the second name of z under a consolidated file's name too.
    for (const char* gone : {"a.adb", "b.adb", "z.adb", "zz.ADB.adbz"})
        EXPECT_FALSE(QFileInfo::exists(folder() + "/" + gone)) << gone;
    // The links stay as they were, and are never taken for audit files.
    EXPECT_TRUE(QFileInfo(folder() + "/link.adb").isSymLink());
    EXPECT_TRUE(QFileInfo(folder() + "/dangling.adb").isSymLink());
    EXPECT_EQ(outcome.childCountChange, 1 - 4);
    expectEveryRecordOnce();
    // Nothing is merged a second time.
    EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).written.isEmpty());
}

TEST_F(ConsolidationSafety, NamesThatAreNoTextAreMergedOnceEach)
{
    QDir().mkpath(folder());
    // Not UTF-8; its text form equals the last name's; a byte-order mark; a resource-path colon.
    const QList<QByteArray> names{"\x87.adb", "\xEF\xBB\xBF" "bom.adb", ":colon.adb", "\xEF\xBF\xBD.adb"};
    int i = 0;
    for (const QByteArray& n : names)
        writeRaw(folder(), n, {record(QStringLiteral("r%1").arg(i++))});
    expected_ = recordsIn(folder());
    ASSERT_EQ(expected_.size(), 4u);
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_EQ(outcome.recordsMerged, 4);
    EXPECT_EQ(outcome.filesDeleted, 4);
    for (const QByteArray& n : names) {
        struct stat st {};
        EXPECT_NE(::lstat(native(folder(), n).constData(), &st), 0) << n.toHex().toStdString();
    }
    expectEveryRecordOnce();
}

// A writer appends at each point of the run: one writer opening, appending and closing by name,
// another through a descriptor it opened before the run and holds. Every record ends up stored once.
TEST_F(ConsolidationSafety, RecordsAppendedAtAnyPointAreStoredOnce)
{
    for (int point : {1, 2, 3, 5, 6, 4, 10, 7, 8, 9}) {
        SCOPED_TRACE(point);
        writeFolder();
        const std::vector<AuditFolderEntry> entries = listAuditFolder(folder()).entries;
        std::vector<AuditFolderEntry> audit;
        for (const AuditFolderEntry& e : entries)
            if (e.fileClass == AuditFileClass::Audit)
                audit.push_back(e);
        ASSERT_EQ(audit.size(), 3u);
        const int held = ::open(native(folder(), audit[1].rawName).constData(), O_WRONLY | O_APPEND);
        ASSERT_GE(held, 0);
        int n = 0;
        const auto append = [&](const QString& path, int fd) {
            const QString text = record(QStringLiteral("late %1").arg(++n));
            ++expected_[text.toUtf8()];
            if (fd >= 0) {
                const QByteArray bytes = encodeAuditRecord(text);
                ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
            } else {
                fixtures::appendAuditRecords(path, {text});
            }
        };
        bool done = false;
        hooks_.reached = [&](int at) {
            // Something reaches the first source once it is read, so that its records move later.
            if (at == 2)
                append(audit[0].path, -1);
            if (at != point || done)
                return;
            done = true;
            append(audit[0].path, -1);
            append(audit[2].path, -1);
            // Past the last look at the sources, bytes written through a descriptor opened before
            // the names went reach a file nobody can name any more: the window that remains.
            if (point != 9)
                append(QString(), held);
        };
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
        ::close(held);
        EXPECT_TRUE(done);
        EXPECT_FALSE(outcome.written.isEmpty());
        expectEveryRecordOnce();
        // And a second run over what is left stores them once still.
        consolidateAuditFolder(folder(), hooks_);
        expectEveryRecordOnce();
    }
}

TEST_F(ConsolidationSafety, AFileErrorNamesTheSystemsReason)
{
    writeFolder();
    const auto before = listAuditFolder(folder()).childCount();
    // The new file may not grow past a few bytes, as on a full disk.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        consolidateAuditFolder(folder(), hooks_);
    } catch (const FileError& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(message.contains(qt_error_string(EFBIG))) << message.toStdString();
    EXPECT_FALSE(message.contains("Unknown error")) << message.toStdString();
    EXPECT_EQ(listAuditFolder(folder()).childCount(), before);
    expectEveryRecordOnce();
}

// The child side of the lock test: takes the lock at the moment it is given, holds it a little, and
// tells by its exit code whether it got it.
TEST(ConsolidationChild, TakeTheLock)
{
    const QString folder = qEnvironmentVariable("QMK_CONSOLIDATION_CHILD_LOCK");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of ConsolidationSafety.OfConsolesFindingAStaleLockOneTakesIt";
    const qint64 at = qEnvironmentVariable("QMK_CONSOLIDATION_CHILD_LOCK_AT").toLongLong();
    if (QDateTime::currentMSecsSinceEpoch() > at)
        ::_exit(5);  // too late to race the others
    while (QDateTime::currentMSecsSinceEpoch() < at) {
    }
    bool took = false;
    {
        ConsolidationLock lock(folder);
        took = lock.take();
        if (took)
            QThread::msleep(1000);  // until every other one has tried
    }
    std::fflush(nullptr);
    ::_exit(took ? 3 : 4);
}

// The child side of the kill test: runs a consolidation over the folder it is given and kills
// itself at the point it is given. Skipped unless started so.
TEST(ConsolidationChild, RunAndDie)
{
    const QString folder = qEnvironmentVariable("QMK_CONSOLIDATION_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of ConsolidationSafety.AConsoleKilledAtAnyPointIsCompleted";
    const int point = qEnvironmentVariableIntValue("QMK_CONSOLIDATION_CHILD_KILL_AT");
    const QByteArray late = qgetenv("QMK_CONSOLIDATION_CHILD_APPEND");
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.reached = [&](int at) {
        if (at == 2 && !late.isEmpty())
            fixtures::appendAuditRecords(folder + "/" + QString::fromUtf8(late), {record("late")});
        if (at == point)
            ::kill(::getpid(), SIGKILL);
    };
    consolidateAuditFolder(folder, hooks);
}

// Starts this program's child test with these variables added to the environment. A plain fork and
// exec, which the sanitizers follow (a spawn that shares the parent's memory until the exec confuses
// ThreadSanitizer's view of the parent).
pid_t startChild(const std::vector<QByteArray>& variables)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray filter = "--gtest_filter=ConsolidationChild.*";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const QByteArray& v : variables)
        env.push_back(const_cast<char*>(v.constData()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(filter.constData()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    return pid;
}

int waitChild(pid_t pid)
{
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs the child test to its end; its wait status.
int runChild(const std::vector<QByteArray>& variables)
{
    return waitChild(startChild(variables));
}

TEST_F(ConsolidationSafety, AConsoleKilledAtAnyPointIsCompletedWithEveryRecordOnce)
{
    for (int point : {1, 2, 3, 5, 6, 4, 10, 7, 8, 9}) {
        for (const bool byReader : {true, false}) {
            SCOPED_TRACE(QStringLiteral("killed at %1, completed by the %2").arg(point).arg(byReader ? "reader" : "next run").toStdString());
            writeFolder();
            AuditFolderEntry first;
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (first.name.isEmpty() && e.fileClass == AuditFileClass::Audit)
                    first = e;
            if (point != 1)  // the child appends once it reaches point 2
                ++expected_[record("late").toUtf8()];

            const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                         "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(point),
                                         "QMK_CONSOLIDATION_CHILD_APPEND=" + QFile::encodeName(first.name)});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;

            if (byReader) {
                // The reader completes the dead run before it lists the folder.
                EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
                expectEveryRecordOnce();
            }
            const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
            EXPECT_FALSE(outcome.lockedByOther);
            expectEveryRecordOnce();
        }
    }
}

// A journal is completed only once its run is gone: never while the console that wrote it may still
// be at work (its lock is fresh and its process alive, or it is on another host).
TEST_F(ConsolidationSafety, AJournalIsLeftToALiveRunAndCompletedOnceItsRunIsGone)
{
    writeFolder();
    const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                 "QMK_CONSOLIDATION_CHILD_KILL_AT=7"});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const QString lock = folder() + "/" + kConsolidationLockName;
    const QString journal = folder() + "/" + kConsolidationJournalName;
    ASSERT_TRUE(QFile::exists(journal));
    const Records dead = recordsIn(folder());  // the merged sources beside the file that holds them

    struct Holder {
        QByteArray host;
        qint64 pid;
        qint64 ageSeconds;
        bool completed;
    };
    const QByteArray here = QSysInfo::machineHostName().toUtf8();
    for (const Holder& h : {Holder{here, ::getpid(), 0, false},  // alive
                            Holder{"another-host", 1, 60, false},  // cannot be told from here
                            Holder{"another-host", 1, kConsolidationLockStaleSeconds + 60, true}}) {
        SCOPED_TRACE(h.host.toStdString() + " " + std::to_string(h.ageSeconds));
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(h.host + "\n" + QByteArray::number(h.pid) + "\n");
        f.close();
        const time_t at = time(nullptr) - h.ageSeconds;
        const timeval times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(lock).constData(), times), 0);
        EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
        EXPECT_EQ(QFile::exists(journal), !h.completed);
        if (!h.completed) {
            EXPECT_EQ(recordsIn(folder()), dead);
        }
    }
    expectEveryRecordOnce();
}

// A source whose new records cannot be moved away (the disk is full) stays, and the journal stays
// with it: it is never merged a second time, and it goes once the move succeeds.
TEST_F(ConsolidationSafety, ASourceThatCouldNotBeRemovedIsTriedAgainNeverMergedAgain)
{
    writeFolder();
    std::vector<AuditFolderEntry> audit;
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
        if (e.fileClass == AuditFileClass::Audit)
            audit.push_back(e);
    ASSERT_EQ(audit.size(), 3u);
    const QString late = record("late");
    ++expected_[late.toUtf8()];

    rlimit normal {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &normal), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const auto fileSizeLimit = [&](bool small) {
        rlimit l = normal;
        if (small)
            l.rlim_cur = 40;  // less than a record
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
    };
    hooks_.reached = [&](int at) {
        if (at == 2)
            fixtures::appendAuditRecords(audit[0].path, {late});  // to be moved once the file is out
        if (at == 4)
            fileSizeLimit(true);
        if (at == 9)
            fileSizeLimit(false);
    };
    ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    ASSERT_EQ(outcome.sources.size(), 3u);
    EXPECT_FALSE(outcome.sources[0].deleted);
    EXPECT_TRUE(outcome.sources[1].deleted && outcome.sources[2].deleted);
    EXPECT_TRUE(outcome.problems.join(" ").contains(qt_error_string(EFBIG))) << outcome.problems.join("\n").toStdString();
    EXPECT_TRUE(QFile::exists(audit[0].path));
    EXPECT_TRUE(QFile::exists(folder() + "/" + kConsolidationJournalName));

    // Still no room when the next run tries again: the source stays, and is not merged again.
    const Records twice = recordsIn(folder());
    hooks_.reached = [&](int at) {
        if (at == 1)
            fileSizeLimit(false);
    };
    fileSizeLimit(true);
    outcome = consolidateAuditFolder(folder(), hooks_);
    fileSizeLimit(false);
    EXPECT_TRUE(outcome.written.isEmpty());
    EXPECT_TRUE(QFile::exists(audit[0].path));
    EXPECT_EQ(recordsIn(folder()), twice);

    // With room again, the reader's completion moves its new record out and removes it.
    hooks_.reached = nullptr;
    EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(QFile::exists(audit[0].path));
    expectEveryRecordOnce();
}

// Consoles that start together after one died all find its lock stale: one of them takes it over.
TEST_F(ConsolidationSafety, OfConsolesFindingAStaleLockOneTakesIt)
{
    QDir().mkpath(folder());
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    waitChild(dead);
    QFile lock(folder() + "/" + kConsolidationLockName);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ProcessIdentity gone = hostIdentity().self();
    gone.pid = dead;
    lock.write(consolidationLockOwner(gone));
    lock.close();
    const QByteArray at = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 4000);
    std::vector<pid_t> consoles;
    for (int i = 0; i < 8; ++i)
        consoles.push_back(startChild({"QMK_CONSOLIDATION_CHILD_LOCK=" + QFile::encodeName(folder()),
                                       "QMK_CONSOLIDATION_CHILD_LOCK_AT=" + at}));
    int took = 0, waited = 0, late = 0;
    for (const pid_t c : consoles) {
        const int status = waitChild(c);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        took += WEXITSTATUS(status) == 3;
        waited += WEXITSTATUS(status) == 4;
        late += WEXITSTATUS(status) == 5;
    }
    EXPECT_EQ(took, 1);
    EXPECT_EQ(took + waited + late, 8);
    EXPECT_LT(late, 7) << "the machine was too busy for the consoles to meet";
    EXPECT_TRUE(runLeftovers(folder()).isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
}

}  // namespace
}  // namespace qmk
