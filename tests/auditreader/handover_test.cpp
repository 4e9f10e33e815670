// A consolidation hands what it merged to the reader's bookkeeping: the records of the new file are
// the books it merged, so the next reload reads only what is new, and still equals a fresh read.

#include "reader_fixture.h"

#include "audit/consolidation.h"

#include <QMutex>
#include <QMutexLocker>

namespace qmk::test {
namespace {

using HandOverTest = AuditFolderTest;

// Record for record, in order; a mismatch is told by its first differing row, not by every row.
void expectSameRecords(const AuditSnapshot& got, const AuditSnapshot& fresh)
{
    const QStringList a = snapshotRows(got), b = snapshotRows(fresh);
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    EXPECT_TRUE(a == b) << a.size() << " rows against " << b.size() << " of a fresh read; first difference at " << i
                        << ": " << a.value(i).toStdString() << " against " << b.value(i).toStdString();
}

ConsolidationOutcome consolidate(const QString& folder, std::function<void(ConsolidationPoint)> reached = {})
{
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.draw = [] { return 42; };
    hooks.reached = std::move(reached);
    return consolidateAuditFolder(folder, hooks);
}

TEST_F(HandOverTest, AReloadAfterAConsolidationEqualsAFreshReadAndOpensOnlyWhatIsNew)
{
    struct Case {
        const char* what;
        std::vector<fixtures::AuditFileDamage> damage;
        bool growLastSourceBefore = false;  // after the reader's last run, before the consolidation
        bool growFirstSourceDuring = false;  // once it was copied: what it gained moves to a file of its own
        bool newFileOpened = false;          // read on from where the books stop
    };
    const Case cases[] = {
        {"every source merged and deleted", {}},
        {"a damaged source left in place", {{1, fixtures::AuditDamage::BadBase64}}},
        {"a source grown after the last read", {}, true, false, true},
        {"a source grown while it was merged", {}, false, true},
    };
    const QStringList more = fixtures::auditRecordsOf([] {
        fixtures::AuditFolderPlan p;
        p.records = 30;
        p.seed = 7;
        return p;
    }());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::AuditFolderPlan plan;
        plan.records = 400;
        plan.auditFiles = 4;
        plan.consolidatedFiles = 1;
        plan.damage = c.damage;
        fixtures::writeAuditFolder(dataFolder(), plan);
        QStringList sources;
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            if (e.fileClass == AuditFileClass::Audit)
                sources.push_back(e.path);
        ASSERT_EQ(sources.size(), 4);

        const ReaderRun first = runReader(input());
        ASSERT_TRUE(first.result);
        if (c.growLastSourceBefore)
            fixtures::appendAuditRecords(sources.last(), more.mid(0, 3));
        const ConsolidationOutcome outcome = consolidate(folder(), [&](ConsolidationPoint point) {
            if (point == ConsolidationPoint::Retiring && c.growFirstSourceDuring)
                fixtures::appendAuditRecords(sources.first(), more.mid(3, 2));
        });
        ASSERT_FALSE(outcome.written.isEmpty());
        ASSERT_EQ(outcome.filesMerged, c.damage.empty() ? 4 : 3);
        EXPECT_EQ(outcome.filesDeleted, outcome.filesMerged);

        const AuditReaderStatePtr handed = handOverConsolidation(first.result->state, outcome, folder());
        ASSERT_TRUE(handed);
        EXPECT_EQ(handed->files.count(outcome.writtenRaw), 1u);
        expectSameRecords(*handed->snapshot, snapshotOfBooks(*handed));
        const ReaderRun freshNow = runReader(input());
        ASSERT_TRUE(freshNow.result);
        if (!c.growLastSourceBefore && !c.growFirstSourceDuring) {
            // What the books hold is what the folder holds.
            expectSameRecords(*handed->snapshot, *freshNow.result->state->snapshot);
            EXPECT_EQ(handed->clients, freshNow.result->state->clients);
        }

        // Records with the keys of records held: the order among equal keys must be a fresh read's.
        QStringList added = more.mid(10, 5);
        const AuditRecordList& held = handed->snapshot->list(AuditKind::Basic);
        ASSERT_GT(held.size(), 0);
        added.push_back(QStringLiteral("Zed{==}M{==}%1 -- again{==}u{==}Matter Basic").arg(held.key(0)));
        writeFile(QStringLiteral("zz new.adb"), added);

        QMutex lock;
        QStringList opened;
        AuditRunInput in = input(handed);
        in.loadedDB = true;
        in.beforeOpen = [&](const QString& path) {
            QMutexLocker locked(&lock);
            opened.push_back(QFileInfo(path).fileName());
        };
        const ReaderRun reload = runReader(in);
        const ReaderRun fresh = runReader(input());
        ASSERT_TRUE(reload.result && fresh.result);
        expectSameRecords(*reload.result->state->snapshot, *fresh.result->state->snapshot);
        EXPECT_EQ(reload.result->state->clients, fresh.result->state->clients);
        EXPECT_TRUE(opened.contains(QStringLiteral("zz new.adb")));
        EXPECT_EQ(opened.contains(outcome.written), c.newFileOpened) << opened.join(u',').toStdString();
        QFile::remove(path(QStringLiteral("zz new.adb")));
    }
}

// A source rewritten in place after the reader read it, to the same size, is still the file of its
// book by name, identity and length: only its bytes tell that the book no longer holds its records.
TEST_F(HandOverTest, ASourceRewrittenToTheSameSizeIsNotTakenForWhatWasRead)
{
    auto record = [](char who, int i) {
        return QStringLiteral("Client %1{==}M{==}2021-03-14 09:0%2:00 -- x{==}u{==}Matter Basic").arg(QLatin1Char(who)).arg(i);
    };
    writeFile(QStringLiteral("a.adb"), {record('A', 1), record('A', 2)});
    writeFile(QStringLiteral("b.adb"), {record('B', 3), record('B', 4)});
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    {
        QFile b(path(QStringLiteral("b.adb")));
        ASSERT_TRUE(b.open(QIODevice::ReadWrite));  // in place: the same inode
        AuditFileWriter writer(b);
        writer.writeRecord(record('C', 5));
        writer.writeRecord(record('C', 6));
    }
    const ConsolidationOutcome outcome = consolidate(folder());
    ASSERT_EQ(outcome.filesDeleted, 2);
    const AuditReaderStatePtr handed = handOverConsolidation(first.result->state, outcome, folder());
    ASSERT_TRUE(handed && handed->files.count(outcome.writtenRaw));
    EXPECT_EQ(handed->files.at(outcome.writtenRaw)->records[size_t(AuditKind::Basic)].size(), 2);
    expectSameRecords(*handed->snapshot, snapshotOfBooks(*handed));

    AuditRunInput in = input(handed);
    in.loadedDB = true;
    const ReaderRun reload = runReader(in);
    const ReaderRun fresh = runReader(input());
    ASSERT_TRUE(reload.result && fresh.result);
    expectSameRecords(*reload.result->state->snapshot, *fresh.result->state->snapshot);
    EXPECT_EQ(fresh.result->state->clients, QStringList({"Client A", "Client C"}));
}

TEST_F(HandOverTest, WithoutANewFileOrBooksNothingIsHandedOver)
{
    writeFile(QStringLiteral("a.adb"), {"C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Matter Basic"});
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    ConsolidationOutcome nothing;
    EXPECT_EQ(handOverConsolidation(first.result->state, nothing, folder()), first.result->state);
    EXPECT_EQ(handOverConsolidation(nullptr, consolidate(folder()), folder()), nullptr);
}

}  // namespace
}  // namespace qmk::test
