/*
 * Tests for the audit folder reader. Each test writes encrypted record files into the fixture's
 * folder and runs the reader through runReader with an AuditRunInput. It then checks the posts the
 * reader sent, as key and value maps, and the result it handed over. A later run is given an
 * earlier result's state, so chained runs check that a reload after files grow, shrink, vanish or
 * are replaced matches a fresh read with no state. The beforeOpen hook and the per-post callback
 * let a test change the folder or stop the task at a chosen moment. Two plain tests check the rule
 * for when a consolidation is due and how the client popup picks its selected row.
 */
#include "reader_fixture.h"

#include "audit/audittime.h"
#include "platform/systemerror.h"
#include "security/textcipher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace qmk::test {
namespace {

using AuditReaderTest = AuditFolderTest;

// The posts as "key=value" texts; row batches show their rows' cells.
QStringList described(const ReaderRun& run)
{
    QStringList out;
    // Every key of every post becomes one entry, in the order the posts came, so a key posted
    // twice appears twice.
    for (const QVariantHash& m : run.maps)
        for (auto it = m.begin(); it != m.end(); ++it) {
            QString value;
            // Each matter row shows as matter, help tag and client in brackets, for example
            // "[Matter 1|Matter 1|Client A]", with all of a post's rows run together.
            if (it.key() == auditkeys::boxMattersAddRow) {
                for (const AuditMatterRow& r : it.value().value<AuditMatterRows>())
                    value += QStringLiteral("[%1|%2|%3]").arg(r.matter, r.helpTag, r.client);
            } else if (it.key() == auditkeys::boxClientChangesAddRow) {
                const auto changes = it.value().value<AuditClientChanges>();
                // Client changes are read one row at a time through row(i), and each shows as
                // change text, author and sort key.
                for (qsizetype i = 0; i < changes.size(); ++i) {
                    const AuditClientChangeRow r = changes.row(i);
                    value += QStringLiteral("[%1|%2|%3]").arg(r.change, r.changedBy, r.sortKey);
                }
            } else if (it.key() != auditkeys::auditRunResult) {
                value = it.value().toString();
            }
            out.push_back(it.key() + QLatin1Char('=') + value);
        }
    return out;
}

TEST_F(AuditReaderTest, AFirstRunPostsItsKeysInTheOrderThePageExpects)
{
    const QString r1 = QStringLiteral("Client A{==}Matter 1{==}2021-03-14 09:05:07 -- Created{==}ann{==}Matter Basic");
    const QString r2 = QStringLiteral("Client B{==}matter 1{==}2021-03-15 10:00:00 -- Moved{==}bob{==}System Client");
    const QString r3 = QStringLiteral("Client A{==}-.-CLIENT LEVEL-.-{==}2021-03-16 11:00:00 -- Renamed{==}ann{==}System Client");
    writeFile(QStringLiteral("a.adb"), {r1, r2});
    writeFile(QStringLiteral("b.adbz"), {r3});
    QFile notes(path(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not an audit file");
    notes.close();
    // barFileValue reports byte offsets. These expectations hold only if each file is its records'
    // encodings written back to back: end1 is where r1 ends, end2 is the end of a.adb, and sizeB
    // is all of b.adbz.
    const qint64 end1 = encodeAuditRecord(r1).size();
    const qint64 end2 = end1 + encodeAuditRecord(r2).size();
    const qint64 sizeB = QFileInfo(path(QStringLiteral("b.adbz"))).size();

    AuditRunInput in = input();
    in.lastConsolidation.clear();  // never consolidated: one is due
    in.selMatter = -1;
    const ReaderRun run = runReader(in);
    ASSERT_TRUE(run.finished);

    const AuditTimeTexts times(in.locale);
    // The change text as the page shows it, after the record's time has been turned into the
    // locale's display form.
    auto change = [&](const QString& record) { return splitAuditRecord(times.displayText(record))->changeText; };
    const QStringList visible = {"TabPanel2Visible=false", "whlLoadingVisible=true", "pBarAuditDBVisible=true",
                                 "lblLoadingVisible=true"};
    // The maximum of 3 counts every name in the folder, notes.txt included, just as fileCount does
    // below.
    QStringList expected = {"addMatterTitleLines=", "pBarAuditDBMax=3", "pBarAuditDBValue=1", "barFileVisible=false"};
    expected += visible;
    // Only r1 yields a matter row. r2's matter differs from r1's only in letter case, which makes
    // it the same matter, and r3 names the client-level marker, which is never offered.
    expected += {QStringLiteral("barFileValue=%1").arg(end1), "boxMattersAddRow=[Matter 1|Matter 1|Client A]",
                 QStringLiteral("barFileValue=%1").arg(end2), "pBarAuditDBValue=2", "barFileVisible=true",
                 QStringLiteral("barFileMax=%1").arg(sizeB), "barFileValue=0"};
    expected += visible;
    expected += {QStringLiteral("barFileValue=%1").arg(sizeB), "pBarAuditDBValue=3", "auditRunResult=",
                 "popClientAddTopRows=", "popClientAddRow=Client A", "popClientAddRow=Client B",
                 "popClientSelectRow=0",
                 // Newest first.
                 QStringLiteral("boxClientChangesAddRow=[%1|ann|2021-03-16 11:00:00][%2|bob|2021-03-15 10:00:00]")
                     .arg(change(r3), change(r2)),
                 "boxMattersListIndex=0", "boxClientChangesSort=", "SetupConsolidate="};
    EXPECT_EQ(described(run), expected);

    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->folderFound);
    EXPECT_EQ(run.result->fileCount, 3);
    EXPECT_TRUE(run.result->fileRead);
    // r1 is the only Basic record. r2 and r3 are both System Client records, and the Client list
    // keeps its oldest key first, while the posted change rows above show the newest first.
    const AuditSnapshot& s = *run.result->state->snapshot;
    EXPECT_EQ(s.list(AuditKind::Basic).size(), 1);
    EXPECT_EQ(s.list(AuditKind::Basic).text(0), times.displayText(r1));
    EXPECT_EQ(s.list(AuditKind::Client).size(), 2);
    EXPECT_EQ(s.list(AuditKind::Client).key(0), "2021-03-15 10:00:00");
}

TEST_F(AuditReaderTest, ARunThatFindsNothingNewReadsNoFileAndPostsWhatItHolds)
{
    writeFile(QStringLiteral("a.adb"), {"C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}System Client"});
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    // The second run starts from the first run's state, with nothing on disk changed in between.
    AuditRunInput again = input(first.result->state);
    again.loadedDB = true;
    const ReaderRun second = runReader(again);
    ASSERT_TRUE(second.result);
    EXPECT_FALSE(second.result->fileRead);
    const QStringList keys = second.keys();
    // With no file read there is no file progress and no matter-list post, but the held client
    // changes are still posted once.
    EXPECT_FALSE(keys.contains(auditkeys::barFileVisible));
    EXPECT_FALSE(keys.contains(auditkeys::boxMattersListIndex));
    EXPECT_FALSE(keys.contains(auditkeys::boxMattersAddRow));
    EXPECT_EQ(keys.count(auditkeys::boxClientChangesAddRow), 1);
    // The client change list is sorted after every refill.
    EXPECT_TRUE(keys.contains(auditkeys::boxClientChangesSort));
    // The very same snapshot object is handed back, not a rebuilt copy.
    EXPECT_EQ(second.result->state->snapshot, first.result->state->snapshot);
}

TEST_F(AuditReaderTest, MattersTheListShowsAreNotOfferedAgainAndMarkersNeverAre)
{
    // Alpha and ALPHA are one matter. Beta has a kind no list names. --NM-- and the client-level
    // marker are markers. The blank record has empty client and matter. Gamma and été are already
    // listed.
    writeFile(QStringLiteral("a.adb"), {"C{==}Alpha{==}t{==}u{==}Matter Basic", "C{==}ALPHA{==}t{==}u{==}Matter Slip",
                                        "C{==}Beta{==}t{==}u{==}Other kind", "C{==}--NM--{==}t{==}u{==}Payment",
                                        "--NC--{==}-.-CLIENT LEVEL-.-{==}t{==}u{==}Payment", "{==}{==}t{==}u{==}Payment",
                                        "C{==}Gamma{==}t{==}u{==}Payment", "C{==}été{==}t{==}u{==}Payment"});
    AuditRunInput in = input();
    // Letter case ignored on either side, beyond ASCII too.
    in.listedMatters = {QStringLiteral("GAMMA"), QStringLiteral("ÉTÉ")};
    const ReaderRun run = runReader(in);
    AuditMatterRows rows;
    for (const QVariantHash& m : run.maps)
        rows += m.value(auditkeys::boxMattersAddRow).value<AuditMatterRows>();
    QStringList matters;
    for (const AuditMatterRow& r : rows)
        matters.push_back(r.matter);
    // An empty matter name is a matter like any other.
    EXPECT_EQ(matters, QStringList({"Alpha", "Beta", ""}));
    // The --NC-- marker and the empty client name are not listed as clients.
    EXPECT_EQ(run.result->state->clients, QStringList({"C"}));
    // All five Payment records are filed, marker and empty names included: --NM--, --NC--, the
    // blank one, Gamma and été.
    EXPECT_EQ(run.result->state->snapshot->list(AuditKind::Payment).size(), 5);
}

// The snapshot after a change between runs equals a fresh full read of the folder, and the first
// read equals what the generator wrote.
TEST_F(AuditReaderTest, AfterAppendShrinkDeleteAndReplaceTheSnapshotEqualsAFreshRead)
{
    fixtures::AuditFolderPlan plan;
    plan.records = 600;
    plan.auditFiles = 4;
    plan.consolidatedFiles = 1;
    const fixtures::AuditFolderManifest manifest = fixtures::writeAuditFolder(dataFolder(), plan);
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    const AuditSnapshot& s = *first.result->state->snapshot;
    // For each kind, both the count and a SHA-256 over its keys, each key followed by a newline,
    // must match what the generator recorded in its manifest.
    for (int k = 0; k < kAuditKindCount; ++k) {
        const AuditRecordList& list = s.list(static_cast<AuditKind>(k));
        EXPECT_EQ(list.size(), manifest.kindCounts[size_t(k)]) << k;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (qsizetype i = 0; i < list.size(); ++i) {
            hash.addData(list.keyUtf8(i));
            hash.addData("\n");
        }
        EXPECT_EQ(hash.result().toHex(), manifest.kindKeyHashes[size_t(k)]) << k;
    }
    EXPECT_EQ(first.result->state->clients.size(), manifest.distinctClients);

    // Only files classed as audit files are changed below, one per step, so at least four are
    // needed.
    QStringList audits;
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
        if (e.fileClass == AuditFileClass::Audit)
            audits.push_back(e.path);
    ASSERT_GE(audits.size(), 4);
    // A second generated batch with another seed supplies new records. Its 40 records are split
    // 20, 5 and 15 among the append, replace and new-file steps.
    const QStringList more = fixtures::auditRecordsOf([] {
        fixtures::AuditFolderPlan p;
        p.records = 40;
        p.seed = 99;
        p.clients = 3;
        return p;
    }());

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"append", [&] { fixtures::appendAuditRecords(audits[0], more.mid(0, 20)); }},
        {"shrink", [&] { QFile::resize(audits[1], QFileInfo(audits[1]).size() / 2); }},
        {"delete", [&] { QFile::remove(audits[2]); }},
        {"replace",
         [&] {
             // A new file under an old name: another identity.
             const QString temp = path(QStringLiteral("temp"));
             // Copying, growing the copy, removing the original and renaming the copy over it
             // keeps the name but leaves a different file behind it.
             QFile::copy(audits[3], temp);
             fixtures::appendAuditRecords(temp, more.mid(20, 5));
             QFile::remove(audits[3]);
             QFile::rename(temp, audits[3]);
         }},
        {"new file", [&] { writeFile(QStringLiteral("zz new.adb"), more.mid(25, 15)); }},
    };
    // Each step's reload starts from the previous step's incremental state, so errors would add up
    // across the steps. The run without state is the reference every time.
    AuditReaderStatePtr held = first.result->state;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        AuditRunInput in = input(held);
        in.loadedDB = true;
        const ReaderRun again = runReader(in);
        const ReaderRun fresh = runReader(input());
        ASSERT_TRUE(again.result && fresh.result);
        EXPECT_EQ(snapshotRows(*again.result->state->snapshot), snapshotRows(*fresh.result->state->snapshot));
        EXPECT_EQ(again.result->state->clients, fresh.result->state->clients);
        held = again.result->state;
    }
}

