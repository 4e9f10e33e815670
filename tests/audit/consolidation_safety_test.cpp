// The consolidation stores every record exactly once: files under several names or odd names, a
// writer appending at any moment, and a console killed at any point, completed by the next one.

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "fixtures/auditfolder.h"
#include "common/prefs_fixture.h"
#include "common/test_support.h"
#include "platform/error.h"
#include "recordcount.h"
#include "testchild.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <csignal>
#include <optional>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmk {
namespace {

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

// Runs this program's child test (below) with these variables; its wait status.
int runChild(const std::vector<QByteArray>& variables);

// Every point a run passes, in order.
const std::vector<ConsolidationPoint> kEveryPoint{
    ConsolidationPoint::Reading,   ConsolidationPoint::Claimed,   ConsolidationPoint::Writing,
    ConsolidationPoint::Written,   ConsolidationPoint::Journaled, ConsolidationPoint::Published,
    ConsolidationPoint::Retiring,  ConsolidationPoint::TailMoved, ConsolidationPoint::LetGo,
    ConsolidationPoint::LastLook,  ConsolidationPoint::Removed,   ConsolidationPoint::Completing};

class ConsolidationSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        hooks_.today = [] { return QDate(2026, 12, 1); };
        hooks_.threads = 2;
    }

    QString folder() const { return auditFolderIn(dir_.path()); }

    // Three audit files (or as many as asked for) and a consolidated one; `expected` holds what they hold.
    void writeFolder(int auditFiles = 3)
    {
        QDir(folder()).removeRecursively();
        fixtures::AuditFolderPlan plan;
        plan.records = 90;
        plan.auditFiles = auditFiles;
        plan.consolidatedFiles = 1;
        fixtures::writeAuditFolder(dir_.path(), plan);
        expected_ = recordsIn(folder());
    }

    // As the reader reads the folder, every record written shows exactly once.
    void expectRecordsOnce()
    {
        const Records after = recordsIn(folder());
        EXPECT_EQ(after.size(), expected_.size());
        for (const auto& [text, n] : expected_)
            if (after.count(text) == 0 || after.at(text) != n)
                ADD_FAILURE() << text.toStdString() << " held " << (after.count(text) ? after.at(text) : 0)
                              << " times, written " << n;
    }
    // And nothing of a run is left.
    void expectEveryRecordOnce()
    {
        expectRecordsOnce();
        EXPECT_TRUE(runLeftovers(folder()).isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
    }

    std::vector<AuditFolderEntry> auditFiles() const
    {
        std::vector<AuditFolderEntry> audit;
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            if (e.fileClass == AuditFileClass::Audit)
                audit.push_back(e);
        return audit;
    }

    QStringList claimed() const
    {
        return runLeftovers(folder()).filter(QStringLiteral(".claimed"));
    }

    // A console that runs over the folder and dies at a point; a writer appends to `appendTo` as the
    // kill test's child does (what it adds is counted in as that test counts it).
    void dieAt(ConsolidationPoint point, const QByteArray& appendTo = {})
    {
        std::vector<QByteArray> variables{"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                          "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(point))};
        if (!appendTo.isEmpty()) {
            variables.push_back("QMK_CONSOLIDATION_CHILD_APPEND=" + appendTo);
            if (point >= ConsolidationPoint::Writing) {
                ++expected_[record("late by name").toUtf8()];
                ++expected_[record("late held").toUtf8()];
            }
            ++expected_[record("dying by name").toUtf8()];
            if (point < ConsolidationPoint::Removed)
                ++expected_[record("dying held").toUtf8()];
        }
        const int status = runChild(variables);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
        // Whatever is done next is done after the crash: on a later tick of the file system's clock,
        // which tells a file made then from one the product made while the run was alive.
        QThread::msleep(25);
    }

    // Every name in the folder but the lock's, which a console takes over from a dead one, and the
    // temporary files it removes.
    QStringList names() const
    {
        QStringList all;
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            if (e.name != kConsolidationLockName && !isConsolidationTempName(e.rawName))
                all << e.name;
        return all;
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
    for (const ConsolidationPoint point : kEveryPoint) {
        SCOPED_TRACE(int(point));
        writeFolder();
        const std::vector<AuditFolderEntry> entries = listAuditFolder(folder()).entries;
        std::vector<AuditFolderEntry> audit;
        for (const AuditFolderEntry& e : entries)
            if (e.fileClass == AuditFileClass::Audit)
                audit.push_back(e);
        ASSERT_EQ(audit.size(), 3u);
        const int held = ::open(native(folder(), audit[1].rawName).constData(), O_WRONLY | O_APPEND);
        const int heldFirst = ::open(native(folder(), audit[0].rawName).constData(), O_WRONLY | O_APPEND);
        ASSERT_GE(held, 0);
        ASSERT_GE(heldFirst, 0);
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
        hooks_.reached = [&](ConsolidationPoint at) {
            // Something reaches the first source once it is read, so that its records move later.
            if (at == ConsolidationPoint::Writing)
                append(QString(), heldFirst);
            if (at != point || done)
                return;
            done = true;
            append(audit[0].path, -1);
            append(audit[2].path, -1);
            // Past the last look at the sources, bytes written through a descriptor opened before
            // the names went reach a file nobody can name any more: the window that remains.
            if (point != ConsolidationPoint::Removed && point != ConsolidationPoint::Completing)
                append(QString(), held);
        };
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
        ::close(held);
        ::close(heldFirst);
        EXPECT_TRUE(done);
        EXPECT_FALSE(outcome.written.isEmpty());
        expectEveryRecordOnce();
        // And a second run over what is left stores them once still.
        hooks_.reached = nullptr;
        consolidateAuditFolder(folder(), hooks_);
        expectEveryRecordOnce();
    }
}

// The product logs by name: a file it makes at a name a running compression claimed is its own, whatever
// its bytes. A change saved twice within a second makes such a file begin with the claimed file's first
// record (or first two), byte for byte; those records are kept as many times as they were written, and
// the run neither removes the file nor stops on it, at whatever point it appears.
TEST_F(ConsolidationSafety, WhatTheProductWritesByNameDuringARunIsKeptWhateverItsBytes)
{
    enum class Again { FirstRecord, FirstTwo, FirstAndMore };
    for (const ConsolidationPoint point : kEveryPoint) {
        if (point == ConsolidationPoint::Reading || point == ConsolidationPoint::TailMoved)
            continue;  // nothing is claimed yet; nothing reached the sources to move out
        for (const Again again : {Again::FirstRecord, Again::FirstTwo, Again::FirstAndMore}) {
            SCOPED_TRACE(QStringLiteral("at point %1, kind %2").arg(int(point)).arg(int(again)).toStdString());
            writeFolder();
            std::map<QByteArray, QList<QByteArray>> framesOf;  // each audit file's records, as stored
            for (const AuditFolderEntry& e : auditFiles()) {
                QFile f(QFile::decodeName(native(folder(), e.rawName)));
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                const QByteArray bytes = f.readAll();
                for (qint64 at = 0; at < bytes.size();) {
                    const qint64 n = kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData() + at);
                    framesOf[e.rawName] << bytes.mid(at, n);
                    at += n;
                }
            }
            int written = 0;
            hooks_.reached = [&](ConsolidationPoint at) {
                if (at != point)
                    return;
                for (const auto& [name, frames] : framesOf) {
                    struct stat st {};
                    if (::lstat(native(folder(), name).constData(), &st) == 0)
                        continue;  // not claimed (yet), or made again already
                    QStringList texts;
                    QByteArray bytes = frames[0];
                    if (again == Again::FirstTwo)
                        bytes += frames[1];
                    if (again == Again::FirstAndMore)
                        bytes += encodeAuditRecord(record("logged after " + QString::fromUtf8(name)));
                    const int fd = ::open(native(folder(), name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
                    ::close(fd);
                    ++written;
                    AuditFileReader reader;
                    QBuffer buffer(&bytes);
                    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
                    reader.start(buffer, 0);
                    AuditFileRecord r;
                    while (reader.next(r))
                        ++expected_[r.text.toByteArray()];
                }
                expectRecordsOnce();  // the lists, meanwhile: the product's files whole
            };
            const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
            hooks_.reached = nullptr;
            EXPECT_GT(written, 0);
            EXPECT_FALSE(outcome.written.isEmpty());
            EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join("\n").toStdString();
            expectEveryRecordOnce();  // as many times as each was written
            const ConsolidationOutcome next = consolidateAuditFolder(folder(), hooks_);
            EXPECT_TRUE(next.problems.isEmpty()) << next.problems.join("\n").toStdString();
            expectEveryRecordOnce();
            EXPECT_TRUE(auditFiles().empty());
        }
    }
}

// The same while the console dies later in the run: what the product made at the claimed names while
// the run was alive is its own, and the completion keeps it, by the reader or by the next run.
TEST_F(ConsolidationSafety, WhatTheProductWroteByNameBeforeARunDiedIsKept)
{
    for (const ConsolidationPoint point : {ConsolidationPoint::Written, ConsolidationPoint::Published,
                                           ConsolidationPoint::LetGo, ConsolidationPoint::Removed}) {
        for (const bool byReader : {true, false}) {
            SCOPED_TRACE(QStringLiteral("killed at %1, by the %2").arg(int(point)).arg(byReader ? "reader" : "next run").toStdString());
            writeFolder();
            std::vector<QByteArray> listed;
            for (const AuditFolderEntry& e : auditFiles())
                listed.push_back(e.rawName);
            const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                         "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(point)),
                                         "QMK_CONSOLIDATION_CHILD_LOGS_AGAIN=1"});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            // What it logged again, as written: a file of one record under each name claimed.
            int again = 0;
            for (const QByteArray& name : listed) {
                QFile f(QFile::decodeName(native(folder(), name)));
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                QByteArray bytes = f.readAll();
                QBuffer buffer(&bytes);
                ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
                AuditFileReader reader;
                reader.start(buffer, 0);
                for (AuditFileRecord r; reader.next(r);)
                    ++expected_[r.text.toByteArray()];
                ++again;
            }
            ASSERT_EQ(again, int(listed.size()));
            expectRecordsOnce();  // the lists, meanwhile
            const QStringList problems = byReader ? completeInterruptedConsolidation(folder()) : consolidateAuditFolder(folder(), hooks_).problems;
            EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
            expectRecordsOnce();
            EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
            expectEveryRecordOnce();
        }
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
    const auto point = ConsolidationPoint(qEnvironmentVariableIntValue("QMK_CONSOLIDATION_CHILD_KILL_AT"));
    const QByteArray late = qgetenv("QMK_CONSOLIDATION_CHILD_APPEND");
    // A writer that appends by name (open, append, close), and one that opened the same file before
    // the run and appends through its descriptor.
    const int held = late.isEmpty() ? -1 : ::open(native(folder, late).constData(), O_WRONLY | O_APPEND);
    const auto append = [&](const QString& what) {
        fixtures::appendAuditRecords(folder + "/" + QString::fromUtf8(late), {record(what + " by name")});
        const QByteArray bytes = encodeAuditRecord(record(what + " held"));
        if (::write(held, bytes.constData(), size_t(bytes.size())) != bytes.size())
            ::_exit(6);
    };
    // The product logging the same change again under each name the run claims, right away.
    const bool logsAgain = qEnvironmentVariableIsSet("QMK_CONSOLIDATION_CHILD_LOGS_AGAIN");
    std::map<QByteArray, QByteArray> firstRecordOf;
    if (logsAgain)
        for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
            if (e.fileClass == AuditFileClass::Audit) {
                QFile f(e.path);
                if (f.open(QIODevice::ReadOnly)) {
                    const QByteArray bytes = f.read(4096);
                    if (bytes.size() >= kAuditLengthBytes)
                        firstRecordOf[e.rawName] = bytes.left(kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData()));
                }
            }
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Claimed)
            for (const auto& [name, first] : firstRecordOf) {
                const int fd = ::open(native(folder, name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0 && ::write(fd, first.constData(), size_t(first.size())) != first.size())
                    ::_exit(7);
                if (fd >= 0)
                    ::close(fd);
            }
        if (at == ConsolidationPoint::Writing && held >= 0)
            append(QStringLiteral("late"));
        if (at == point) {
            if (held >= 0)
                append(QStringLiteral("dying"));
            ::kill(::getpid(), SIGKILL);
        }
    };
    consolidateAuditFolder(folder, hooks);
}

