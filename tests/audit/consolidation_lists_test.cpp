// The audit reader's lists while a consolidation's claims stand: every record once, whatever the
// journal's state, and what reached a claim after its merge read where it stands.

#include "auditreader/reader_fixture.h"

#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "audit/consolidationlock.h"
#include "common/test_support.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qmk::test {
namespace {

class ConsolidationLists : public AuditFolderTest {
protected:
    void SetUp() override
    {
        AuditFolderTest::SetUp();
        fixtures::AuditFolderPlan plan;
        plan.records = 120;
        plan.auditFiles = 3;
        plan.consolidatedFiles = 1;
        fixtures::writeAuditFolder(dataFolder(), plan);
        expected_ = rows(runReader(input()));
        hooks_.today = [] { return QDate(2026, 12, 1); };
        hooks_.threads = 1;
    }

    static QStringList rows(const ReaderRun& run)
    {
        EXPECT_TRUE(run.result);
        QStringList all = run.result ? snapshotRows(*run.result->state->snapshot) : QStringList();
        all.sort();
        return all;
    }

    // The rows a fresh read gives of these records alone.
    QStringList rowsOf(const QStringList& records) const
    {
        QTemporaryDir other;
        const QString audit = auditFolderIn(other.path());
        EXPECT_TRUE(QDir().mkpath(audit));
        fixtures::appendAuditRecords(audit + QStringLiteral("/only.adb"), records);
        AuditRunInput in = input();
        in.folder = audit;
        return rows(runReader(in));
    }

    // The rows as expected, with those of `added` (rowsOf) besides.
    void expectRows(const ReaderRun& run, const QStringList& added = {})
    {
        QStringList want = expected_ + added;
        want.sort();
        const QStringList got = rows(run);
        QStringList missing = want, extra = got;
        for (const QString& r : got)
            missing.removeOne(r);
        for (const QString& r : want)
            extra.removeOne(r);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(missing.isEmpty() && extra.isEmpty())
            << "missing: " << missing.join("\n").toStdString() << "\nnot expected: " << extra.join("\n").toStdString();
    }

    // The folder written afresh, and a run stopped right after it published.
    void writeFolderAndStopAfterPublishing()
    {
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        fixtures::AuditFolderPlan plan;
        plan.records = 120;
        plan.auditFiles = 3;
        plan.consolidatedFiles = 1;
        fixtures::writeAuditFolder(dataFolder(), plan);
        struct Died {};
        hooks_.reached = [](ConsolidationPoint at) {
            if (at == ConsolidationPoint::Published)
                throw Died{};
        };
        EXPECT_THROW(consolidateAuditFolder(folder(), hooks_), Died);
        hooks_.reached = nullptr;
    }

    QString firstAuditFile() const
    {
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            if (e.fileClass == AuditFileClass::Audit)
                return e.path;
        return {};
    }

    QStringList expected_;
    ConsolidationHooks hooks_;
};

QString record(const QString& what)
{
    return QStringLiteral("Client{==}M1{==}2026-12-01 10:00:00 -- %1{==}Ann{==}Payment").arg(what);
}

// A run stopped after it published (its claims and the published file stand) is read once, whether
// its journal reads, cannot be used, or is gone.
TEST_F(ConsolidationLists, AStoppedRunIsReadOnceWhateverItsJournal)
{
    struct Died {};
    hooks_.reached = [](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Published)
            throw Died{};
    };
    EXPECT_THROW(consolidateAuditFolder(folder(), hooks_), Died);
    const QString journal = folder() + "/" + kConsolidationJournalName;
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray saved = f.readAll();
    ASSERT_TRUE(f.resize(0));
    f.write("no journal at all\n");
    f.close();
    const ReaderRun unusable = runReader(input());
    expectRows(unusable);
    expectRows(runReader(input(unusable.result->state)));
    ASSERT_TRUE(QFile::remove(journal));
    expectRows(runReader(input()));
    // Whole again, it is completed by the reader.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(saved);
    f.close();
    expectRows(runReader(input()));
    EXPECT_FALSE(QFile::exists(journal));
}

