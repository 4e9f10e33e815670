// Files of gigabytes that hold nothing (sparse, cost whoever planted them no disk) beside real audit
// files: at an audit file's name, at a claim's, at a consolidated file's, and after real records. The
// lists and a compression must show and store the real records once, leave the planted files where they
// stand, and stay within a memory limit that a read growing with a file's size would pass.

#include "reader_fixture.h"

#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "audit/testchild.h"
#include "common/test_support.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>

namespace qmk::test {
namespace {

constexpr qint64 kGiB = qint64(1) << 30;
// The address space the child may hold while it reads and compresses: a gigabyte, about twice what the
// program and its threads take with these few real records, and far below what any read that grows
// with a file's size takes.
constexpr rlim_t kAddressSpaceLimit = rlim_t(1) << 30;

const char* const kFolderVariable = "QMK_LARGEFILE_CHILD_FOLDER";

QStringList realRecords(const QString& prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("%1 client{==}%1 matter %2{==}2021-03-14 09:%3:00 -- change %2{==}u{==}%4")
                   .arg(prefix)
                   .arg(i)
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 2 ? QStringLiteral("Matter Basic") : QStringLiteral("Matter Slip"));
    return out;
}

// What is planted, and the real records beside it.
struct Planted {
    const char* name;
    qint64 size;
};
const Planted kPlanted[] = {
    {"planted.adb", kGiB},
    {"2026-11-02 05.adbz", 2 * kGiB},
};
constexpr qint64 kClaimSize = kGiB;
// Real records, then a region of zero bytes (a file extended and never written, or zeroed in a crash).
constexpr qint64 kZeroedRegion = qint64(256) << 20;

// The real records: of "a.adb", "b.adb", and those before the zeros of "zeroed.adb".
constexpr int kRecordsA = 40, kRecordsB = 25, kRecordsZeroed = 7;

QStringList rowTexts(const ReaderRun& run)
{
    QStringList rows;
    if (!run.result || !run.result->state)
        return {"no hand-over"};
    const AuditSnapshot& s = *run.result->state->snapshot;
    for (int k = 0; k < kAuditKindCount; ++k) {
        const AuditRecordList& list = s.list(static_cast<AuditKind>(k));
        for (qsizetype i = 0; i < list.size(); ++i)
            rows << list.text(i);
    }
    return rows;
}

// The display texts the real records are shown as, in any order: each once.
::testing::AssertionResult showsRealRecordsOnce(const ReaderRun& run, qsizetype expected)
{
    QStringList rows = rowTexts(run);
    const qsizetype shown = rows.size();
    const qsizetype twice = rows.removeDuplicates();
    if (shown == expected && twice == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown << " rows for " << expected << " records, " << twice << " twice";
}

// The work itself, in a child that holds the memory limit. Skipped unless started so.
TEST(LargeFileChild, ReadAndCompressUnderAMemoryLimit)
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "only as a child of LargeFileTest";
    if (!kAddressSpaceReserved) {
        // The sanitizers reserve terabytes of address space up front: there the run only shows its outcome.
        const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    }
    const qsizetype records = kRecordsA + kRecordsB + kRecordsZeroed;
    AuditRunInput in;
    in.folder = folder;
    in.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    in.now = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
    in.lastConsolidation = QStringLiteral("2026-11-30");
    in.progressIntervalMs = 0;
    in.threads = 3;
    const ReaderRun first = runReader(in);
    ASSERT_TRUE(first.result);
    EXPECT_TRUE(showsRealRecordsOnce(first, records));
    // Damage is no failure to open: nothing to tell as unreadable.
    EXPECT_TRUE(first.result->unreadable.isEmpty()) << first.result->unreadable.join(u';').toStdString();

    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.draw = [] { return 7; };
    hooks.graceMs = 1;
    hooks.tailWaitMs = 10;
    hooks.threads = 2;
    const ConsolidationOutcome outcome = consolidateAuditFolder(folder, hooks);
    const QString problems = outcome.problems.join(u'\n');
    EXPECT_EQ(outcome.written, QStringLiteral("2026-12-01 07.adbz")) << problems.toStdString();
    EXPECT_EQ(outcome.recordsMerged, kRecordsA + kRecordsB) << problems.toStdString();
    // Each file that holds zeros where a record should be is named as left in place, damaged.
    for (const char* name : {"planted.adb", "zeroed.adb"})
        EXPECT_TRUE(problems.contains(QStringLiteral("\"%1\" was left in place: it is damaged").arg(QString::fromLatin1(name))))
            << name << ": " << problems.toStdString();

    in.previous = first.result->state;
    in.loadedDB = true;
    const ReaderRun after = runReader(in);
    EXPECT_TRUE(showsRealRecordsOnce(after, records));
    ReaderRun fresh = runReader([&] {
        AuditRunInput again = in;
        again.previous = {};
        again.loadedDB = false;
        return again;
    }());
    EXPECT_TRUE(showsRealRecordsOnce(fresh, records));
}

class LargeFileTest : public AuditFolderTest {
protected:
    void plant(const QString& name, qint64 size) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.resize(f.size() + size)) << f.errorString().toStdString();
    }
};

// A sparse gigabyte at an audit file's name and at a claim's (no journal or mark accounts for it), two
// at a consolidated file's, and a region of zeros after real records, beside two real audit files: read
// and compressed under a memory limit, the real records once, nothing planted merged, moved or removed.
TEST_F(LargeFileTest, SparseFilesBesideRealOnesAreLeftInPlaceAndCostNoMemory)
{
    writeFile(QStringLiteral("a.adb"), realRecords("A", kRecordsA));
    writeFile(QStringLiteral("b.adb"), realRecords("B", kRecordsB));
    writeFile(QStringLiteral("zeroed.adb"), realRecords("T", kRecordsZeroed));
    const qint64 zeroedFrom = QFileInfo(path(QStringLiteral("zeroed.adb"))).size();
    plant(QStringLiteral("zeroed.adb"), kZeroedRegion);
    for (const Planted& p : kPlanted)
        plant(QString::fromLatin1(p.name), p.size);
    {
        QFile f(path(QStringLiteral("to claim")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("to claim"))).constData(), &st), 0);
    const QString claim = QString::fromLatin1(claimedAuditName("5a5a", quint64(st.st_ino)));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("to claim")), path(claim)));
    plant(claim, kClaimSize);

    const pid_t child = startTestChild("LargeFileChild.*", {QByteArray(kFolderVariable) + '=' + QFile::encodeName(folder())});
    ASSERT_GT(child, 0);
    const int status = waitTestChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)));

    // Every planted file stands as it was, under its name; the claim under its own or the audit file's
    // name it was given back under.
    for (const Planted& p : kPlanted)
        EXPECT_EQ(QFileInfo(path(QString::fromLatin1(p.name))).size(), p.size) << p.name;
    EXPECT_EQ(QFileInfo(path(QStringLiteral("zeroed.adb"))).size(), zeroedFrom + kZeroedRegion);
    QStringList claimStandsAs;
    for (QDirIterator it(folder(), QDir::Files | QDir::Hidden); it.hasNext();) {
        const QFileInfo file(it.next());
        if (file.size() == kClaimSize && file.fileName() != QStringLiteral("planted.adb"))
            claimStandsAs << file.fileName();
    }
    EXPECT_EQ(claimStandsAs.size(), 1) << claimStandsAs.join(u',').toStdString();
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("a.adb"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("b.adb"))));
}

}  // namespace
}  // namespace qmk::test