// Starts this program's child test with these variables added to the environment.
pid_t startChild(const std::vector<QByteArray>& variables)
{
    return startTestChild("ConsolidationChild.*", variables);
}

int waitChild(pid_t pid)
{
    return waitTestChild(pid);
}

// Runs the child test to its end; its wait status.
int runChild(const std::vector<QByteArray>& variables)
{
    return waitChild(startChild(variables));
}

TEST_F(ConsolidationSafety, AConsoleKilledAtAnyPointIsCompletedWithEveryRecordOnce)
{
    for (const ConsolidationPoint point : kEveryPoint) {
        for (const bool byReader : {true, false}) {
            SCOPED_TRACE(QStringLiteral("killed at %1, completed by the %2").arg(int(point)).arg(byReader ? "reader" : "next run").toStdString());
            writeFolder();
            AuditFolderEntry first;
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (first.name.isEmpty() && e.fileClass == AuditFileClass::Audit)
                    first = e;
            // What the child's writers add: by name, all of it; through the descriptor, what came
            // before the last look at the file (held open, it is the one loss that cannot be avoided).
            dieAt(point, first.rawName);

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

// Records of megabytes, first and last in a source, among others and in a consolidated file: a console
// killed at any point with them is completed, by the reader or by the next run, with every source merged
// and every record stored once.
TEST_F(ConsolidationSafety, LongRecordsAreMergedOnceAfterAKillAtAnyPoint)
{
    const QString longChange(1'500'000, u'x');  // about 2 MB stored
    for (const ConsolidationPoint point : kEveryPoint) {
        for (const bool byReader : {true, false}) {
            SCOPED_TRACE(QStringLiteral("killed at %1, completed by the %2").arg(int(point)).arg(byReader ? "reader" : "next run").toStdString());
            QDir(folder()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder()));
            writeRaw(folder(), "a.adb", {record(longChange + "a1"), record("a2"), record(longChange + "a3")});
            writeRaw(folder(), "b.adb", {record("b1"), record(longChange + "b2"), record("b3")});
            writeRaw(folder(), "2026-11-02 05.adbz", {record("c1"), record(longChange + "c2"), record("c3")});
            expected_ = recordsIn(folder());
            ASSERT_EQ(expected_.size(), 9u);
            dieAt(point, "a.adb");
            if (byReader) {
                EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
                expectEveryRecordOnce();
            }
            const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
            EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join(u'\n').toStdString();
            expectEveryRecordOnce();
            // Each long one stands in a consolidated file: no source was left in place for it.
            for (const AuditFolderEntry& e : auditFiles())
                readAuditFile(e.path, 0, [&](const AuditFileRecord& r) {
                    EXPECT_LT(r.text.size(), longChange.size()) << e.name.toStdString() << " still holds a long record";
                });
        }
    }
}

// A journal is completed only once its run is gone: never while the console that wrote it may still
// be at work (its lock is fresh and its process alive, or it is on another host).
TEST_F(ConsolidationSafety, AJournalIsLeftToALiveRunAndCompletedOnceItsRunIsGone)
{
    writeFolder();
    const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                 "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(ConsolidationPoint::LetGo))});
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
    // A writer that held the first source open before the run adds to it once it is merged.
    const int held = ::open(native(folder(), audit[0].rawName).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);

    test::DiskFull disk;
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing) {
            const QByteArray bytes = encodeAuditRecord(late);  // to be moved once the file is out
            ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
        }
        if (at == ConsolidationPoint::Retiring)
            disk.set(true);
        if (at == ConsolidationPoint::Completing)
            disk.set(false);
    };
    ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    ASSERT_EQ(outcome.sources.size(), 3u);
    EXPECT_FALSE(outcome.sources[0].deleted);
    EXPECT_TRUE(outcome.sources[1].deleted && outcome.sources[2].deleted);
    EXPECT_TRUE(outcome.problems.join(" ").contains(qt_error_string(EFBIG))) << outcome.problems.join("\n").toStdString();
    ::close(held);
    EXPECT_EQ(claimed().size(), 1);
    EXPECT_TRUE(QFile::exists(folder() + "/" + kConsolidationJournalName));
    // The lists read the record that could not be moved where it stands, and the rest of that file
    // where it was merged to.
    expectRecordsOnce();

    // Still no room when the next run tries again: the source stays, and is not merged again.
    const Records twice = recordsIn(folder());
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Reading)
            disk.set(false);
    };
    disk.set(true);
    outcome = consolidateAuditFolder(folder(), hooks_);
    disk.set(false);
    EXPECT_TRUE(outcome.written.isEmpty());
    EXPECT_EQ(claimed().size(), 1);
    EXPECT_EQ(recordsIn(folder()), twice);

    // With room again, the reader's completion moves its new record out and removes it.
    hooks_.reached = nullptr;
    EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
    EXPECT_TRUE(claimed().isEmpty());
    expectEveryRecordOnce();
}

// A file the system will not let go of (immutable, or another account's in a shared folder) is stored
// once across any number of runs: when it cannot even be renamed it is not merged; when it was merged
// and cannot be removed, no later run merges it again, and it goes once it can.
TEST_F(ConsolidationSafety, AFileThatCannotBeLetGoOfIsStoredOnceAcrossRuns)
{
    for (const bool renameRefused : {true, false}) {
        SCOPED_TRACE(renameRefused ? "cannot be renamed" : "cannot be removed once claimed");
        writeFolder();
        const AuditFolderEntry stuck = auditFiles().front();
        const QByteArray inode = "-" + QByteArray::number(stuck.inode) + ".claimed";
        bool refusing = true;
        hooks_.refused = [&](const QByteArray& name) {
            return refusing && (renameRefused ? name == stuck.rawName : name.endsWith(inode));
        };
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            refusing = run < 3;
            // Each day brings a new file, so that each run publishes and writes its journal.
            const QString added = record(QStringLiteral("day %1").arg(run));
            fixtures::appendAuditRecords(folder() + QStringLiteral("/day %1.adb").arg(run), {added});
            ++expected_[added.toUtf8()];
            const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
            EXPECT_FALSE(outcome.written.isEmpty());
            if (refusing) {
                EXPECT_TRUE(outcome.problems.join("\n").contains(qt_error_string(EPERM)))
                    << outcome.problems.join("\n").toStdString();
            }
            expectRecordsOnce();
        }
        expectEveryRecordOnce();
        hooks_.refused = nullptr;
    }
}

// A claim that could not be removed goes only once its records are found in the published file as it
// stands: one damaged since under the same identity and size keeps every claim, and stops the run.
TEST_F(ConsolidationSafety, AClaimGoesOnlyOnceItsRecordsStandInThePublishedFileAsItStands)
{
    writeFolder();
    hooks_.refused = [](const QByteArray& name) { return name.endsWith(".claimed"); };
    const ConsolidationOutcome first = consolidateAuditFolder(folder(), hooks_);
    hooks_.refused = nullptr;
    ASSERT_FALSE(first.written.isEmpty());
    ASSERT_EQ(claimed().size(), 3);
    // Its first record's length zeroed: the reader reads nothing of it, and its size stays.
    const QString published = folder() + "/" + first.written;
    const qint64 size = QFileInfo(published).size();
    {
        QFile f(published);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(QByteArray(kAuditLengthBytes, '\0')), kAuditLengthBytes);
    }
    ASSERT_EQ(QFileInfo(published).size(), size);
    // Every record still stands where a reader can read it: in a claim, or in the older compressed file.
    const auto everyRecordReadable = [&] {
        Records readable;
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries) {
            if (e.name == first.written || !(isClaimedAuditName(e.rawName) || e.fileClass == AuditFileClass::Consolidated))
                continue;
            const std::unique_ptr<QFile> file = openAuditChild(folder(), e.rawName);
            ASSERT_TRUE(file);
            AuditFileReader reader;
            reader.start(*file, 0);
            for (AuditFileRecord r; reader.next(r);)
                ++readable[r.text.toByteArray()];
        }
        EXPECT_EQ(readable, expected_);
    };
    for (const bool byReader : {false, true}) {
        SCOPED_TRACE(byReader ? "by the reader" : "by the next run");
        const QStringList problems = byReader ? completeInterruptedConsolidation(folder())
                                              : consolidateAuditFolder(folder(), hooks_).problems;
        EXPECT_TRUE(problems.join("\n").contains(first.written)) << problems.join("\n").toStdString();
        EXPECT_EQ(claimed().size(), 3);
        everyRecordReadable();
    }
}

