// A source that was empty when a run merged it, and that a writer holding it open appended to later: its
// claim stands (its new records could not be moved out) and shows them once, as do later reloads.

#include "auditreader/reader_fixture.h"

#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "common/test_support.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace qmk::test {
namespace {

class EmptyClaim : public AuditFolderTest {
protected:
    // Each row once, and the rows holding `text` counted.
    static ::testing::AssertionResult showsOnce(const ReaderRun& run, int rows, const QString& text, int withText)
    {
        if (!run.result || !run.result->state)
            return ::testing::AssertionFailure() << "no hand-over";
        QStringList all = snapshotRows(*run.result->state->snapshot);
        const qsizetype shown = all.size();
        const qsizetype twice = all.removeDuplicates();
        const qsizetype found = all.filter(text).size();
        if (shown == rows && twice == 0 && found == withText)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << shown << " rows for " << rows << ", " << twice << " twice, " << found
                                             << " holding \"" << text.toStdString() << "\" for " << withText;
    }
};

QString record(const QString& what)
{
    return QStringLiteral("Client{==}M1{==}2026-12-01 10:00:00 -- %1{==}Ann{==}Payment").arg(what);
}

TEST_F(EmptyClaim, WhatReachedItAfterTheMergeIsShownOnce)
{
    // Not the last source: what reaches the last one meanwhile goes into the new file with it.
    writeFile(QStringLiteral("a.adb"), {});
    writeFile(QStringLiteral("b.adb"), {record("one"), record("two"), record("three")});
    const int held = ::open(QFile::encodeName(path(QStringLiteral("a.adb"))).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    const auto append = [&](const QString& text) {
        const QByteArray bytes = encodeAuditRecord(record(text));
        ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
    };
    test::DiskFull disk;
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.threads = 1;
    hooks.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing)
            append(QStringLiteral("late"));
        if (at == ConsolidationPoint::Retiring)
            disk.set(true);
    };
    const ConsolidationOutcome stuck = consolidateAuditFolder(folder(), hooks);
    ASSERT_FALSE(stuck.written.isEmpty());
    ASSERT_FALSE(stuck.problems.isEmpty());
    bool claimStands = false;
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
        claimStands = claimStands || isClaimedAuditName(e.rawName);
    ASSERT_TRUE(claimStands);

    // Still no room while the reader reads: its completion of the run cannot move the record either.
    const ReaderRun first = runReader(input());
    EXPECT_TRUE(showsOnce(first, 4, QStringLiteral("late"), 1));
    disk.set(false);
    append(QStringLiteral("later"));
    disk.set(true);
    const ReaderRun reload = runReader(input(first.result->state));
    EXPECT_TRUE(showsOnce(reload, 5, QStringLiteral("late"), 2));
    disk.set(false);

    hooks.reached = nullptr;
    consolidateAuditFolder(folder(), hooks);
    ::close(held);
    EXPECT_TRUE(showsOnce(runReader(input(reload.result->state)), 5, QStringLiteral("late"), 2));
    EXPECT_TRUE(showsOnce(runReader(input()), 5, QStringLiteral("late"), 2));
}

}  // namespace
}  // namespace qmk::test
