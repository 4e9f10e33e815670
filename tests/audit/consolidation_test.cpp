/*
 * Tests consolidation of an audit folder: each case lays out source files with the fixture writer,
 * runs consolidateAuditFolder with hooks that fix the date and record progress posts, and checks
 * the outcome against the folder as read independently afterwards. The hooks also let a test
 * inject failures, stops, date changes, fixed name draws and file swaps at named points of a run.
 * Record texts are compared as counted multisets, so a merge must neither drop nor duplicate a
 * record. Lock files, temporary files and dangling links are planted directly on disk to drive the
 * rare paths.
 */
#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "fixtures/auditfolder.h"
#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

namespace qmk {
namespace {

using fixtures::AuditDamage;
using fixtures::AuditFolderPlan;

// Thrown from the yield hook to stand for a stop request; as a type of its own it cannot be
// confused with a FileError raised by the run.
struct StopRequested {};

// Fixture that gives each test a fresh temporary data folder and hooks reading the mutable date
// and logging posts.
class Consolidation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path the fixture hands out lies under this directory, so nothing can run without
        // it.
        ASSERT_TRUE(dir_.isValid());
        // Capturing this rather than a copy lets a hook change today_ while a run is in progress
        // and have the run see the new date.
        hooks_.today = [this] { return today_; };
        hooks_.post = [this](const QString& key, const QVariant& value) { posts_.append({key, value}); };
    }

    QString dataFolder() const { return dir_.path(); }
    // The audit folder is derived from the data folder, so tests that write files by hand must
    // create it with mkpath first.
    QString folder() const { return auditFolderIn(dir_.path()); }

    void write(AuditFolderPlan plan) { fixtures::writeAuditFolder(dataFolder(), plan); }
    // Two audit files, 60 records in all, and no consolidated file.
    void writeTwoAuditFiles()
    {
        AuditFolderPlan plan;
        plan.records = 60;
        plan.auditFiles = 2;
        plan.consolidatedFiles = 0;
        write(plan);
    }

    // Every record text in the folder, counted (the folder read independently of the consolidation).
    QMultiHash<QString, int> recordsInFolder() const
    {
        QMultiHash<QString, int> records;
        // Every entry the listing classes as an audit file is read, consolidated files included,
        // so a merge that is lossless leaves these counts unchanged.
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries) {
            if (!e.isAuditFile()) continue;
            readAuditFile(e.path, 0, [&](const AuditFileRecord& r) { records.insert(QString::fromUtf8(r.text), 0); });
        }
        return records;
    }

    // Hidden and system entries are listed too, so a leftover lock or temporary file shows up;
    // sorting by name keeps the list comparable between calls.
    QStringList names() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

    QTemporaryDir dir_;
    QDate today_{2026, 12, 1};
    ConsolidationHooks hooks_;
    QList<QPair<QString, QVariant>> posts_;
};

// Compares two multisets of record texts: equal sizes plus equal counts for every key of a.
// Together these force b to hold no extra key.
bool sameRecords(const QMultiHash<QString, int>& a, const QMultiHash<QString, int>& b)
{
    if (a.size() != b.size()) return false;
    for (auto it = a.keyBegin(); it != a.keyEnd(); ++it)
        if (a.count(*it) != b.count(*it)) return false;
    return true;
}