// A stop on a journal or mark that cannot be used, whatever was named back beside it: the lists show
// each record once while it stands, and doing what it says (moving out the files it names) goes on
// with every record once.
TEST_F(ConsolidationSafety, AStopOnADamagedJournalOrMarkTellsAWayOutThatStoresNothingTwice)
{
    const QString journal = folder() + "/" + kConsolidationJournalName;
    const auto damage = [](const QString& path, bool zeroed) {
        const qint64 size = QFileInfo(path).size();
        ASSERT_TRUE(QFile::resize(path, zeroed ? 0 : size / 2));
        if (zeroed) {
            ASSERT_TRUE(QFile::resize(path, size));
        }
    };
    const auto mark = [&] { return folder() + "/" + runLeftovers(folder()).filter(QStringLiteral(".mark")).value(0); };
    // Every claim named back under the name it was listed under, as its mark tells it.
    const auto nameClaimsBack = [&] {
        const QStringList marks = runLeftovers(folder()).filter(QStringLiteral(".mark"));
        ASSERT_EQ(marks.size(), 1);
        const QByteArray runId = marks[0].toUtf8().sliced(kConsolidationTempPrefix.size()).chopped(kConsolidationMarkSuffix.size());
        const std::optional<JournalEntry> read = readRunMark(folder(), runId);
        ASSERT_TRUE(read);
        for (const MergedSource& s : read->sources) {
            // Never over a file that took the name meanwhile (mv -n).
            const QByteArray claim = native(folder(), s.claimedName);
            if (::link(claim.constData(), native(folder(), s.rawName).constData()) != 0) {
                ASSERT_EQ(::link(claim.constData(), native(folder(), "back " + s.rawName).constData()), 0);
            }
            ASSERT_EQ(::unlink(claim.constData()), 0);
        }
    };
    // The product logs to each file named back.
    const auto writeToNamedBack = [&] {
        int n = 0;
        for (const AuditFolderEntry& e : auditFiles())
            if (!e.name.startsWith(QLatin1String("Moved ")))
                fixtures::appendAuditRecords(e.path, {record(QStringLiteral("logged after it was named back %1").arg(++n))});
        for (int k = 1; k <= n; ++k)
            ++expected_[record(QStringLiteral("logged after it was named back %1").arg(k)).toUtf8()];
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        int auditFiles = 3;
        // A source empty when merged, whose later records were moved out before the run died.
        bool mergedEmpty = false;
        // Records that reached the first source after its merge, moved out before the run died.
        bool tailMoved = false;
    };
    const std::vector<Case> cases{
        {"the claims named back and written to, the journal removed and the mark zeroed",
         [&] { nameClaimsBack(); writeToNamedBack(); ASSERT_TRUE(QFile::remove(journal)); damage(mark(), true); }},
        {"the claims named back and written to, the journal zeroed",
         [&] { nameClaimsBack(); writeToNamedBack(); damage(journal, true); }},
        {"the claims named back after a tail moved out, the journal zeroed and the mark cut to nothing",
         [&] { nameClaimsBack(); damage(journal, true); ASSERT_TRUE(QFile::resize(mark(), 0)); }, 3, false, true},
        {"an audit name linked to a compressed file, the journal zeroed",
         [&] {
             for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                 if (e.fileClass == AuditFileClass::Consolidated) {
                     ASSERT_EQ(::link(QFile::encodeName(e.path).constData(), QFile::encodeName(folder() + "/0 linked.adb").constData()), 0);
                     break;
                 }
             damage(journal, true);
         }},
        {"the claims named back, the journal removed and the mark zeroed",
         [&] { nameClaimsBack(); ASSERT_TRUE(QFile::remove(journal)); damage(mark(), true); }},
        {"more claims named back than a message names at once, the journal removed and the mark zeroed",
         [&] { nameClaimsBack(); ASSERT_TRUE(QFile::remove(journal)); damage(mark(), true); }, 8},
        {"the claims named back after a tail moved out of a source merged empty, the journal removed and the mark zeroed",
         [&] { nameClaimsBack(); ASSERT_TRUE(QFile::remove(journal)); damage(mark(), true); }, 3, true},
        {"the claims named back, the journal removed and the mark cut to half",
         [&] { nameClaimsBack(); ASSERT_TRUE(QFile::remove(journal)); damage(mark(), false); }},
        {"the claims named back and the journal zeroed", [&] { nameClaimsBack(); damage(journal, true); }},
        {"the claims named back and the journal cut to half", [&] { nameClaimsBack(); damage(journal, false); }},
        {"the claims named back and the journal and the mark zeroed",
         [&] { nameClaimsBack(); damage(journal, true); damage(mark(), true); }},
        {"the claims left as they are and the journal and the mark zeroed", [&] { damage(journal, true); damage(mark(), true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFolder(c.auditFiles);
        if (c.mergedEmpty) {
            writeRaw(folder(), "Audit 000 empty.adb", {});
            dieAt(ConsolidationPoint::LetGo, "Audit 000 empty.adb");
        } else if (c.tailMoved) {
            dieAt(ConsolidationPoint::LetGo, auditFiles().front().rawName);
        } else {
            dieAt(ConsolidationPoint::Published);
        }
        c.change();
        expectRecordsOnce();
        // Whatever the way out says of them, every audit file that begins with a record a compressed
        // file holds is told of.
        const auto toldOfEveryStoredFile = [&](const QString& told) {
            std::set<QByteArray> compressed;
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (e.fileClass == AuditFileClass::Consolidated) {
                    const std::unique_ptr<QFile> file = openAuditChild(folder(), e.rawName);
                    AuditFileReader reader;
                    reader.start(*file, 0);
                    for (AuditFileRecord r; reader.next(r);)
                        compressed.insert(r.text.toByteArray());
                }
            int stored = 0, named = 0;
            const std::vector<AuditFolderEntry> entries = listAuditFolder(folder()).entries;
            for (const AuditFolderEntry& e : entries) {
                // Claims are settled by their records; a further name of a compressed file holds its records.
                if (!e.isFirstAuditName() || e.fileClass != AuditFileClass::Audit || isClaimedAuditName(e.rawName) ||
                    std::any_of(entries.begin(), entries.end(), [&](const AuditFolderEntry& c) {
                        return c.fileClass == AuditFileClass::Consolidated && c.device == e.device && c.inode == e.inode;
                    }))
                    continue;
                const std::unique_ptr<QFile> file = openAuditChild(folder(), e.rawName);
                AuditFileReader reader;
                reader.start(*file, 0);
                AuditFileRecord r;
                if (reader.next(r) && compressed.count(r.text.toByteArray())) {
                    ++stored;
                    named += told.contains("\"" + e.name + "\"") ? 1 : 0;
                }
            }
            EXPECT_FALSE(told.contains("no audit file holds")) << told.toStdString();
            EXPECT_GE(named, std::min(stored, 5)) << told.toStdString();
        };
        const QString outside = dir_.path() + "/kept for the administrator";
        QDir(outside).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outside));
        int stops = 0;
        for (QStringList problems = consolidateAuditFolder(folder(), hooks_).problems; !problems.isEmpty();
             problems = consolidateAuditFolder(folder(), hooks_).problems) {
            ASSERT_LT(++stops, 4) << problems.join("\n").toStdString();
            const QString told = problems.join("\n");
            ASSERT_TRUE(told.contains("cannot be used") && told.contains("To go on")) << told.toStdString();
            expectRecordsOnce();  // the lists while the stop stands
            toldOfEveryStoredFile(told);
            // What it names is done as the administrator is told: the files it says to move out are moved
            // out of the folder, those it says to rename renamed; the damaged file last.
            int done = 0;
            const QRegularExpression moveOut(QStringLiteral("(?:First|Also) move (.+?) out of the audit folder")),
                renameTo(QStringLiteral("\"([^\"]*)\" to \"([^\"]*)\"")),
                damagedOut(QStringLiteral("(?:To go on, move|Then move) \"([^\"]*)\" out of the audit folder"));
            for (auto it = moveOut.globalMatch(told); it.hasNext();) {
                const QString list = it.next().captured(1);
                for (auto name = QRegularExpression(QStringLiteral("\"([^\"]*)\"")).globalMatch(list); name.hasNext();) {
                    const QString n = name.next().captured(1);
                    ASSERT_TRUE(QFile::rename(folder() + "/" + n, outside + "/" + n)) << n.toStdString();
                    ++done;
                }
            }
            for (auto it = renameTo.globalMatch(told); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                ASSERT_TRUE(QFile::rename(folder() + "/" + m.captured(1), folder() + "/" + m.captured(2))) << m.captured(1).toStdString();
                ++done;
            }
            for (auto it = damagedOut.globalMatch(told); it.hasNext();) {
                const QString path = it.next().captured(1);
                ASSERT_TRUE(QFile::rename(path, outside + "/" + QFileInfo(path).fileName())) << path.toStdString();
                ++done;
            }
            ASSERT_GT(done, 0) << told.toStdString();
        }
        // Every record stands in the folder once: what went out of it was stored in it already.
        expectRecordsOnce();
        Records kept;
        for (const QString& name : QDir(outside).entryList(QDir::Files | QDir::Hidden)) {
            QFile file(outside + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            AuditFileReader reader;
            reader.start(file, 0);
            for (AuditFileRecord r; reader.next(r);)
                ++kept[r.text.toByteArray()];
        }
        const Records after = recordsIn(folder());
        for (const auto& [text, n] : expected_) {
            const int held = after.count(text) ? after.at(text) : 0;
            EXPECT_TRUE(held == n || (held < n && kept.count(text))) << text.toStdString() << " held " << held << " times, written " << n;
        }
        for (const auto& [text, n] : after)
            EXPECT_TRUE(expected_.count(text)) << text.toStdString();
        EXPECT_TRUE(runLeftovers(folder()).isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
    }
}

// A record a writer is still in the middle of when the run ends is never cut in two: the file waits,
// claimed, and says so, until a later run finds the record whole.
TEST_F(ConsolidationSafety, ARecordStillBeingWrittenIsNeverCutInTwo)
{
    writeFolder();
    const AuditFolderEntry first = auditFiles().front();
    const int held = ::open(native(folder(), first.rawName).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    const QByteArray whole = encodeAuditRecord(record("whole"));
    const QByteArray half = encodeAuditRecord(record("half"));
    const auto write = [&](QByteArrayView bytes) {
        ASSERT_EQ(::write(held, bytes.data(), size_t(bytes.size())), bytes.size());
    };
    hooks_.tailWaitMs = 20;
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing) {
            write(whole);
            write(QByteArrayView(half).first(half.size() / 2));
        }
    };
    ++expected_[record("whole").toUtf8()];
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.problems.join("\n").contains(first.name + "\" waits")) << outcome.problems.join("\n").toStdString();
    EXPECT_EQ(claimed().size(), 1);
    expectRecordsOnce();

    write(QByteArrayView(half).sliced(half.size() / 2));
    ::close(held);
    ++expected_[record("half").toUtf8()];
    hooks_.reached = nullptr;
    consolidateAuditFolder(folder(), hooks_);
    expectEveryRecordOnce();
    // No file reads as damaged or as still being written.
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries) {
        if (!e.isFirstAuditName())
            continue;
        const std::unique_ptr<QFile> file = openAuditChild(folder(), e.rawName);
        ASSERT_TRUE(file);
        AuditFileReader reader;
        reader.start(*file);
        AuditFileRecord r;
        while (reader.next(r)) {
        }
        EXPECT_EQ(reader.result().state, AuditFileState::Whole) << e.name.toStdString();
    }
}