// The product's text is not judged: a record whose bytes are not UTF-8 is filed and counted like the
// others, with replacement characters where its bytes are not UTF-8.
TEST_F(AuditReaderTest, ARecordThatIsNotUtf8IsShownWithReplacementCharacters)
{
    {
        // The record's bytes are encrypted as they are and written as cipher text, so its
        // plaintext holds 0xE9 and 0xFF, which are not valid UTF-8 at those places.
        QFile f(path(QStringLiteral("a.adb")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        AuditFileWriter writer(f);
        writer.writeCipherText(
            Encrypt(kAuditKey, "Caf\xe9{==}M\xff{==}2021-03-14 09:05:07 -- x{==}u{==}System Client"));
    }
    const ReaderRun run = runReader(input());
    ASSERT_TRUE(run.result);
    const AuditRecordList& clients = run.result->state->snapshot->list(AuditKind::Client);
    ASSERT_EQ(clients.size(), 1);
    EXPECT_EQ(clients.key(0), "2021-03-14 09:05:07");
    // Each bad byte becomes one U+FFFD, and the record's time appears in the locale's short
    // display form.
    EXPECT_TRUE(clients.text(0).startsWith(QStringLiteral("Caf\uFFFD{==}M\uFFFD{==}3/14/21 @ ")));
    EXPECT_EQ(run.result->state->clients, QStringList({QStringLiteral("Caf\uFFFD")}));
    EXPECT_TRUE(described(run).contains(QStringLiteral("boxMattersAddRow=[M\uFFFD|M\uFFFD|Caf\uFFFD]")));
}

// A client's name keeps the form a fresh read gives (the first met in listing order), however the
// files that name it came in.
TEST_F(AuditReaderTest, AClientNameKeepsTheLetterCaseOfAFreshRead)
{
    // On its own, b.adb makes "client 2" the client's spelling.
    writeFile(QStringLiteral("b.adb"), {"client 2{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Payment"});
    const ReaderRun first = runReader(input());
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->state->clients, QStringList({"client 2"}));
    // A file listed before it, and one that grows, name the same client otherwise.
    writeFile(QStringLiteral("a.adb"), {"Client 2{==}M{==}2021-03-15 09:05:07 -- x{==}u{==}Payment",
                                        "CLIENT 3{==}M{==}2021-03-15 09:05:08 -- x{==}u{==}Payment"});
    fixtures::appendAuditRecords(path(QStringLiteral("b.adb")),
                                 {"client 3{==}M{==}2021-03-16 09:05:07 -- x{==}u{==}Payment"});
    // The reload saw "client 2" first, yet it must end with the spellings a fresh read takes from
    // a.adb, because a.adb is listed before b.adb.
    const ReaderRun again = runReader(input(first.result->state));
    const ReaderRun fresh = runReader(input());
    ASSERT_TRUE(again.result && fresh.result);
    EXPECT_EQ(fresh.result->state->clients, QStringList({"Client 2", "CLIENT 3"}));
    EXPECT_EQ(again.result->state->clients, fresh.result->state->clients);
}

TEST_F(AuditReaderTest, RecordsAppendedWhileARunReadsAreReadByTheNext)
{
    QStringList records;
    // Minutes cycle through i % 60 padded to two digits. For example, i = 75 gives "09:15:00".
    for (int i = 0; i < 200; ++i)
        records.push_back(QStringLiteral("C{==}M{==}2021-03-14 09:%1:00 -- x{==}u{==}Matter Basic").arg(i % 60, 2, 10, QLatin1Char('0')));
    writeFile(QStringLiteral("a.adb"), records);
    bool appended = false;
    // At the first file-progress post, while a.adb is still being read, one more record is
    // appended to it.
    const ReaderRun first = runReader(input(), [&](Task&, const QVariantHash& m) {
        if (!appended && m.contains(auditkeys::barFileValue)) {
            appended = true;
            fixtures::appendAuditRecords(path(QStringLiteral("a.adb")),
                                         {"C{==}M{==}2021-03-15 09:00:00 -- late{==}u{==}Matter Basic"});
        }
    });
    ASSERT_TRUE(appended);
    // Read within the same second as the append, whatever the file's time says.
    const ReaderRun second = runReader(input(first.result->state));
    const AuditRecordList& basics = second.result->state->snapshot->list(AuditKind::Basic);
    // The 200 original records plus the late one; the late record is the newest and so comes last.
    ASSERT_EQ(basics.size(), 201);
    EXPECT_EQ(basics.key(200), "2021-03-15 09:00:00");
}

TEST_F(AuditReaderTest, DanglingLinksUnreadableAndVanishingFilesDoNotStopTheRun)
{
    const QString record = QStringLiteral("C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Matter Basic");
    // x.adb is a link to a name that does not exist, next to four real files of one record each.
    for (const char* name : {"a.adb", "gone.adb", "locked.adb", "z.adb"})
        writeFile(QString::fromLatin1(name), {record});
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), path(QStringLiteral("x.adb"))));
    AuditRunInput in = input();
    in.threads = 1;
    // Between the listing and the opening one file goes away and another turns into something
    // that cannot be read as a file.
    in.beforeOpen = [](const QString& file) {
        if (file.endsWith(QLatin1String("gone.adb"))) {
            QFile::remove(file);
        } else if (file.endsWith(QLatin1String("locked.adb")) && QFile::exists(file)) {
            QFile::remove(file);
            QDir().mkdir(file);
        }
    };
    const ReaderRun run = runReader(in);
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.result);
    // Named with the system's reason.
    EXPECT_EQ(run.result->unreadable, QStringList({QStringLiteral("locked.adb (%1)").arg(systemErrorText(EISDIR))}));
    // Only a.adb and z.adb give records. gone.adb vanished, locked.adb is now a folder, and the
    // dangling link gives nothing and is not reported.
    EXPECT_EQ(run.result->state->snapshot->list(AuditKind::Basic).size(), 2);

    // Told once; tried again at every run, and read once it can be.
    const ReaderRun again = runReader(input(run.result->state));
    // The failure was already reported by the earlier run, so it is not reported again, while the
    // count stays at 2.
    EXPECT_TRUE(again.result->unreadable.isEmpty());
    EXPECT_EQ(again.result->state->snapshot->list(AuditKind::Basic).size(), 2);
    QDir().rmdir(path(QStringLiteral("locked.adb")));
    writeFile(QStringLiteral("locked.adb"), {record});
    const ReaderRun readable = runReader(input(again.result->state));
    // Once locked.adb is a file again, the next reload reads it: 2 + 1 = 3.
    EXPECT_EQ(readable.result->state->snapshot->list(AuditKind::Basic).size(), 3);
}