TEST_F(Consolidation, MergesEverySourceIntoOneNewFileLosingNothing)
{
    AuditFolderPlan plan;
    plan.records = 600;
    plan.auditFiles = 6;
    plan.consolidatedFiles = 1;
    write(plan);
    const auto before = recordsInFolder();
    QStringList consolidatedBefore;
    for (const QString& n : names())
        if (classifyAuditName(n) == AuditFileClass::Consolidated) consolidatedBefore << n;
    // The plan asks for exactly one consolidated file, and the checks below rely on there being
    // just one old file to compare.
    ASSERT_EQ(consolidatedBefore.size(), 1);
    QFile old(folder() + "/" + consolidatedBefore[0]);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = old.readAll();

    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);

    EXPECT_TRUE(outcome.problems.isEmpty()) << outcome.problems.join("\n").toStdString();
    EXPECT_EQ(outcome.filesMerged, 6);
    EXPECT_EQ(outcome.filesDeleted, 6);
    // Six sources deleted and one new file written: -6 + 1 = -5 entries in the folder.
    EXPECT_EQ(outcome.childCountChange, -5);
    EXPECT_EQ(outcome.date, "2026-12-01");
    // The number after the date may have two to four digits, because consolidatedFileName pads
    // small draws to two digits and 9999 needs four.
    EXPECT_TRUE(QRegularExpression("^2026-12-01 \\d{2,4}\\.adbz$").match(outcome.written).hasMatch())
        << outcome.written.toStdString();
    // Only the old consolidated file and the new one are left: no source, no temporary file, no lock.
    EXPECT_EQ(names().size(), 2) << names().join(", ").toStdString();
    QFile again(folder() + "/" + consolidatedBefore[0]);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The earlier consolidated file is not itself merged: it must survive byte for byte.
    EXPECT_EQ(again.readAll(), oldBytes);
    EXPECT_TRUE(sameRecords(recordsInFolder(), before));
    // The new file's records plus the old file's records must account for every record counted
    // before the run.
    EXPECT_EQ(outcome.recordsMerged + readAuditFile(old.fileName(), 0, [](const AuditFileRecord&) {}).result.recordsRead,
              before.size());

    // The phases' texts, with each bar's maximum equal to the last value posted in it.
    QStringList texts;
    // Only the phase-label posts are collected here; they must come in this order, one per phase.
    for (const auto& [key, value] : posts_)
        if (key == "lblProcessingText") texts << value.toString();
    EXPECT_EQ(texts, QStringList({"Processing Database (1/3)\u2026", "Saving (2/3)\u2026", "Cleaning Up (3/3)\u2026"}));
    // The run ends by posting the combine bar value, which equals the six files merged.
    EXPECT_EQ(posts_.back(), qMakePair(QString("barCombineValue"), QVariant(qint64(6))));
}

TEST_F(Consolidation, RecordsAreCopiedAsStoredInReadingOrder)
{
    QDir().mkpath(folder());
    // Texts that are no records pass unexamined; the bytes of each record are copied verbatim.
    const QStringList first{"a{==}b{==}c{==}d{==}Payment", "not a record", "{==}"};
    const QStringList second{"z{==}y{==}x{==}w{==}Matter Slip"};
    fixtures::appendAuditRecords(folder() + "/1.adb", first);
    // A name in upper case with a trailing suffix is still taken as a source, and it is read after
    // 1.adb.
    fixtures::appendAuditRecords(folder() + "/2.ADB.old", second);
    QByteArray expected;
    // The expected content is the raw bytes of both sources joined in reading order, not the
    // records rebuilt from parsed fields.
    for (const QString& name : {QString("1.adb"), QString("2.ADB.old")}) {
        QFile f(folder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        expected += f.readAll();
    }
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    ASSERT_FALSE(outcome.written.isEmpty());
    QFile merged(folder() + "/" + outcome.written);
    ASSERT_TRUE(merged.open(QIODevice::ReadOnly));
    EXPECT_EQ(merged.readAll(), expected);
    EXPECT_EQ(outcome.recordsMerged, 4);
}

TEST_F(Consolidation, NothingToMergeWritesAndDeletesNothingButRecordsTheDate)
{
    AuditFolderPlan plan;
    plan.records = 50;
    plan.auditFiles = 0;
    plan.consolidatedFiles = 2;
    write(plan);
    // A directory whose name looks like an audit file must be neither merged nor removed.
    QDir().mkpath(folder() + "/empty.adb.dir");
    const QStringList before = names();
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.written.isEmpty());
    EXPECT_EQ(outcome.filesDeleted, 0);
    EXPECT_EQ(outcome.childCountChange, 0);
    // The date is recorded even when nothing is written.
    EXPECT_EQ(outcome.date, "2026-12-01");
    EXPECT_EQ(names(), before);

    // No folder at all: the same, and the date is still recorded.
    QTemporaryDir empty;
    // A folder that does not exist is treated as empty rather than as an error.
    const ConsolidationOutcome none = consolidateAuditFolder(empty.path() + "/missing", hooks_);
    EXPECT_TRUE(none.written.isEmpty());
    EXPECT_EQ(none.date, "2026-12-01");
}