// While a source waits for a record still being written, the tail moved from it before is merged and
// removed by later runs like any audit file: it is never moved out of the source a second time.
TEST_F(ConsolidationSafety, ATailMovedFromAWaitingSourceIsNeverMovedAgain)
{
    writeFolder();
    const AuditFolderEntry first = auditFiles().front();
    const int held = ::open(native(folder(), first.rawName).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    const QByteArray half = encodeAuditRecord(record("half"));
    hooks_.tailWaitMs = 20;
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at != ConsolidationPoint::Writing)
            return;
        const QByteArray bytes = encodeAuditRecord(record("moved")) + half.first(half.size() / 2);
        ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
    };
    ++expected_[record("moved").toUtf8()];
    consolidateAuditFolder(folder(), hooks_);
    hooks_.reached = nullptr;
    for (int run = 0; run < 3; ++run) {
        consolidateAuditFolder(folder(), hooks_);
        expectRecordsOnce();
    }
    ASSERT_EQ(::write(held, half.constData() + half.size() / 2, size_t(half.size() - half.size() / 2)),
              half.size() - half.size() / 2);
    ::close(held);
    ++expected_[record("half").toUtf8()];
    consolidateAuditFolder(folder(), hooks_);
    expectEveryRecordOnce();
}

// The journal a run writes can be read by every console that can merge the audit files.
TEST_F(ConsolidationSafety, TheJournalHasTheAuditFilesPermissions)
{
    writeFolder();
    for (const AuditFolderEntry& e : auditFiles())
        ASSERT_EQ(::chmod(native(folder(), e.rawName).constData(), 0664), 0);
    const mode_t mask = ::umask(022);
    const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                 "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(ConsolidationPoint::Journaled))});
    ::umask(mask);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder() + "/" + kConsolidationJournalName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
    expectEveryRecordOnce();
}

// A journal that cannot be read or checked is never removed and stops every consolidation while it
// stands, with the system's reason and its name; once it reads again, its run is completed.
TEST_F(ConsolidationSafety, AJournalThatCannotBeUsedStopsEveryRunAndIsKept)
{
    struct Case {
        const char* what;
        QString reason;
        std::function<void(const QString& path, const QByteArray& journal)> damage;
    };
    const auto put = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    std::vector<Case> cases{
        {"garbage", "damaged", [&](const QString& p, const QByteArray&) { put(p, "no journal at all\n"); }},
        {"cut short", "damaged", [&](const QString& p, const QByteArray& j) { put(p, j.left(j.size() / 2)); }},
        {"a changed byte", "checksum",
         [&](const QString& p, const QByteArray& j) {
             QByteArray b = j;
             b[b.indexOf("\nsource ") + 12] ^= 1;
             put(p, b);
         }},
        {"empty", "empty", [&](const QString& p, const QByteArray&) { put(p, {}); }},
        {"over the size limit", "larger",
         [&](const QString& p, const QByteArray& j) {
             put(p, j);
             ASSERT_TRUE(QFile::resize(p, kConsolidationJournalMaxBytes + 1));
         }},
        {"another version", "another format version",
         [&](const QString& p, const QByteArray& j) { put(p, QByteArray(j).replace("journal 2\n", "journal 3\n")); }},
        {"a directory", qt_error_string(EISDIR),
         [&](const QString& p, const QByteArray&) {
             QFile::remove(p);
             ASSERT_TRUE(QDir().mkdir(p));
         }},
    };
    if (::geteuid() != 0)  // the superuser reads any file
        cases.push_back({"unreadable", qt_error_string(EACCES), [&](const QString& p, const QByteArray&) {
                             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0), 0);
                         }});
    const QString journal = folder() + "/" + kConsolidationJournalName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFolder();
        const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                     "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(ConsolidationPoint::Published))});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        f.close();
        c.damage(journal, saved);
        // What the folder holds but the dead run's lock, which the next run takes over.
        const auto names = [&] {
            QStringList all;
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (e.name != kConsolidationLockName)
                    all << e.name;
            return all.join(", ").toStdString();
        };
        const std::string before = names();

        const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
        EXPECT_TRUE(outcome.written.isEmpty());
        EXPECT_TRUE(outcome.date.isEmpty());
        ASSERT_EQ(outcome.problems.size(), 1) << outcome.problems.join("\n").toStdString();
        EXPECT_TRUE(outcome.problems[0].contains(journal) && outcome.problems[0].contains(c.reason))
            << outcome.problems[0].toStdString();
        EXPECT_EQ(completeInterruptedConsolidation(folder()), outcome.problems);
        EXPECT_EQ(names(), before);  // nothing merged, moved or removed, the journal kept
        expectRecordsOnce();         // and the lists, which go by the run's mark, show each record once

        // Mended, the journal completes its run.
        ::chmod(QFile::encodeName(journal).constData(), 0644);
        QDir().rmdir(journal);
        put(journal, saved);
        EXPECT_FALSE(consolidateAuditFolder(folder(), hooks_).lockedByOther);
        expectEveryRecordOnce();
    }
}

// An entry whose merged extent does not check against its file is trusted for nothing: that file
// keeps every byte, even when the entry says it held no record.
TEST_F(ConsolidationSafety, AnEntryThatDoesNotCheckRemovesNothing)
{
    writeFolder();
    const int status = runChild({"QMK_CONSOLIDATION_CHILD_FOLDER=" + QFile::encodeName(folder()),
                                 "QMK_CONSOLIDATION_CHILD_KILL_AT=" + QByteArray::number(int(ConsolidationPoint::Published))});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    JournalRead read = readConsolidationJournal(folder());
    ASSERT_EQ(read.state, JournalRead::State::Read);
    ASSERT_EQ(read.journal.entries.size(), 1u);
    MergedSource& lying = read.journal.entries[0].sources[0];
    lying.records = 0;  // the merged length stays
    writeConsolidationJournal(folder(), read.journal, 0644);

    const QStringList problems = completeInterruptedConsolidation(folder());
    EXPECT_TRUE(problems.join("\n").contains(QString::fromUtf8(lying.claimedName))) << problems.join("\n").toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(native(folder(), lying.claimedName).constData(), &st), 0);
    EXPECT_EQ(st.st_size, lying.mergedLength);
    // Every record is still there; those of that file in two places.
    const Records after = recordsIn(folder());
    for (const auto& [text, n] : expected_)
        EXPECT_GE(after.count(text) ? after.at(text) : 0, n) << text.toStdString();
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