// The name of the audit folder swapped, before every file a reload opens, with a link to a private
// folder whose files have the same names and other records: the reload reads the folder it listed, all
// of it and nothing else, and nothing in the private folder is touched.
TEST_F(AuditReaderTest, AReloadReadsTheFolderItListedWhateverIsSwappedAtItsName)
{
    const QString ours = QStringLiteral("C{==}M{==}2021-03-14 09:05:07 -- ours{==}u{==}Matter Basic");
    const QString theirs = QStringLiteral("C{==}M{==}2021-03-14 09:05:07 -- theirs{==}u{==}Matter Basic");
    const QTemporaryDir elsewhere;
    const QString privateFolder = QDir(elsewhere.path()).filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(privateFolder));
    // Each of eight names holds two "ours" records in the audit folder, and one "theirs" record in
    // the private folder.
    for (int f = 0; f < 8; ++f) {
        const QString name = QStringLiteral("%1.adb").arg(f);
        writeFile(name, {ours, ours});
        QFile other(QDir(privateFolder).filePath(name));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        AuditFileWriter writer(other);
        writer.writeRecord(theirs);
    }
    // The decoy is a link in the data folder that points at the private folder.
    const QByteArray name = QFile::encodeName(folder()), decoy = QFile::encodeName(dataFolder() + "/decoy");
    ASSERT_EQ(::symlink(QFile::encodeName(privateFolder).constData(), decoy.constData()), 0);
    // The private folder's modification time is kept, so any entry made, removed or renamed in it
    // would show afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(privateFolder).constData(), &before), 0);

    AuditRunInput in = input();
    in.threads = 2;
    std::atomic<int> swaps{0};
    // Before every open, the folder's name and the decoy link are exchanged atomically. After an
    // odd number of swaps, the link sits at the folder's name.
    in.beforeOpen = [&](const QString&) {
        if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, decoy.constData(), RENAME_EXCHANGE) == 0)
            ++swaps;
    };
    const ReaderRun run = runReader(in);
    // An odd count is swapped back once, so the fixture's folder is at its own name again.
    if (swaps % 2 != 0) {
        ASSERT_EQ(::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, decoy.constData(), RENAME_EXCHANGE), 0);
    }
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.result);
    // At least one swap for each of the eight files opened.
    EXPECT_GE(swaps.load(), 8);
    EXPECT_TRUE(run.result->unreadable.isEmpty()) << run.result->unreadable.join('\n').toStdString();
    EXPECT_TRUE(run.result->folderRefused.isEmpty());
    const AuditRecordList& basics = run.result->state->snapshot->list(AuditKind::Basic);
    // 8 files × 2 records = 16, and none of them may come from the private folder.
    ASSERT_EQ(basics.size(), 16);
    for (qsizetype i = 0; i < basics.size(); ++i)
        EXPECT_TRUE(basics.text(i).contains(QStringLiteral("ours")));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(privateFolder).constData(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(AuditReaderTest, ARunStoppedPartWayHandsOverNothing)
{
    for (int f = 0; f < 6; ++f)
        writeFile(QStringLiteral("%1.adb").arg(f), {"C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}Matter Basic"});
    AuditRunInput in = input();
    in.threads = 1;
    // A 30 ms pause before each open keeps the run going long enough for the stop to land part
    // way.
    in.beforeOpen = [](const QString&) { QThread::msleep(30); };
    // Asks the task to stop at the first file-progress post.
    const ReaderRun run = runReader(in, [](Task& task, const QVariantHash& m) {
        if (m.contains(auditkeys::barFileValue))
            task.stop();
    });
    EXPECT_TRUE(run.killed);
    EXPECT_FALSE(run.finished);
    EXPECT_FALSE(run.result);
    // The client popup rows are never posted, so a stopped run never reaches its final posts.
    EXPECT_FALSE(run.keys().contains(auditkeys::popClientAddTopRows));
}

TEST_F(AuditReaderTest, WithoutAFolderNothingIsReadAndWhatIsHeldStays)
{
    writeFile(QStringLiteral("a.adb"), {"C{==}M{==}2021-03-14 09:05:07 -- x{==}u{==}System Client"});
    const ReaderRun first = runReader(input());
    // The whole audit folder goes, but the first run's state is still held and passed on.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    AuditRunInput in = input(first.result->state);
    in.loadedDB = true;
    const ReaderRun run = runReader(in);
    ASSERT_TRUE(run.result);
    EXPECT_FALSE(run.result->folderFound);
    EXPECT_EQ(run.result->state->snapshot->list(AuditKind::Client).size(), 1);
    // No folder means no file progress maximum, while the held client changes are still posted
    // once.
    EXPECT_FALSE(run.keys().contains(auditkeys::pBarAuditDBMax));
    EXPECT_EQ(run.keys().count(auditkeys::boxClientChangesAddRow), 1);
}

TEST(AuditConsolidationDue, FortyDaysAfterTheLastOneAndWheneverTheDateIsUnknown)
{
    const QDateTime last(QDate(2026, 1, 1), QTime(0, 0));
    struct Case {
        const char* what;
        QString stored;
        QDateTime now;
        bool due;
    };
    // 3,456,000 s is 40 × 86,400 s, exactly forty days, which is not yet due. One second more is
    // due. A stored date that is empty or cannot be read always counts as due.
    const Case cases[] = {
        {"never consolidated", QString(), last, true},
        {"39 days", "2026-01-01", last.addDays(39), false},
        {"exactly 3,456,000 s", "2026-01-01", last.addSecs(3'456'000), false},
        {"one second more", "2026-01-01", last.addSecs(3'456'001), true},
        {"an unreadable date", "yesterday", last, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(consolidationDue(c.stored, c.now), c.due);
    }
}

TEST(AuditClientPopup, ClientsAreFoundAgainByNameElseByTheClampedRow)
{
    const QStringList clients = {"Able", "Baker & Sons", "Charlie"};
    struct Case {
        const char* what;
        qint64 index;
        QString text;
        int select;
    };
    // Selection indexes count two top rows, ALL and the separator, before the clients. Charlie,
    // third among the clients, is therefore row 4.
    const Case cases[] = {
        {"first read", -1, QString(), 0},
        {"ALL", 0, "ALL", 0},
        // A client that sorts earlier moved Charlie from row 3 to row 4.
        {"found by name", 3, "Charlie", 4},
        {"doubled ampersands", 2, "Baker && Sons", 3},
        {"gone: the row clamped", 9, "Zulu", 4},
        {"gone: never the separator", 1, "-", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AuditClientPopupPost post = auditClientPopup(clients, c.index, c.text);
        // Ampersands in client names are doubled in the rows, and a stored text in that doubled
        // form is matched against them.
        EXPECT_EQ(post.rows, QStringList({"Able", "Baker && Sons", "Charlie"}));
        EXPECT_EQ(post.select, c.select);
    }
    // An empty client list and an index past its end still give row 0.
    EXPECT_EQ(auditClientPopup({}, 5, "x").select, 0);
}

// Under ThreadSanitizer: a fill walks the snapshot it took while the reader builds and hands over
// the next one.
TEST_F(AuditReaderTest, ASnapshotHandedOverWhileAnotherTaskWalksTheOldOne)
{
    fixtures::AuditFolderPlan plan;
    plan.records = 400;
    fixtures::writeAuditFolder(dataFolder(), plan);
    // installed is replaced below by whatever snapshot the next reload hands over.
    AuditSnapshotPtr installed = runReader(input()).result->state->snapshot;
    const qsizetype held = installed->list(AuditKind::Basic).size();

    Task walker(QStringLiteral("thrLoadMat"));
    std::atomic<qsizetype> walked{0};
    // The walker captures its own pointer by value, so the old snapshot stays alive however
    // installed changes.
    const AuditSnapshotPtr taken = installed;
    // Twenty passes over every kind, yielding after each record, keep the walk going while the
    // reader runs.
    walker.handlers.Run = [taken, &walked](Task& t) {
        for (int pass = 0; pass < 20; ++pass)
            for (int k = 0; k < kAuditKindCount; ++k) {
                const AuditRecordList& list = taken->list(static_cast<AuditKind>(k));
                for (qsizetype i = 0; i < list.size(); ++i) {
                    walked += list.text(i).size() > 0 ? 1 : 0;
                    t.yield();
                }
            }
    };
    bool walkerDone = false;
    walker.handlers.Finished = [&](Task&) { walkerDone = true; };
    walker.start();
    // One record goes onto the first listed file, so the next snapshot's Basic list grows by one.
    fixtures::appendAuditRecords(path(listAuditFolder(folder()).entries.front().name),
                                 {"C{==}M{==}2021-03-15 09:00:00 -- x{==}u{==}Matter Basic"});
    // The inner run is a fresh read giving current state; the outer run is the reload from that
    // state, and it posts the new snapshot.
    const ReaderRun run = runReader(input(runReader(input()).result->state), [&](Task&, const QVariantHash& m) {
        if (m.contains(auditkeys::auditRunResult))
            installed = m.value(auditkeys::auditRunResult).value<AuditRunResultPtr>()->state->snapshot;
    });
    ASSERT_TRUE(waitFor([&] { return walkerDone; }));
    EXPECT_GT(walked.load(), 0);
    // The walked snapshot is unchanged in size while the installed one has the appended record.
    EXPECT_EQ(taken->list(AuditKind::Basic).size(), held);
    EXPECT_EQ(installed->list(AuditKind::Basic).size(), held + 1);
}

}  // namespace
}  // namespace qmk::test