TEST_F(Consolidation, DamagedAndStillGrowingSourcesAreKeptAndReported)
{
    struct Case {
        AuditDamage damage;
        const char* why;
    };
    for (const Case& c : {Case{AuditDamage::NegativeLength, "damaged"}, Case{AuditDamage::BadBase64, "damaged"},
                          Case{AuditDamage::StrayBytes, "still being written"},
                          Case{AuditDamage::LengthPastEnd, "still being written"}}) {
        SCOPED_TRACE(static_cast<int>(c.damage));
        AuditFolderPlan plan;
        plan.records = 90;
        plan.auditFiles = 3;
        plan.consolidatedFiles = 0;
        // Only the file at index 1 is damaged, so the listing's second entry is the one that must
        // be kept.
        plan.damage = {{1, c.damage}};
        write(plan);
        const QString damagedName = listAuditFolder(folder()).entries[1].name;
        QFile damaged(folder() + "/" + damagedName);
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        const QByteArray damagedBytes = damaged.readAll();
        damaged.close();

        const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
        EXPECT_EQ(outcome.filesMerged, 2);
        EXPECT_EQ(outcome.filesDeleted, 2);
        // One problem is expected, naming the file and the reason, which depends on the kind of
        // damage: "damaged" or "still being written".
        ASSERT_EQ(outcome.problems.size(), 1);
        EXPECT_TRUE(outcome.problems[0].contains(damagedName)) << outcome.problems[0].toStdString();
        EXPECT_TRUE(outcome.problems[0].contains(c.why)) << outcome.problems[0].toStdString();
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        EXPECT_EQ(damaged.readAll(), damagedBytes);
        damaged.close();
        QStringList left{damagedName, outcome.written};
        left.sort();
        EXPECT_EQ(names(), left);
        // The folder is removed at the end of each case so that the next plan starts from an empty
        // folder.
        QDir(folder()).removeRecursively();
    }
}

TEST_F(Consolidation, ATakenNameIsNeverOverwritten)
{
    QDir().mkpath(folder());
    fixtures::appendAuditRecords(folder() + "/a.adb", {"c{==}m{==}t{==}u{==}Payment"});
    QFile taken(folder() + "/2026-12-01 07.adbz");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("another console's file");
    taken.close();
    int draws = 0;
    // The first draw, 7, hits the planted file "07", so the run must draw again and take 4521.
    hooks_.draw = [&] { return ++draws == 1 ? 7 : 4521; };
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_EQ(outcome.written, "2026-12-01 4521.adbz");
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "another console's file");
    EXPECT_EQ(consolidatedFileName(QDate(2021, 3, 14), 7), "2021-03-14 07.adbz");
    // Draws below ten are padded to two digits, while 9999 is used as it stands.
    EXPECT_EQ(consolidatedFileName(QDate(2021, 3, 14), 9999), "2021-03-14 9999.adbz");
}

// Every name a consolidated file may take today taken (dangling links planted at each, which a run
// never follows or replaces): the run ends with its reason, its files given back under their names and
// nothing of it left, instead of drawing names for ever. With one name free, trying them in turn finds
// it whatever the draws say.
TEST_F(Consolidation, EveryNameTakenEndsTheRunWithItsReasonAndItsFilesGivenBack)
{
    writeTwoAuditFiles();
    const QStringList before = names();
    const auto records = recordsInFolder();
    // A dangling link is planted at each name from 1 to 9999; a run must treat each of them as
    // taken without following it.
    for (int n = 1; n <= 9999; ++n)
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(folder() + "/" + consolidatedFileName(today_, n)).constData()), 0);
    const auto ownNames = [this] {
        QStringList own = names();
        own.removeIf([](const QString& n) { return n.endsWith(".adbz"); });
        return own;
    };
    // With the draw fixed at 7 the run could never escape by luck, so only a bounded search can
    // end it.
    hooks_.draw = [] { return 7; };
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.written.isEmpty());
    EXPECT_FALSE(outcome.lockLost);
    // No date is recorded, because the run did not complete.
    EXPECT_TRUE(outcome.date.isEmpty());
    ASSERT_EQ(outcome.problems.size(), 1);
    const QString said = outcome.problems[0];
    EXPECT_TRUE(said.contains(folder()) && said.contains("2026-12-01 01.adbz") && said.contains("2026-12-01 9999.adbz") &&
                said.contains("Remove what stands at those names"))
        << said.toStdString();
    EXPECT_EQ(ownNames(), before);
    EXPECT_TRUE(sameRecords(recordsInFolder(), records));

    // Freeing one name, 4321, lets the next run find it by trying names in turn, even though the
    // draw still says 7.
    ASSERT_TRUE(QFile::remove(folder() + "/2026-12-01 4321.adbz"));
    const ConsolidationOutcome second = consolidateAuditFolder(folder(), hooks_);
    EXPECT_EQ(second.written, "2026-12-01 4321.adbz");
    EXPECT_TRUE(second.problems.isEmpty()) << second.problems.join('\n').toStdString();
    EXPECT_TRUE(sameRecords(recordsInFolder(), records));
}