// A journal is completed only for files that are what it says by name, size and records; a copy of
// the folder (every identity new) is completed as the journal says. Anything else stops every run
// before it merges, moves or removes a thing, and the lists still show each record once.
TEST_F(ConsolidationSafety, AJournalThatDoesNotMatchTheFolderCompletesOnceOrStopsMergingNothing)
{
    const auto journal = [&] { return folder() + "/" + kConsolidationJournalName; };
    const auto edit = [&](const std::function<void(JournalEntry&)>& change) {
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        change(read.journal.entries.at(0));
        writeConsolidationJournal(folder(), read.journal, 0644);
    };
    const auto claimedFile = [&] { return folder() + "/" + claimed().value(0); };
    const auto removeJournalAndMark = [&] {
        ASSERT_TRUE(QFile::remove(journal()));
        for (const QString& name : runLeftovers(folder()).filter(QStringLiteral(".mark")))
            ASSERT_TRUE(QFile::remove(folder() + "/" + name));
    };
    // As an administrator names each back: under the name the journal says it was listed under, or,
    // where that is taken, another audit name.
    const auto nameClaimsBack = [&] {
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        for (const MergedSource& s : read.journal.entries.at(0).sources) {
            const QByteArray claim = native(folder(), s.claimedName);
            if (!auditChildExists(folder(), s.claimedName))
                continue;
            // Never over a file that took the name meanwhile (mv -n).
            if (::link(claim.constData(), native(folder(), s.rawName).constData()) != 0) {
                ASSERT_EQ(::link(claim.constData(), native(folder(), "back " + s.rawName).constData()), 0);
            }
            ASSERT_EQ(::unlink(claim.constData()), 0);
        }
    };
    // The journal removed and the run's mark kept; then the claims the mark names named back, every
    // `every`-th of them (1: all, 2: half), under the names they were listed under, other audit names,
    // or each under the name the next one was listed under.
    enum class BackAs { Listed, Other, NextOnes };
    const auto journalGoneClaimsBack = [&](int every, BackAs as) {
        ASSERT_TRUE(QFile::remove(journal()));
        const QStringList marks = runLeftovers(folder()).filter(QStringLiteral(".mark"));
        ASSERT_EQ(marks.size(), 1);
        const QByteArray runId = marks[0].toUtf8().sliced(kConsolidationTempPrefix.size()).chopped(kConsolidationMarkSuffix.size());
        const std::optional<JournalEntry> mark = readRunMark(folder(), runId);
        ASSERT_TRUE(mark);
        const std::vector<MergedSource>& sources = mark->sources;
        for (size_t k = 0; k < sources.size(); ++k) {
            const MergedSource& s = sources[k];
            if (k % size_t(every) != 0 || !auditChildExists(folder(), s.claimedName))
                continue;
            const QByteArray to = as == BackAs::Other      ? "restored-" + QByteArray::number(k + 1) + ".adb"
                                  : as == BackAs::NextOnes ? sources[(k + 1) % sources.size()].rawName
                                                           : s.rawName;
            // Never over a file that took the name meanwhile (mv -n).
            const QByteArray claim = native(folder(), s.claimedName);
            if (::link(claim.constData(), native(folder(), to).constData()) != 0) {
                ASSERT_EQ(::link(claim.constData(), native(folder(), "back " + to).constData()), 0);
            }
            ASSERT_EQ(::unlink(claim.constData()), 0);
        }
    };
    // A source empty when it was merged comes first, and what a writer adds to it once it is merged is
    // moved out as a tail of its own.
    const auto emptySourceFirst = [&] {
        writeRaw(folder(), "Audit 000 empty.adb", {});
        return QByteArray("Audit 000 empty.adb");
    };
    // The run's mark as the next console finds it: its name and what it names.
    const auto markOfRun = [&] {
        const QStringList marks = runLeftovers(folder()).filter(QStringLiteral(".mark"));
        EXPECT_EQ(marks.size(), 1);
        const QByteArray runId = marks.value(0).toUtf8().sliced(kConsolidationTempPrefix.size()).chopped(kConsolidationMarkSuffix.size());
        return std::pair{folder() + "/" + marks.value(0), readRunMark(folder(), runId).value_or(JournalEntry())};
    };
    // The journal removed, the claims named back under their listed names and the mark damaged after.
    const auto markDamaged = [&](bool zeroed) {
        journalGoneClaimsBack(1, BackAs::Listed);
        const QString mark = markOfRun().first;
        const qint64 size = QFileInfo(mark).size();
        ASSERT_TRUE(QFile::resize(mark, zeroed ? 0 : size / 2));
        if (zeroed) {
            ASSERT_TRUE(QFile::resize(mark, size));
        }
    };
    // The first claim of the journal named back under its listed name, then cut to `keep` of its records
    // (a torn record after them with `torn`), or, removed, put back as an older copy of those records.
    const auto namedBackShorter = [&](int keep, bool torn, bool olderCopy) {
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        const MergedSource& s = read.journal.entries.at(0).sources.at(0);
        const QByteArray claim = native(folder(), s.claimedName), listed = native(folder(), s.rawName);
        QFile f(QFile::decodeName(claim));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        qint64 at = 0;
        for (int k = 0; k < keep; ++k)
            at += kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData() + at);
        ASSERT_LT(at, s.mergedLength);
        const QByteArray kept = bytes.left(at + (torn ? kAuditLengthBytes + 3 : 0));
        if (olderCopy) {
            ASSERT_EQ(::unlink(claim.constData()), 0);
            QFile copy(QFile::decodeName(listed));
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            ASSERT_EQ(copy.write(kept), kept.size());
        } else {
            ASSERT_EQ(::rename(claim.constData(), listed.constData()), 0);
            ASSERT_TRUE(QFile::resize(QFile::decodeName(listed), kept.size()));
        }
    };
    // Every claim named back by a copy under its listed name (a new identity), the claim removed.
    const auto claimsCopiedBack = [&] {
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        for (const MergedSource& s : read.journal.entries.at(0).sources) {
            if (!auditChildExists(folder(), s.claimedName))
                continue;
            const QString from = QFile::decodeName(native(folder(), s.claimedName));
            if (!QFile::copy(from, QFile::decodeName(native(folder(), s.rawName)))) {
                ASSERT_TRUE(QFile::copy(from, QFile::decodeName(native(folder(), "back " + s.rawName))));
            }
            ASSERT_EQ(::unlink(native(folder(), s.claimedName).constData()), 0);
        }
    };
    // Two sources of equal sizes, so that each one's merged extent is as long as the other's.
    const auto twinSources = [&] {
        writeRaw(folder(), "Audit 000 twin a.adb", {record("twin a 1"), record("twin a 2"), record("twin a 3")});
        writeRaw(folder(), "Audit 000 twin b.adb", {record("twin b 1"), record("twin b 2"), record("twin b 3")});
        for (const char* what : {"twin a 1", "twin a 2", "twin a 3", "twin b 1", "twin b 2", "twin b 3"})
            ++expected_[record(what).toUtf8()];
        return QByteArray();
    };
    // The journal removed and the folder copied so that the copy of one twin took the other's old identity:
    // the first twin's file is written over with the second one's records and named as the second one
    // was listed, and the first one's records go to a new file under its own name.
    const auto twinsCopiedOverEachOther = [&] {
        ASSERT_TRUE(QFile::remove(journal()));
        const JournalEntry mark = markOfRun().second;
        QByteArray claimOf[2];
        for (const MergedSource& s : mark.sources)
            for (int k = 0; k < 2; ++k)
                if (s.rawName == QByteArray("Audit 000 twin ") + char('a' + k) + ".adb")
                    claimOf[k] = native(folder(), s.claimedName);
        ASSERT_FALSE(claimOf[0].isEmpty() || claimOf[1].isEmpty());
        QByteArray bytes[2];
        for (int k = 0; k < 2; ++k) {
            QFile f(QFile::decodeName(claimOf[k]));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            bytes[k] = f.readAll();
        }
        ASSERT_EQ(bytes[0].size(), bytes[1].size());
        {
            QFile over(QFile::decodeName(claimOf[0]));
            ASSERT_TRUE(over.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(over.write(bytes[1]), bytes[1].size());
        }
        ASSERT_EQ(::rename(claimOf[0].constData(), native(folder(), "Audit 000 twin b.adb").constData()), 0);
        QFile fresh(folder() + "/Audit 000 twin a.adb");
        ASSERT_TRUE(fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        ASSERT_EQ(fresh.write(bytes[0]), bytes[0].size());
        fresh.close();
        ASSERT_EQ(::unlink(claimOf[1].constData()), 0);
    };
    struct Case {
        const char* what;
        ConsolidationPoint killedAt;
        std::function<void()> change;
        const char* stopsOn;  // empty: completed; else what the stop names
        std::function<QByteArray()> before = nullptr;  // makes the file the child's writers append to
    };
    const std::vector<Case> cases{
        {"the folder copied, removed and the copy named back", ConsolidationPoint::Published,
         [&] {
             ASSERT_EQ(std::system(("cp -a '" + folder() + "' '" + folder() + ".copy'").toUtf8().constData()), 0);
             ASSERT_TRUE(QDir(folder()).removeRecursively());
             ASSERT_TRUE(QDir().rename(folder() + ".copy", folder()));
         },
         ""},
        {"the identities in the journal others", ConsolidationPoint::Published,
         [&] {
             edit([](JournalEntry& e) {
                 e.fileInode += 1;
                 for (MergedSource& s : e.sources)
                     s.inode += 7;
             });
         },
         ""},
        {"a claim cut short", ConsolidationPoint::Published,
         [&] { ASSERT_TRUE(QFile::resize(claimedFile(), QFileInfo(claimedFile()).size() - 1)); }, ".claimed"},
        {"a claim grown by bytes that are no record", ConsolidationPoint::Published,
         [&] { edit([](JournalEntry& e) { e.sources.at(0).mergedLength -= 1; }); }, ".claimed"},
        {"the published file larger", ConsolidationPoint::Published,
         [&] { edit([](JournalEntry& e) { e.fileSize -= 1; }); }, ".adbz"},
        {"the published file's records others", ConsolidationPoint::Published,
         [&] { edit([](JournalEntry& e) { e.recordSum += 1; }); }, ".adbz"},
        // Nothing a run wrote tells of its claims: their records do.
        {"the journal removed, the claims and the published file there", ConsolidationPoint::Published,
         [&] { ASSERT_TRUE(QFile::remove(journal())); }, ""},
        {"the journal removed, the claims there but no published file", ConsolidationPoint::Journaled,
         [&] { ASSERT_TRUE(QFile::remove(journal())); }, ""},
        {"the journal and the mark removed, the published file there", ConsolidationPoint::Published, removeJournalAndMark, ""},
        {"the journal and the mark removed while tails were moved", ConsolidationPoint::LetGo, removeJournalAndMark, ""},
        {"the journal and the mark removed, no published file", ConsolidationPoint::Journaled, removeJournalAndMark, ""},
        {"the journal and the mark removed, a claim gone already", ConsolidationPoint::Removed, removeJournalAndMark, ""},
        {"the claims named back as the audit files they were", ConsolidationPoint::Published, nameClaimsBack, ""},
        {"the claims named back while tails were moved", ConsolidationPoint::LetGo, nameClaimsBack, ""},
        {"the claims named back, no published file", ConsolidationPoint::Journaled, nameClaimsBack, ""},
        {"the folder copied and the claims named back", ConsolidationPoint::Published,
         [&] {
             ASSERT_EQ(std::system(("cp -a '" + folder() + "' '" + folder() + ".copy'").toUtf8().constData()), 0);
             ASSERT_TRUE(QDir(folder()).removeRecursively());
             ASSERT_TRUE(QDir().rename(folder() + ".copy", folder()));
             nameClaimsBack();
         },
         ""},
        {"the journal removed, the mark kept, the claims named back", ConsolidationPoint::Published,
         [&] { journalGoneClaimsBack(1, BackAs::Listed); }, ""},
        {"the journal removed, the mark kept, half of the claims named back", ConsolidationPoint::Published,
         [&] { journalGoneClaimsBack(2, BackAs::Listed); }, ""},
        {"the journal removed, the mark kept, the claims named back under other names", ConsolidationPoint::Published,
         [&] { journalGoneClaimsBack(1, BackAs::Other); }, ""},
        {"the journal removed, the mark kept, each claim named back as the next one was listed", ConsolidationPoint::Published,
         [&] { journalGoneClaimsBack(1, BackAs::NextOnes); }, ""},
        {"the journal removed, the mark kept, killed among the removals and the rest named back", ConsolidationPoint::Removed,
         [&] { journalGoneClaimsBack(1, BackAs::Listed); }, ""},
        {"the journal removed, the mark kept, a tail moved out of a source merged empty", ConsolidationPoint::LetGo,
         [&] { ASSERT_TRUE(QFile::remove(journal())); }, "", emptySourceFirst},
        {"the journal and the mark removed, a tail moved out of a source merged empty", ConsolidationPoint::LetGo,
         removeJournalAndMark, "", emptySourceFirst},
        {"the journal removed, the mark kept, the claims named back after a tail moved out of a source merged empty",
         ConsolidationPoint::LetGo, [&] { journalGoneClaimsBack(1, BackAs::Listed); }, "", emptySourceFirst},
        {"the journal removed, the mark kept, the claims named back, one of them cut short", ConsolidationPoint::Published,
         [&] {
             journalGoneClaimsBack(1, BackAs::Listed);
             // Found by its name: the lists no longer take it for an audit file.
             const QString first = folder() + "/" + names().filter(QRegularExpression(QStringLiteral("^Audit .*\\.adb$"))).value(0);
             ASSERT_TRUE(QFile::resize(first, QFileInfo(first).size() - 1));
         },
         ""},
        {"the journal removed, the mark kept, the claims named back, the published file altered in place",
         ConsolidationPoint::Published,
         [&] {
             const JournalEntry mark = markOfRun().second;
             journalGoneClaimsBack(1, BackAs::Listed);
             // One byte of its last record: the same size and identity, another record. (The file named
             // back still holds the record as it was: the lists show both.)
             const std::unique_ptr<QFile> file = openAuditChild(folder(), mark.fileName);
             const QByteArray bytes = file->readAll();
             qint64 last = 0;
             for (qint64 at = 0; at < bytes.size(); at += kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData() + at))
                 last = at;
             QByteArray altered = bytes;
             altered[last + kAuditLengthBytes + 2] = altered[last + kAuditLengthBytes + 2] == 'A' ? 'B' : 'A';
             const int fd = ::open(native(folder(), mark.fileName).constData(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, altered.constData() + last, size_t(altered.size() - last), last), altered.size() - last);
             ::close(fd);
             QBuffer record(&altered);
             ASSERT_TRUE(record.open(QIODevice::ReadOnly));
             AuditFileReader reader;
             reader.start(record, last);
             AuditFileRecord r;
             ASSERT_TRUE(reader.next(r));
             ++expected_[r.text.toByteArray()];
         },
         "is not what the mark"},
        {"the journal removed, the claims named back, the mark zeroed", ConsolidationPoint::Published,
         [&] { markDamaged(true); }, "cannot be used"},
        {"the journal removed, the claims named back, the mark cut to half", ConsolidationPoint::Published,
         [&] { markDamaged(false); }, "cannot be used"},
        {"a claim named back cut short by whole records", ConsolidationPoint::Published,
         [&] { namedBackShorter(1, false, false); }, ""},
        {"a claim named back cut short within a record", ConsolidationPoint::Published,
         [&] { namedBackShorter(2, true, false); }, ""},
        {"a claim removed and an older copy of it put back", ConsolidationPoint::Published,
         [&] { namedBackShorter(1, false, true); }, ""},
        {"the claims named back after a tail moved out of a source merged empty", ConsolidationPoint::LetGo, nameClaimsBack,
         "", emptySourceFirst},
        {"the claims copied back after a tail moved out of a source merged empty", ConsolidationPoint::LetGo,
         claimsCopiedBack, "", emptySourceFirst},
        {"the journal removed, the mark kept, a copy gave one source's old identity to another", ConsolidationPoint::Published,
         twinsCopiedOverEachOther, "", twinSources},
        {"a late claim that no run accounts for", ConsolidationPoint::Published,
         [&] {
             writeRaw(folder(), "late.adb", {record("claimed late")});
             ++expected_[record("claimed late").toUtf8()];
             struct stat st {};
             ASSERT_EQ(::lstat(native(folder(), "late.adb").constData(), &st), 0);
             ASSERT_EQ(::rename(native(folder(), "late.adb").constData(),
                                native(folder(), claimedAuditName("5ca1ab1e", st.st_ino)).constData()),
                       0);
         },
         ""},
        {"the journal and the mark removed, a record found after the merge stored too", ConsolidationPoint::Published,
         [&] {
             removeJournalAndMark();
             const QByteArray claim = QFile::encodeName(claimed().value(0));
             const QByteArray bytes = encodeAuditRecord(record("stored twice already"));
             const int fd = ::open(native(folder(), claim).constData(), O_WRONLY | O_APPEND);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
             ::close(fd);
             writeRaw(folder(), "2026-11-30 01.adbz", {record("stored twice already")});
             expected_[record("stored twice already").toUtf8()] += 2;
         },
         "cannot be told apart"},
    };
    for (const Case& c : cases) {
        for (const bool byReader : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byReader ? ", by the reader" : ", by the next run"));
            writeFolder();
            dieAt(c.killedAt, c.before ? c.before() : QByteArray());
            const QStringList claims = claimed();
            ASSERT_FALSE(claims.isEmpty());
            c.change();
            expectRecordsOnce();  // as the lists show the folder
            if (!*c.stopsOn) {
                if (byReader)
                    EXPECT_TRUE(completeInterruptedConsolidation(folder()).isEmpty());
                else
                    EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
                expectEveryRecordOnce();
                continue;
            }
            const QStringList before = names();
            const QStringList problems =
                byReader ? completeInterruptedConsolidation(folder()) : consolidateAuditFolder(folder(), hooks_).problems;
            ASSERT_FALSE(problems.isEmpty());
            EXPECT_TRUE(problems.join("\n").contains(c.stopsOn)) << problems.join("\n").toStdString();
            EXPECT_EQ(names(), before);
            expectRecordsOnce();
            if (!byReader) {
                const ConsolidationOutcome again = consolidateAuditFolder(folder(), hooks_);
                EXPECT_TRUE(again.written.isEmpty() && again.date.isEmpty());
                EXPECT_EQ(names(), before);
            }
        }
    }
}