// While a stop on a journal or mark that cannot be read stands, the reader reads each record once,
// the claims and the files named back from them settled by their records: afresh, on a reload, and
// after the stop.
TEST_F(ConsolidationLists, EachRecordIsReadOnceWhileADamagedJournalOrMarkStopsTheRuns)
{
    const QString journal = folder() + "/" + kConsolidationJournalName;
    const auto zero = [](const QString& path) {
        const qint64 size = QFileInfo(path).size();
        ASSERT_TRUE(QFile::resize(path, 0));
        ASSERT_TRUE(QFile::resize(path, size));
    };
    const auto markPath = [&] {
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            if (e.name.endsWith(kConsolidationMarkSuffix))
                return e.path;
        return QString();
    };
    const auto nameClaimsBack = [&] {
        const QString mark = markPath();
        const QByteArray runId = QFileInfo(mark).fileName().toUtf8().sliced(kConsolidationTempPrefix.size()).chopped(kConsolidationMarkSuffix.size());
        const std::optional<JournalEntry> read = readRunMark(folder(), runId);
        ASSERT_TRUE(read);
        for (const MergedSource& s : read->sources)
            ASSERT_TRUE(QFile::rename(folder() + "/" + QString::fromUtf8(s.claimedName), folder() + "/" + QString::fromUtf8(s.rawName)));
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"the journal zeroed, the claims named back", [&] { nameClaimsBack(); zero(journal); }},
        {"the journal and the mark zeroed, the claims as they are", [&] { zero(journal); zero(markPath()); }},
        {"the journal removed, the mark zeroed, the claims named back",
         [&] { nameClaimsBack(); ASSERT_TRUE(QFile::remove(journal)); zero(markPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFolderAndStopAfterPublishing();
        c.damage();
        const ReaderRun damaged = runReader(input());
        expectRows(damaged);
        expectRows(runReader(input(damaged.result->state)));
        EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.join("\n").contains("To go on"));
        expectRows(runReader(input(damaged.result->state)));
        expectRows(runReader(input()));
    }
}

// A run stopped after it published, then its claims named back as the audit files they were, or its
// journal and mark removed: each record is read once while a live console holds the lock (the lists
// alone), once the reader could complete the run, and after the next compression.
TEST_F(ConsolidationLists, AStoppedRunIsReadOnceWhenItsClaimsAreNamedBackOrNothingTellsOfThem)
{
    for (const bool namedBack : {true, false}) {
        SCOPED_TRACE(namedBack ? "the claims named back" : "the journal and the mark removed");
        writeFolderAndStopAfterPublishing();
        const QString journal = folder() + "/" + kConsolidationJournalName;
        if (namedBack) {
            const JournalRead read = readConsolidationJournal(folder());
            ASSERT_EQ(read.state, JournalRead::State::Read);
            for (const MergedSource& s : read.journal.entries.at(0).sources)
                ASSERT_EQ(::rename(auditChildNativePath(folder(), s.claimedName).constData(),
                                   auditChildNativePath(folder(), s.rawName).constData()),
                          0);
        } else {
            ASSERT_TRUE(QFile::remove(journal));
            for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
                if (e.name.endsWith(kConsolidationMarkSuffix)) {
                    ASSERT_TRUE(QFile::remove(e.path));
                }
        }
        {
            ConsolidationLock live(folder());
            ASSERT_TRUE(live.take());
            expectRows(runReader(input()));
        }
        expectRows(runReader(input()));
        EXPECT_TRUE(consolidateAuditFolder(folder(), hooks_).problems.isEmpty());
        expectRows(runReader(input()));
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
            EXPECT_FALSE(e.name.startsWith(QLatin1String(".consolidating"))) << e.name.toStdString();
    }
}

// A record that reached a claim after its merge and could not be moved out (the disk was full) is
// read where it stands, also when more reach it, and once it is moved out.
TEST_F(ConsolidationLists, WhatAClaimHoldsBeyondItsMergeIsReadOnce)
{
    const int held = ::open(QFile::encodeName(firstAuditFile()).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    const auto append = [&](const QString& text) {
        const QByteArray bytes = encodeAuditRecord(text);
        ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
    };
    test::DiskFull disk;
    hooks_.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing)
            append(record("late"));
        if (at == ConsolidationPoint::Retiring)
            disk.set(true);
    };
    const QStringList late = rowsOf({record("late")}), both = rowsOf({record("late"), record("later")});
    const ConsolidationOutcome stuck = consolidateAuditFolder(folder(), hooks_);
    ASSERT_FALSE(stuck.written.isEmpty());
    ASSERT_FALSE(stuck.problems.isEmpty());
    // Still no room while the reader reads: its completion of the run cannot move the record either.
    const ReaderRun first = runReader(input());
    expectRows(first, late);
    disk.set(false);
    append(record("later"));
    disk.set(true);
    const ReaderRun reload = runReader(input(first.result->state));
    expectRows(reload, both);
    disk.set(false);

    hooks_.reached = nullptr;
    consolidateAuditFolder(folder(), hooks_);
    ::close(held);
    expectRows(runReader(input(reload.result->state)), both);
}

}  // namespace
}  // namespace qmk::test