// The new file swapped for a link to a private file just before the link that publishes it: the name
// is checked to hold the file written, nothing is published (the name made goes again), the sources go
// back, and the private file is left as it was.
TEST_F(Consolidation, ANewFileSwappedBeforeItsPublishIsNotPublished)
{
    writeTwoAuditFiles();
    const QStringList before = names();
    const auto records = recordsInFolder();
    const QByteArray secret = QFile::encodeName(dataFolder() + "/private");
    {
        QFile f(QFile::decodeName(secret));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("private bytes");
    }
    // At the publish step every temporary file of the run is replaced by a link to the private
    // file, so the run must notice that its name no longer holds what it wrote.
    hooks_.leaseHeld = [&](LeasedStep step) {
        if (step != LeasedStep::Publish)
            return;
        for (const QString& name : names())
            if (isConsolidationTempName(QFile::encodeName(name))) {
                const QByteArray path = QFile::encodeName(folder() + "/" + name);
                ASSERT_EQ(::unlink(path.constData()), 0);
                ASSERT_EQ(::symlink(secret.constData(), path.constData()), 0);
            }
    };
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.written.isEmpty());
    ASSERT_EQ(outcome.problems.size(), 1);
    EXPECT_TRUE(outcome.problems[0].contains("was not published")) << outcome.problems[0].toStdString();
    EXPECT_EQ(names(), before);
    EXPECT_TRUE(sameRecords(recordsInFolder(), records));
    QFile f(QFile::decodeName(secret));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The link target must be left untouched by the run and by its cleanup.
    EXPECT_EQ(f.readAll(), "private bytes");
}

TEST_F(Consolidation, AFailureOrAStopBeforePublishingDeletesNothingAndLeavesNoTemporaryFile)
{
    writeTwoAuditFiles();
    const QStringList before = names();

    hooks_.reached = [](ConsolidationPoint at) {
        // Thrown after the new file is written but before it is published; the folder must be
        // exactly as it was.
        if (at == ConsolidationPoint::Written) throw FileError("Injected write failure.");
    };
    EXPECT_THROW(consolidateAuditFolder(folder(), hooks_), FileError);
    EXPECT_EQ(names(), before);

    bool stop = false;
    // The flag is set once the writing point is reached, so the next yield throws while writing is
    // in progress.
    hooks_.reached = [&](ConsolidationPoint at) { stop = stop || at == ConsolidationPoint::Writing; };
    hooks_.yield = [&] {
        if (stop) throw StopRequested{};
    };
    EXPECT_THROW(consolidateAuditFolder(folder(), hooks_), StopRequested);
    EXPECT_EQ(names(), before);
}

TEST_F(Consolidation, ARunAcrossMidnightNamesTheFileByItsStartAndRecordsTheLaterDate)
{
    QDir().mkpath(folder());
    fixtures::appendAuditRecords(folder() + "/a.adb", {"c{==}m{==}t{==}u{==}Payment"});
    hooks_.reached = [this](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Retiring) today_ = today_.addDays(1);
    };
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_TRUE(outcome.written.startsWith("2026-12-01 "));
    EXPECT_EQ(outcome.date, "2026-12-02");
}

TEST_F(Consolidation, ASecondConsoleWaitsForTheLockUnlessItsOwnerIsGone)
{
    QDir().mkpath(folder());
    fixtures::appendAuditRecords(folder() + "/a.adb", {"c{==}m{==}t{==}u{==}Payment"});
    const QString lockPath = folder() + "/" + kConsolidationLockName;
    const auto writeLock = [&](qint64 pid) {
        QFile lock(lockPath);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The lock content is the host name and then the pid, one per line; the current process's
        // pid names an owner that is alive.
        lock.write(QSysInfo::machineHostName().toUtf8() + "\n" + QByteArray::number(pid) + "\n");
    };

    writeLock(::getpid());  // a live console holds it
    ConsolidationOutcome outcome = consolidateAuditFolder(folder(), hooks_);
    // The run finds the lock held, touches nothing and records no date.
    EXPECT_TRUE(outcome.lockedByOther);
    EXPECT_TRUE(outcome.date.isEmpty());
    EXPECT_TRUE(QFile::exists(folder() + "/a.adb"));
    EXPECT_TRUE(QFile::exists(lockPath));

    // Older than the stale age: its console died long ago.
    const QByteArray path = QFile::encodeName(lockPath);
    // The file times are set 60 seconds past the stale age, so the lock counts as abandoned
    // whatever its pid says.
    timeval old[2] = {{time(nullptr) - kConsolidationLockStaleSeconds - 60, 0},
                      {time(nullptr) - kConsolidationLockStaleSeconds - 60, 0}};
    ASSERT_EQ(::utimes(path.constData(), old), 0);
    outcome = consolidateAuditFolder(folder(), hooks_);
    EXPECT_FALSE(outcome.lockedByOther);
    EXPECT_FALSE(outcome.written.isEmpty());
    // The run took over the stale lock and removed it when done.
    EXPECT_FALSE(QFile::exists(lockPath));
}

}  // namespace
}  // namespace qmk