// After a crash, an administrator who misses an audit file puts it back from a backup (whole, or as it
// was an hour before), beside its claim, a hidden file, or where the claim went already; the product
// may then log to it by name. What of it stands where its source's records are stored counts as stored;
// what follows is kept, once: nothing is merged a second time, nothing written to it is lost. A new
// file the product starts under that name is an audit file like any.
TEST_F(ConsolidationSafety, ACopyPutBackAfterACrashIsStoredOnceWithWhatWasWrittenToIt)
{
    enum class Copy { Whole, Older, OfTheClaimGrown, NewFile, OfAClaimMergedEmpty };
    struct Case {
        const char* what;
        Copy copy;
        bool claimRemoved = false;
        bool writtenTo = false;
    };
    const std::vector<Case> cases{
        {"a whole copy beside its claim", Copy::Whole},
        {"an older copy beside its claim", Copy::Older},
        {"a copy of the claim grown after its merge, beside it", Copy::OfTheClaimGrown},
        {"a new file under its name beside its claim", Copy::NewFile},
        {"a whole copy beside its claim, written to since", Copy::Whole, false, true},
        {"an older copy beside its claim, written to since", Copy::Older, false, true},
        {"a copy of the claim grown after its merge, beside it, written to since", Copy::OfTheClaimGrown, false, true},
        {"a whole copy, its claim removed, written to since", Copy::Whole, true, true},
        {"an older copy, its claim removed", Copy::Older, true},
        {"an older copy, its claim removed, written to since", Copy::Older, true, true},
        {"a copy of a claim merged empty and written to, beside it", Copy::OfAClaimMergedEmpty},
        {"a copy of a claim merged empty and written to, beside it, written to since", Copy::OfAClaimMergedEmpty, false, true},
    };
    for (const Case& c : cases) {
        for (const bool byReader : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byReader ? ", by the reader" : ", by the next run"));
            writeFolder();
            if (c.copy == Copy::OfAClaimMergedEmpty)
                writeRaw(folder(), "Audit 000 empty.adb", {});
            dieAt(ConsolidationPoint::Published);
            const JournalRead read = readConsolidationJournal(folder());
            ASSERT_EQ(read.state, JournalRead::State::Read);
            const MergedSource& s = read.journal.entries.at(0).sources.at(0);
            if (c.copy == Copy::OfAClaimMergedEmpty) {
                ASSERT_EQ(s.mergedLength, 0);
            }
            const auto add = [&](const QString& text) {
                ++expected_[text.toUtf8()];
                return encodeAuditRecord(text);
            };
            QFile claim(QFile::decodeName(native(folder(), s.claimedName)));
            if (c.copy == Copy::OfTheClaimGrown || c.copy == Copy::OfAClaimMergedEmpty) {
                ASSERT_TRUE(claim.open(QIODevice::Append));  // as a writer that held it open adds to it
                claim.write(add(record("late in the claim")));
                claim.close();
            }
            ASSERT_TRUE(claim.open(QIODevice::ReadOnly));
            QByteArray bytes = claim.readAll();
            claim.close();
            if (c.copy == Copy::Older)
                bytes.truncate(kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData()));
            if (c.copy == Copy::NewFile)
                bytes = add(record("new under its name"));
            if (c.claimRemoved) {
                ASSERT_TRUE(claim.remove());
            }
            QFile copy(QFile::decodeName(native(folder(), s.rawName)));
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            ASSERT_EQ(copy.write(bytes), bytes.size());
            if (c.writtenTo)
                copy.write(add(record("logged to the copy")) + add(record("logged to the copy again")));
            copy.close();
            expectRecordsOnce();  // as the lists show the folder
            const QStringList problems = byReader ? completeInterruptedConsolidation(folder())
                                                  : consolidateAuditFolder(folder(), hooks_).problems;
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
            expectRecordsOnce();
            EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
            expectEveryRecordOnce();
            EXPECT_TRUE(auditFiles().empty());
        }
    }
}

