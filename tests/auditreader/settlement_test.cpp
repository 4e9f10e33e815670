// Reloads beside a claim that nothing a run wrote accounts for: it is settled by reading the
// consolidated files through once, and again only when it or one of them changes; a stop asked for
// meanwhile ends the run at the next piece read.

#include "auditreader/reader_fixture.h"

#include "audit/consolidationjournal.h"

#include <QSemaphore>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace qmk::test {
namespace {

class SettlementReloads : public AuditFolderTest {
protected:
    void SetUp() override
    {
        AuditFolderTest::SetUp();
        writeFolder();
    }

    // Consolidated files of a few megabytes, read in several pieces, beside audit files.
    void writeFolder()
    {
        audit_.clear();
        consolidated_.clear();
        fixtures::AuditFolderPlan plan;
        plan.records = 30000;
        plan.auditFiles = 3;
        plan.consolidatedFiles = 2;
        fixtures::writeAuditFolder(dataFolder(), plan);
        for (const AuditFolderEntry& e : listAuditFolder(folder()).entries) {
            if (e.fileClass == AuditFileClass::Audit && audit_.isEmpty())
                audit_ = e.path;
            if (e.fileClass == AuditFileClass::Consolidated)
                consolidated_ = e.path;
        }
        ASSERT_FALSE(audit_.isEmpty());
        ASSERT_FALSE(consolidated_.isEmpty());
    }

    // The first audit file as a run claims it (its records also in a consolidated file, where the
    // run published them, or stored nowhere yet); nothing a run wrote tells of it.
    void claimFirstFile(bool published)
    {
        if (published) {
            QFile from(audit_), to(consolidated_);
            ASSERT_TRUE(from.open(QIODevice::ReadOnly));
            ASSERT_TRUE(to.open(QIODevice::Append));
            ASSERT_GT(to.write(from.readAll()), 0);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(audit_).constData(), &st), 0);
        claim_ = path(QString::fromLatin1(claimedAuditName("5e771e", st.st_ino)));
        ASSERT_TRUE(QFile::rename(audit_, claim_));
    }

    static QStringList rows(const ReaderRun& run)
    {
        EXPECT_TRUE(run.result);
        QStringList all = run.result ? snapshotRows(*run.result->state->snapshot) : QStringList();
        all.sort();
        return all;
    }

    QString audit_, consolidated_, claim_;
};

// Every reload beside a standing claim shows what a fresh read shows; only the first, and the first
// after the claim or a consolidated file changed, reads the consolidated files.
TEST_F(SettlementReloads, AClaimIsSettledOnceUntilItOrAConsolidatedFileChanges)
{
    for (const bool published : {false, true}) {
        SCOPED_TRACE(published ? "its records published" : "its records stored nowhere");
        if (published) {
            ASSERT_TRUE(QDir(folder()).removeRecursively());
            writeFolder();
        }
        claimFirstFile(published);
        auto pieces = std::make_shared<std::atomic<int>>(0);
        AuditRunInput in = input();
        in.beforeSettlementRead = [pieces] { ++*pieces; };
        const QStringList fresh = rows(runReader(input()));
        ASSERT_FALSE(fresh.isEmpty());

        ReaderRun last = runReader(in);
        EXPECT_GT(pieces->load(), 1);
        EXPECT_EQ(rows(last), fresh);
        const auto reload = [&] {
            *pieces = 0;
            in.previous = last.result ? last.result->state : nullptr;
            last = runReader(in);
            return pieces->load();
        };
        EXPECT_EQ(reload(), 0);
        EXPECT_EQ(rows(last), fresh);
        EXPECT_EQ(reload(), 0);

        struct Change {
            const char* what;
            std::function<void()> make;
        };
        const Change changes[] = {
            {"a record reached the claim",
             [&] { fixtures::appendAuditRecords(claim_, {"Client{==}M1{==}2026-12-01 10:00:00 -- late{==}Ann{==}Payment"}); }},
            {"a consolidated file's time changed",
             [&] {
                 const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
                 ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(consolidated_).constData(), times, 0), 0);
             }},
        };
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            c.make();
            EXPECT_GT(reload(), 0);
            EXPECT_EQ(rows(last), rows(runReader(input())));
            EXPECT_EQ(reload(), 0);
        }
    }
}

// A stop asked for while a settlement reads ends the run at the next piece: nothing is handed over,
// and the run after it settles afresh.
TEST_F(SettlementReloads, AStopDuringASettlementEndsTheRunAtTheNextPiece)
{
    claimFirstFile(false);
    auto pieces = std::make_shared<std::atomic<int>>(0);
    AuditRunInput in = input();
    in.beforeSettlementRead = [pieces] { ++*pieces; };
    ASSERT_TRUE(runReader(in).result);
    const int whole = pieces->load();
    ASSERT_GT(whole, 2);

    *pieces = 0;
    auto inside = std::make_shared<std::atomic<bool>>(false);
    auto gate = std::make_shared<QSemaphore>();
    in.beforeSettlementRead = [pieces, inside, gate] {
        if (++*pieces == 2) {
            *inside = true;
            gate->acquire();  // a share slow to give the next piece
        }
    };
    ReaderRun run;
    Task task(QStringLiteral("thrAuditDB"));
    task.handlers.Run = [in](Task& t) { thrAuditDB_Run(t, in); };
    task.handlers.UpdateUI = [&](Task&, const QVariantHash& map) {
        if (map.contains(auditkeys::auditRunResult))
            run.result = map.value(auditkeys::auditRunResult).value<AuditRunResultPtr>();
    };
    task.handlers.Finished = [&](Task&) { run.finished = true; };
    task.handlers.Killed = [&](Task&) { run.killed = true; };
    task.start();
    ASSERT_TRUE(waitFor([&] { return inside->load(); }));
    task.stop();
    gate->release();
    ASSERT_TRUE(waitFor([&] { return run.finished || run.killed; }));
    EXPECT_TRUE(run.killed);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(pieces->load(), 2);
}

}  // namespace
}  // namespace qmk::test