// A run that died before it published gives its claims back. A file under a claim's listed name that
// begins with its records (a copy put back, or the product logging the same change again: bytes
// cannot tell) would be compressed beside it: nothing is done, and the message names it with both ways
// on, each of which stores every record once as what it is. Another file there is the product's, and
// the claim goes back under a name of its own.
TEST_F(ConsolidationSafety, ACopyBesideAClaimOfARunThatNeverPublishedIsNamedWithBothWaysOn)
{
    enum class Way { MovedOut, Renamed, NewFile };
    for (const Way way : {Way::MovedOut, Way::Renamed, Way::NewFile}) {
        SCOPED_TRACE(int(way));
        writeFolder();
        dieAt(ConsolidationPoint::Journaled);
        const JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        const MergedSource& s = read.journal.entries.at(0).sources.at(0);
        QFile claim(QFile::decodeName(native(folder(), s.claimedName)));
        ASSERT_TRUE(claim.open(QIODevice::ReadOnly));
        QByteArray bytes = claim.readAll();
        claim.close();
        if (way == Way::NewFile) {
            bytes = encodeAuditRecord(record("new under its name"));
            ++expected_[record("new under its name").toUtf8()];
        } else if (way == Way::Renamed) {
            // Not a copy: the product wrote it (the same change logged again, then another).
            bytes = bytes.left(kAuditLengthBytes + qFromBigEndian<qint64>(bytes.constData())) +
                    encodeAuditRecord(record("logged after it"));
            ++expected_[record("logged after it").toUtf8()];
        }
        QFile put(QFile::decodeName(native(folder(), s.rawName)));
        ASSERT_TRUE(put.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        ASSERT_EQ(put.write(bytes), bytes.size());
        put.close();
        if (way == Way::Renamed) {
            // Its first record is the claim's: the product's second one.
            QBuffer buffer(&bytes);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            AuditFileReader reader;
            reader.start(buffer, 0);
            AuditFileRecord r;
            ASSERT_TRUE(reader.next(r));
            ++expected_[r.text.toByteArray()];
        }
        if (way == Way::NewFile) {
            EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
            expectEveryRecordOnce();
            continue;
        }
        const QStringList before = names();
        QString told;
        for (const bool byReader : {true, false}) {
            const QStringList problems = byReader ? completeInterruptedConsolidation(folder()) : consolidateAuditFolder(folder(), hooks_).problems;
            ASSERT_EQ(problems.size(), 1) << problems.join("\n").toStdString();
            told = problems.front();
            EXPECT_TRUE(told.contains(QString::fromUtf8('"' + s.rawName + '"'))) << told.toStdString();
            EXPECT_EQ(names(), before);
            // Meanwhile the lists read the file as the copy it may be: what follows the claim's records.
            if (way == Way::MovedOut)
                expectRecordsOnce();
        }
        // What the message says, done.
        const QString at = folder() + "/" + QString::fromUtf8(s.rawName);
        if (way == Way::MovedOut) {
            ASSERT_TRUE(told.contains("move it out"));
            ASSERT_TRUE(QFile::rename(at, dir_.path() + "/kept.adb"));
        } else {
            ASSERT_TRUE(told.contains("rename it to another name that ends in \".adb\""));
            ASSERT_TRUE(QFile::rename(at, folder() + "/renamed.adb"));
        }
        EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
        EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
        expectEveryRecordOnce();
    }
}

// A claim says which file it was: every message about one names it as it was listed, then as it is
// named in the folder now.
TEST_F(ConsolidationSafety, AMessageNamesAClaimedFileAsItWasListed)
{
    writeFolder();
    const AuditFolderEntry stuck = auditFiles().front();
    hooks_.refused = [&](const QByteArray& name) { return name.endsWith(".claimed"); };
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Removed)
            hooks_.refused = nullptr;  // only the first claim cannot be removed
    };
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    const QString told = outcome.problems.join("\n");
    const QString claim = claimed().filter("-" + QString::number(stuck.inode) + ".claimed").value(0);
    EXPECT_TRUE(told.contains(QStringLiteral("\"%1\" (now \"%2\") could not be removed").arg(stuck.name, claim)))
        << told.toStdString();
}

// A tail an earlier completion moved is never moved again, though its source's entry stays across
// runs (a record half written at its end, or a name the system will not remove) and the moved file
// is merged and removed by a run meanwhile.
TEST_F(ConsolidationSafety, AMovedTailIsMovedOnceWhileItsEntryStays)
{
    for (const bool torn : {true, false}) {
        SCOPED_TRACE(torn ? "a record half written" : "the claim cannot be removed");
        writeFolder();
        const AuditFolderEntry first = auditFiles().front();
        // Killed once the tail was moved, before the journal said so.
        dieAt(ConsolidationPoint::TailMoved, first.rawName);
        const QStringList claims = claimed().filter("-" + QString::number(first.inode) + ".claimed");
        ASSERT_EQ(claims.size(), 1);
        const QString claim = claims[0];
        // What the dying writer added after the move goes, so that nothing new follows the moved tail.
        QFile file(folder() + "/" + claim);
        ASSERT_TRUE(file.resize(file.size() - encodeAuditRecord(record("dying held")).size()));
        expected_.erase(record("dying held").toUtf8());
        const QByteArray half = encodeAuditRecord(record("half"));
        if (torn) {
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(half.first(half.size() / 2));
            file.close();
        }
        hooks_.tailWaitMs = 20;
        hooks_.refused = [&](const QByteArray& name) { return !torn && name == claim.toUtf8(); };
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            const QString added = record(QStringLiteral("day %1").arg(run));
            fixtures::appendAuditRecords(folder() + QStringLiteral("/day %1.adb").arg(run), {added});
            ++expected_[added.toUtf8()];
            consolidateAuditFolder(folder(), hooks_);
            expectRecordsOnce();
        }
        hooks_.refused = nullptr;
        if (torn) {
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(half.sliced(half.size() / 2));
            file.close();
            ++expected_[record("half").toUtf8()];
        }
        consolidateAuditFolder(folder(), hooks_);
        expectEveryRecordOnce();
    }
}

// The child side of the damaged-tail test: completes the folder it is given, by the reader's completion
// or by the next run, then compresses it twice more, all under a limit on its address space that a read
// or a copy growing with a file's size would pass. What each step tells goes to the file it is given.
TEST(ConsolidationChild, CompleteUnderAMemoryLimit)
{
    const QString folder = qEnvironmentVariable("QMK_CONSOLIDATION_CHILD_COMPLETE");
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of ConsolidationSafety.AClaimWithADamagedTailIsRetiredAndTheDamageNamed";
    if (!test::kAddressSpaceReserved) {
        // A gigabyte: several times what the program takes here, and no more than the sparse tail it
        // meets. The sanitizers reserve terabytes up front: there only the outcome is shown.
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    }
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.threads = 2;
    QStringList steps;
    steps << (qEnvironmentVariableIntValue("QMK_CONSOLIDATION_CHILD_BY_READER") ? completeInterruptedConsolidation(folder)
                                                                               : consolidateAuditFolder(folder, hooks).problems)
                 .join('\n');
    for (int run = 0; run < 2; ++run)
        steps << consolidateAuditFolder(folder, hooks).problems.join('\n');
    QFile told(qEnvironmentVariable("QMK_CONSOLIDATION_CHILD_TOLD"));
    ASSERT_TRUE(told.open(QIODevice::WriteOnly));
    told.write(steps.join("\n----\n").toUtf8());
}

// Bytes that reached a claim after its merge and are damage, not a record still being written: zeros
// (a file extended and never written, sparse or not, or zeroed in a crash) or a length no record has,
// alone or after whole records. No append makes them whole, so the claim does not wait for them: all
// that follows its merged records moves out as it stands to a file of its own, which is named as
// damaged and left in place as any damaged audit file is, and the claim, its journal and its run's mark
// go. A sparse gigabyte costs neither memory nor disk.
TEST_F(ConsolidationSafety, AClaimWithADamagedTailIsRetiredAndTheDamageNamed)
{
    QByteArray impossible(kAuditLengthBytes, '\0');
    qToBigEndian<qint64>(kAuditMaxRecordBytes + 1, impossible.data());
    impossible += "no record";
    struct Case {
        const char* what;
        int records;         // whole records appended after the merge
        QByteArray written;  // then these bytes
        qint64 sparse;       // then the file extended by this much, never written
    };
    const std::vector<Case> cases{
        {"whole records, then zeros", 2, QByteArray(4096, '\0'), 0},
        {"only zeros", 0, QByteArray(4096, '\0'), 0},
        {"a record, then a length no record has", 1, impossible, 0},
        {"a record, then a sparse gigabyte", 1, {}, qint64(1) << 30},
    };
    const QString toldPath = dir_.path() + "/told";
    for (const Case& c : cases) {
        for (const bool byReader : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (byReader ? ", completed by the reader" : ", completed by the next run"));
            writeFolder();
            dieAt(ConsolidationPoint::Published);
            ASSERT_FALSE(claimed().isEmpty());
            const QString claim = folder() + "/" + claimed().value(0);
            const qint64 merged = QFileInfo(claim).size();
            QStringList added;
            for (int i = 0; i < c.records; ++i)
                added << record(QStringLiteral("after the merge %1").arg(i));
            fixtures::appendAuditRecords(claim, added);
            for (const QString& r : added)
                ++expected_[r.toUtf8()];
            {
                QFile file(claim);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append));
                ASSERT_EQ(file.write(c.written), c.written.size());
                ASSERT_TRUE(file.resize(file.size() + c.sparse));
            }
            const qint64 tail = QFileInfo(claim).size() - merged;
            struct stat planted {};
            ASSERT_EQ(::stat(QFile::encodeName(claim).constData(), &planted), 0);

            const pid_t child = startChild({"QMK_CONSOLIDATION_CHILD_COMPLETE=" + QFile::encodeName(folder()),
                                            "QMK_CONSOLIDATION_CHILD_BY_READER=" + QByteArray(byReader ? "1" : "0"),
                                            "QMK_CONSOLIDATION_CHILD_TOLD=" + QFile::encodeName(toldPath)});
            const int status = waitChild(child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
            QFile toldFile(toldPath);
            ASSERT_TRUE(toldFile.open(QIODevice::ReadOnly));
            const QStringList steps = QString::fromUtf8(toldFile.readAll()).split("\n----\n");
            ASSERT_TRUE(toldFile.remove());
            ASSERT_EQ(steps.size(), 3);

            // The completion ends: no claim, journal or mark is left, and every record stands once.
            expectEveryRecordOnce();
            // What followed the merged records stands, byte for byte as many, in one moved file...
            QStringList moved;
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (e.name.startsWith(QLatin1String("Moved ")))
                    moved << e.name;
            ASSERT_EQ(moved.size(), 1) << moved.join(", ").toStdString();
            const QString movedPath = folder() + "/" + moved[0];
            EXPECT_EQ(QFileInfo(movedPath).size(), tail);
            // ...that costs no more disk than the claim's tail did: a hole stays a hole.
            struct stat copy {};
            ASSERT_EQ(::stat(QFile::encodeName(movedPath).constData(), &copy), 0);
            if (c.sparse > 0 && qint64(planted.st_blocks) * 512 < c.sparse) {
                EXPECT_LT(qint64(copy.st_blocks) * 512, qint64(1) << 20);
            }
            // It is named as damaged by the completion and by every later compression, once each, and
            // nothing is told as still being written.
            const QString damaged = QStringLiteral("\"%1\" was left in place: it is damaged (").arg(moved[0]);
            for (const QString& step : steps) {
                EXPECT_EQ(step.count(damaged), 1) << step.toStdString();
                EXPECT_FALSE(step.contains("still being written")) << step.toStdString();
            }
        }
    }
}


// The journal write that records a tail found moved already passes the lease check like every other
// step: a console that lost its lock leaves the journal as the console holding it now wrote it.
TEST_F(ConsolidationSafety, ATailFoundMovedIsNotRecordedAfterTheLockWasLost)
{
    writeFolder();
    const AuditFolderEntry first = auditFiles().front();
    dieAt(ConsolidationPoint::TailMoved, first.rawName);
    const QString journalPath = folder() + "/" + kConsolidationJournalName;
    const QByteArray before = test::fileBytes(journalPath);
    ASSERT_NE(before, "<missing>");
    {
        ConsolidationLock lock(folder());
        ASSERT_TRUE(lock.take());
        ASSERT_TRUE(QFile::remove(folder() + "/" + kConsolidationLockName));  // taken over meanwhile
        ConsolidationHooks leased = hooks_;
        leased.lease = &lock;
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        QStringList problems;
        EXPECT_THROW(completeConsolidationJournal(folder(), read.journal, problems, &leased, read.mode),
                     ConsolidationLeaseLost);
    }
    EXPECT_EQ(test::fileBytes(journalPath), before);
    consolidateAuditFolder(folder(), hooks_);
    expectEveryRecordOnce();
}

// A name is the console's own or an audit file's, never both: a file named like a run's temporary,
// claim or mark but holding ".adb" is shown and merged like any audit file, never removed unmerged.
TEST_F(ConsolidationSafety, AnAuditFileNamedLikeARunsOwnIsMergedNotRemoved)
{
    writeFolder();
    const QList<QByteArray> lookalikes{".consolidating-x.adb.tmp", ".consolidating-12.adb-7.claimed",
                                       ".consolidating-1-2.adb.mark"};
    int i = 0;
    for (const QByteArray& n : lookalikes)
        writeRaw(folder(), n, {record(QStringLiteral("lookalike %1").arg(i++))});
    expected_ = recordsIn(folder());
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(expected_[record(QStringLiteral("lookalike %1").arg(k)).toUtf8()], 1);
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_EQ(outcome.filesMerged, 3 + 3);
    expectEveryRecordOnce();
}

// What a run creates in the shared folder has the audit files' permissions whatever the console's
// mask: the new file, a moved tail and the run's mark, which other accounts' consoles must read.
TEST_F(ConsolidationSafety, WhatARunCreatesHasTheAuditFilesPermissions)
{
    writeFolder();
    for (const AuditFolderEntry& e : auditFiles())
        ASSERT_EQ(::chmod(native(folder(), e.rawName).constData(), 0664), 0);
    const AuditFolderEntry first = auditFiles().front();
    const int held = ::open(native(folder(), first.rawName).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    std::map<QString, unsigned> modes;
    const auto modeOf = [&](const QString& name) {
        struct stat st {};
        return ::lstat(QFile::encodeName(folder() + "/" + name).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
    };
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing) {
            const QByteArray bytes = encodeAuditRecord(record("moved"));
            ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
        }
        if (at == ConsolidationPoint::Published)
            for (const QString& name : runLeftovers(folder()).filter(".mark"))
                modes[name] = modeOf(name);
    };
    ++expected_[record("moved").toUtf8()];
    const mode_t mask = ::umask(077);
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    ::umask(mask);
    ::close(held);
    ASSERT_EQ(modes.size(), 1u);
    modes[outcome.written] = modeOf(outcome.written);
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
        if (e.name.startsWith("Moved "))
            modes[e.name] = modeOf(e.name);
    ASSERT_EQ(modes.size(), 3u);
    for (const auto& [name, mode] : modes)
        EXPECT_EQ(mode, 0664u) << name.toStdString();
    expectEveryRecordOnce();
}

// An empty file's claim goes back when the run has nothing to publish; where it cannot, the journal
// keeps it, and the next completion gives it back.
TEST_F(ConsolidationSafety, AnEmptyClaimThatCannotGoBackIsGivenBackByTheNextCompletion)
{
    QDir().mkpath(folder());
    writeRaw(folder(), "empty.adb", {});
    hooks_.refused = [](const QByteArray& name) { return name.endsWith(".claimed"); };
    const ConsolidationOutcome refused = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(refused.written.isEmpty());
    EXPECT_EQ(claimed().size(), 1);
    EXPECT_TRUE(refused.problems.join("\n").contains("\"empty.adb\" (now")) << refused.problems.join("\n").toStdString();
    hooks_.refused = nullptr;
    EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder() + "/empty.adb"));
    EXPECT_TRUE(runLeftovers(folder()).isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
}

// Claims that no run accounts for and whose records cannot be told apart from what the compressed
// files hold stop every run, which changes nothing, and the message names a few of them and the count
// of the rest, however many there are.
TEST_F(ConsolidationSafety, ClaimsThatCannotBeSettledStopTheRunAndAreNamedInShort)
{
    QDir().mkpath(folder());
    writeRaw(folder(), "2026-11-30 01.adbz", {record("stored")});
    constexpr int kClaims = 40;
    for (int i = 1; i <= kClaims; ++i)
        writeRaw(folder(), claimedAuditName("0ddba11", quint64(i)), {record(QString::number(i)), record("stored")});
    const QStringList before = names();
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.written.isEmpty() && outcome.date.isEmpty());
    EXPECT_EQ(names(), before);
    ASSERT_EQ(outcome.problems.size(), 1);
    const QString told = outcome.problems.front();
    EXPECT_EQ(told.count(QStringLiteral(".claimed\"")), 5) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("and %1 more").arg(kClaims - 5))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Do not name them back"))) << told.toStdString();
}

// A run that died after its journal named its new file, before it published, with a claim that cannot
// go back (an immutable file): while the journal names that file, no later run publishes under its
// name however the draw falls, and none says both that it wrote a file and that nothing is compressed.
TEST_F(ConsolidationSafety, ANameAJournalStillNamesIsNeverDrawn)
{
    writeFolder();
    dieAt(ConsolidationPoint::Journaled);
    const JournalRead read = readConsolidationJournal(folder());
    ASSERT_EQ(read.state, JournalRead::State::Read);
    ASSERT_EQ(read.journal.entries.size(), 1u);
    const JournalEntry dead = read.journal.entries[0];
    const QString deadName = QFile::decodeName(dead.fileName);
    ASSERT_TRUE(deadName.startsWith("2026-12-01 ") && deadName.endsWith(".adbz")) << deadName.toStdString();
    const int number = deadName.sliced(11).chopped(5).toInt();
    const QByteArray stuck = dead.sources.at(0).claimedName;
    hooks_.draw = [number] { return number; };
    hooks_.refused = [&](const QByteArray& name) { return name == stuck; };
    writeRaw(folder(), "Audit 900 new.adb", {record("new")});
    ++expected_[record("new").toUtf8()];

    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_FALSE(outcome.written.isEmpty());
    EXPECT_NE(outcome.writtenRaw, dead.fileName);
    const QString told = outcome.problems.join("\n");
    EXPECT_FALSE(told.contains("Nothing is compressed")) << told.toStdString();
    EXPECT_TRUE(told.contains("could not be named back")) << told.toStdString();
    expectRecordsOnce();

    // Once the claim can go back, it is merged like any audit file, and the name is free again.
    hooks_.refused = nullptr;
    const ConsolidationOutcome next = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(next.problems.isEmpty()) << next.problems.join("\n").toStdString();
    EXPECT_EQ(next.writtenRaw, dead.fileName);
    expectEveryRecordOnce();
}

// The journal is put in place only while the run still holds its lock: a console held up while it
// writes the journal under a name of its own (a share that blocks on the sync), and whose lock was
// taken over meanwhile, leaves the journal as the console that holds the lock now wrote it, and no
// file of its own.
TEST_F(ConsolidationSafety, AJournalWrittenAfterTheLockWasLostIsNeverPutInPlace)
{
    writeFolder();
    dieAt(ConsolidationPoint::Published);
    const QString journalPath = folder() + "/" + kConsolidationJournalName;
    const QByteArray before = test::fileBytes(journalPath);
    ASSERT_NE(before, "<missing>");
    {
        ConsolidationLock lock(folder());
        ASSERT_TRUE(lock.take());
        ConsolidationHooks leased = hooks_;
        leased.lease = &lock;
        // Taken over once the write began, after its first check.
        leased.leaseHeld = [&](LeasedStep step) {
            if (step == LeasedStep::Other)
                QFile::remove(folder() + "/" + kConsolidationLockName);
        };
        JournalRead read = readConsolidationJournal(folder());
        ASSERT_EQ(read.state, JournalRead::State::Read);
        read.journal.entries.at(0).sources.pop_back();
        EXPECT_THROW(writeConsolidationJournal(folder(), read.journal, read.mode, &leased), ConsolidationLeaseLost);
    }
    EXPECT_EQ(test::fileBytes(journalPath), before);
    EXPECT_TRUE(runLeftovers(folder()).filter("-journal.tmp").isEmpty()) << runLeftovers(folder()).join(", ").toStdString();
    consolidateAuditFolder(folder(), hooks_);
    expectEveryRecordOnce();
}

}  // namespace
}  // namespace qmk
