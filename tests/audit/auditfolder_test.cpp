#include "audit/auditfile.h"
#include "audit/auditdir.h"
#include "audit/auditfolder.h"
#include "audit/auditrecord.h"
#include "audit/audittime.h"
#include "audit/claimsettlement.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "audit/consolidationlock.h"
#include "fixtures/auditfolder.h"
#include "recordcount.h"
#include "platform/systemerror.h"
#include "store/libraries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qmk {
namespace {

void touch(const QString& path, const QByteArray& bytes = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(AuditFolder, ChildrenAreClassifiedListedInCodePointOrderAndAllCounted)
{
    const QTemporaryDir data;
    const QString folder = auditFolderIn(data.path());
    EXPECT_EQ(folder, data.path() + "/Audit Database.qmkadb");
    EXPECT_FALSE(listAuditFolder(folder).exists);
    EXPECT_EQ(auditFolderChildCount(folder), -1);

    ASSERT_TRUE(QDir().mkpath(folder));
    const QDir dir(folder);
    touch(dir.filePath("audit.ADB.old"));
    touch(dir.filePath("2021-03-14 07.ADBZ"));
    touch(dir.filePath("notes.txt"));
    touch(dir.filePath(".x.adb"));
    touch(dir.filePath(u"\U0001F600.adb"_qs));  // above every character a UTF-16 order puts after it
    touch(dir.filePath(u"\uFF21.adb"_qs));
    ASSERT_TRUE(dir.mkdir("dir.adb"));
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("dangling.adb")));
    ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath("link.adb")));

    struct Expected {
        QString name;
        AuditFileClass fileClass;
    };
    const Expected expected[] = {
        {".x.adb", AuditFileClass::Audit},
        {"2021-03-14 07.ADBZ", AuditFileClass::Consolidated},
        {"audit.ADB.old", AuditFileClass::Audit},
        {"dangling.adb", AuditFileClass::Other},  // not a regular file: never opened
        {"dir.adb", AuditFileClass::Other},
        {"link.adb", AuditFileClass::Other},  // a symbolic link is never an audit file
        {"notes.txt", AuditFileClass::Other},
        {u"\uFF21.adb"_qs, AuditFileClass::Audit},
        {u"\U0001F600.adb"_qs, AuditFileClass::Audit},
    };
    const AuditFolderListing listing = listAuditFolder(folder);
    ASSERT_TRUE(listing.exists);
    ASSERT_EQ(listing.childCount(), int(std::size(expected)));
    EXPECT_EQ(auditFolderChildCount(folder), int(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(listing.entries[i].name, expected[i].name);
        EXPECT_EQ(listing.entries[i].fileClass, expected[i].fileClass);
        EXPECT_EQ(listing.entries[i].path, dir.filePath(expected[i].name));
    }
    EXPECT_NE(listing.entries[2].inode, 0u);
    EXPECT_TRUE(listing.entries[2].modified.isValid());

    EXPECT_TRUE(listing.entries[5].symlink);

    // By name alone, letter case ignored.
    EXPECT_EQ(classifyAuditName(u"x.AdBz.bak"), AuditFileClass::Consolidated);
    EXPECT_EQ(classifyAuditName(u"x.ad"), AuditFileClass::Other);
}

// Names that text cannot carry back to the file: each is listed once under its own bytes, opened by
// them, and counted as the folder counts it; a second name of one file points at the first.
TEST(AuditFolder, ChildrenAreKnownByTheBytesOfTheirNames)
{
    const QTemporaryDir data;
    const QString folder = auditFolderIn(data.path());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray names[] = {QByteArray("\x87.adb"), QByteArray("\xEF\xBB\xBF" "a.adb"), QByteArray(":b.adb"),
                                QByteArray("\xFF.adb"), QByteArray("x.adb")};
    for (const QByteArray& raw : names) {
        QFile file;
        const QByteArray path = auditChildNativePath(folder, raw);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << path.constData();
        ASSERT_EQ(::write(fd, raw.constData(), size_t(raw.size())), raw.size());
        ::close(fd);
    }
    ASSERT_EQ(::link(auditChildNativePath(folder, "x.adb").constData(),
                     auditChildNativePath(folder, "y.adb").constData()), 0);

    const AuditFolderListing listing = listAuditFolder(folder);
    ASSERT_EQ(listing.entries.size(), std::size(names) + 1);
    EXPECT_EQ(listing.childCount(), int(std::size(names)) + 1);
    EXPECT_EQ(auditFolderChildCount(folder), listing.childCount());
    for (const AuditFolderEntry& e : listing.entries) {
        SCOPED_TRACE(e.rawName.toHex().toStdString());
        EXPECT_TRUE(e.isAuditFile());
        EXPECT_EQ(e.size, e.rawName == "y.adb" ? 5 : e.rawName.size());
        EXPECT_EQ(e.sameFileAs >= 0, e.rawName == "y.adb");
        QString error;
        const std::unique_ptr<QFile> file = openAuditChild(folder, e.rawName, &error);
        ASSERT_TRUE(file) << error.toStdString();
        EXPECT_EQ(file->readAll(), e.rawName == "y.adb" ? QByteArray("x.adb") : e.rawName);
    }
    const auto named = [&](const QByteArray& raw) {
        return std::find_if(listing.entries.begin(), listing.entries.end(),
                            [&](const AuditFolderEntry& e) { return e.rawName == raw; }) - listing.entries.begin();
    };
    EXPECT_EQ(listing.entries[size_t(named("y.adb"))].sameFileAs, named("x.adb"));
    EXPECT_FALSE(listing.entries[size_t(named("y.adb"))].isFirstAuditName());
    EXPECT_TRUE(listing.entries[size_t(named("x.adb"))].isFirstAuditName());

    // Byte order of the names.
    for (size_t i = 1; i < listing.entries.size(); ++i)
        EXPECT_LT(listing.entries[i - 1].rawName, listing.entries[i].rawName);

    QString error;
    EXPECT_FALSE(openAuditChild(folder, "missing.adb", &error));
    EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
}

// The listing's look at a child and the look at it once open must name the same file the same way
// (the bookkeeping compares them), and as stat() does (the consolidation reports identities by it).
TEST(AuditFolder, AnOpenChildHasTheIdentityAndStatusItWasListedWith)
{
    const QTemporaryDir data;
    const QString folder = auditFolderIn(data.path());
    ASSERT_TRUE(QDir().mkpath(folder));
    touch(folder + QStringLiteral("/a.adb"), "12345");
    const AuditFolderEntry entry = listAuditFolder(folder).entries.at(0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(entry.path).constData(), &st), 0);
    EXPECT_EQ(entry.device, quint64(st.st_dev));
    EXPECT_EQ(entry.inode, quint64(st.st_ino));
    EXPECT_EQ(entry.modifiedNs, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    EXPECT_EQ(entry.changedNs, qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);

    const std::unique_ptr<QFile> open = openAuditChild(folder, entry.rawName);
    ASSERT_TRUE(open);
    AuditFileStatus status;
    ASSERT_TRUE(auditFileStatus(*open, status));
    EXPECT_EQ(status.device, entry.device);
    EXPECT_EQ(status.inode, entry.inode);
    EXPECT_EQ(status.bornNs, entry.bornNs);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(status.modifiedNs, entry.modifiedNs);
    EXPECT_EQ(status.changedNs, entry.changedNs);
    EXPECT_TRUE(auditChildExists(folder, entry.rawName));
    EXPECT_FALSE(auditChildExists(folder, "b.adb"));
}

TEST(AuditFolder, FollowsTheDataFolder)
{
    const QTemporaryDir shared;
    Libraries::restoreInitialValues();
    Libraries::setNetworking = true;
    Libraries::prefsFile = shared.path();
    EXPECT_EQ(auditFolder(), QDir(shared.path()).filePath("Audit Database.qmkadb"));
    Libraries::restoreInitialValues();
    EXPECT_EQ(auditFolder(), QDir(Libraries::localDataFolder()).filePath("Audit Database.qmkadb"));
}

// Everything under root, links not followed: each path with its kind, permissions and bytes (a link's
// target), so that any change to any of it shows.
QMap<QString, QByteArray> everythingUnder(const QString& root)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QByteArray what = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ';
        if (S_ISLNK(st.st_mode)) {
            what += QFile::encodeName(QFile::symLinkTarget(path));
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            what += f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
        }
        found.insert(path, what);
    }
    return found;
}

// Anyone at the firm may put something else than a folder at the audit folder's name: above all a
// link to a private folder of the administrator's that holds another office's audit files. Nothing is
// listed, opened, locked, completed or compressed through it, nothing is made or removed there, and
// what stands there is named in the words used for such names. Before anything was done through a link.
TEST(AuditFolder, NothingIsDoneThroughSomethingElseThanAFolderAtItsName)
{
    const QTemporaryDir data, elsewhere;
    const QString folder = auditFolderIn(data.path());
    // The private folder: another office's audit files, and what a run of its own left there.
    fixtures::AuditFolderPlan plan;
    plan.records = 30;
    plan.auditFiles = 3;
    plan.consolidatedFiles = 1;
    fixtures::writeAuditFolder(elsewhere.path(), plan);
    const QString privateFolder = auditFolderIn(elsewhere.path());
    touch(QDir(privateFolder).filePath(kConsolidationLockName), "not a lock anyone holds\n");
    ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
    const QByteArray privateAudit = listAuditFolder(privateFolder).entries.at(0).rawName;
    const QString gone = QDir(data.path()).filePath("gone");

    const struct {
        const char* what;
        std::function<void()> plant;
        QString told;
    } cases[] = {
        {"a link to a private folder", [&] { ASSERT_TRUE(QFile::link(privateFolder, folder)); },
         QStringLiteral("a symbolic link to \"%1\"").arg(privateFolder)},
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(gone, folder)); },
         QStringLiteral("a symbolic link to \"%1\"").arg(gone)},
        {"a file", [&] { touch(folder, "audit records?"); }, "a file"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(folder).constData(), 0666), 0); }, "a named pipe"},
        {"a socket",
         [&] {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address {};
             address.sun_family = AF_UNIX;
             const QByteArray name = QFile::encodeName(folder);
             ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
             std::copy(name.begin(), name.end(), address.sun_path);
             ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(s);
         },
         "a socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(QFile::encodeName(folder).constData());
        c.plant();
        const QMap<QString, QByteArray> before = everythingUnder(data.path()), beforeElsewhere = everythingUnder(elsewhere.path());
        const QString told = QStringLiteral("\"%1\" is %2, not a folder, so nothing is read from it or written to it")
                                 .arg(folder, c.told);
        EXPECT_EQ(auditFolderRefusal(folder), told);
        EXPECT_FALSE(listAuditFolder(folder + "/").exists);  // a trailing separator would follow a link

        const AuditFolderListing listing = listAuditFolder(folder);
        EXPECT_FALSE(listing.exists);
        EXPECT_TRUE(listing.entries.empty());
        EXPECT_EQ(listing.refused, told);
        EXPECT_EQ(auditFolderChildCount(folder), -1);
        QString error;
        EXPECT_EQ(openAuditChild(folder, privateAudit, &error), nullptr);
        EXPECT_EQ(error, told);
        EXPECT_EQ(AuditDir::open(folder), nullptr);

        ConsolidationLock lock(folder);
        EXPECT_FALSE(lock.take());
        EXPECT_TRUE(lock.refusal().startsWith(told)) << lock.refusal().toStdString();
        EXPECT_TRUE(completeInterruptedConsolidation(folder).isEmpty());

        ConsolidationHooks hooks;
        hooks.today = [] { return QDate(2026, 12, 1); };
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder, hooks);
        EXPECT_EQ(outcome.folderRefused, told);
        EXPECT_TRUE(outcome.date.isEmpty());  // still due, once a folder stands there
        EXPECT_TRUE(outcome.written.isEmpty());
        EXPECT_FALSE(outcome.lockedByOther);

        EXPECT_EQ(everythingUnder(data.path()), before);
        EXPECT_EQ(everythingUnder(elsewhere.path()), beforeElsewhere);
    }

    // The data folder the administrator chose may itself be a link: the folder inside it is read.
    const QString linkedData = QDir(data.path()).filePath("linked data");
    ASSERT_TRUE(QFile::link(elsewhere.path(), linkedData));
    const AuditFolderListing listing = listAuditFolder(auditFolderIn(linkedData));
    EXPECT_TRUE(listing.exists && listing.refused.isEmpty());
    EXPECT_EQ(listing.childCount(), 5);
    EXPECT_NE(openAuditChild(auditFolderIn(linkedData), privateAudit), nullptr);
    EXPECT_TRUE(auditFolderRefusal(auditFolderIn(linkedData)).isEmpty());
}

// The lock's lease, which every lasting step of a run checks, holds only while the folder it was taken
// in stands at the folder's name: a link put there meanwhile (even to that very folder, moved) ends it.
TEST(AuditFolder, ALeaseEndsWhileALinkStandsAtTheFoldersName)
{
    const QTemporaryDir data;
    const QString folder = auditFolderIn(data.path());
    const QString moved = QDir(data.path()).filePath("moved");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        ConsolidationLock lock(folder);
        ASSERT_TRUE(lock.take());
        EXPECT_TRUE(lock.stillHeld());
        ASSERT_TRUE(QDir().rename(folder, moved));
        ASSERT_TRUE(QFile::link(moved, folder));
        EXPECT_FALSE(lock.stillHeld());
        ASSERT_TRUE(QFile::remove(folder));
        ASSERT_TRUE(QDir().rename(moved, folder));
        EXPECT_TRUE(lock.stillHeld());
    }

    // Put there while the lock is made: no lock is taken, and none is left where the link leads.
    ConsolidationLock late(folder);
    late.beforeLink = [&](const QByteArray&) {
        ASSERT_TRUE(QDir().rename(folder, moved));
        ASSERT_TRUE(QFile::link(moved, folder));
    };
    EXPECT_FALSE(late.take());
    EXPECT_TRUE(late.refusal().startsWith(QStringLiteral("\"%1\" is a symbolic link to \"%2\", not a folder").arg(folder, moved)))
        << late.refusal().toStdString();
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

// Anyone who can write the data folder may swap the audit folder's name, back and forth, with a link to
// a private folder that holds a stale lock, a journal, a file shaped like a run's temporary file and
// audit files of its own. Whichever step of a run the name is swapped before (each point a run
// reaches, and right after each of its lease checks), nothing of that folder is read as the audit
// folder's, nothing is made, renamed or removed in it, the run stops telling that the name no longer
// holds its folder, and with the name given back the next run stores every record once.
TEST(AuditFolder, ARunGoesOnlyThroughTheFolderItFoundWhateverIsSwappedAtItsName)
{
    const QTemporaryDir privateData;
    fixtures::AuditFolderPlan otherOffice;
    otherOffice.records = 40;
    otherOffice.auditFiles = 2;
    otherOffice.seed = 7;
    fixtures::writeAuditFolder(privateData.path(), otherOffice);
    const QString privateFolder = auditFolderIn(privateData.path());
    const auto plant = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(privateFolder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    plant(kConsolidationLockName, "left by a console long gone");
    plant(kConsolidationLockName + ".owner-1f", "");
    plant(kConsolidationJournalName, "not this folder's journal");
    plant(kConsolidationTempPrefix + "1-2a.tmp", "shaped like a run's temporary file");
    plant("notes.txt", "private");
    // Old enough that a run finding them would take the lock over and sweep the helper file.
    const timespec old[2] = {{std::time(nullptr) - 86400, 0}, {std::time(nullptr) - 86400, 0}};
    for (const QString& name : {kConsolidationLockName, kConsolidationLockName + ".owner-1f"})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(QDir(privateFolder).filePath(name)).constData(), old, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
    const QMap<QString, QByteArray> privateBefore = everythingUnder(privateData.path());
    struct stat privateStat {};
    ASSERT_EQ(::stat(QFile::encodeName(privateFolder).constData(), &privateStat), 0);

    // Each run: a fresh data folder, and the name swapped at the hook call `swapAt` (none when -1).
    // Gives how many hook calls the run made.
    const auto runSwappedAt = [&](int swapAt) {
        const QTemporaryDir data;
        fixtures::AuditFolderPlan plan;
        plan.records = 90;
        plan.auditFiles = 3;
        fixtures::writeAuditFolder(data.path(), plan);
        const QString folder = auditFolderIn(data.path());
        const Records expected = recordsIn(folder);
        const QByteArray name = QFile::encodeName(folder), decoy = QFile::encodeName(data.path() + "/decoy");
        EXPECT_EQ(::symlink(QFile::encodeName(privateFolder).constData(), decoy.constData()), 0);
        const auto exchange = [&] {
            EXPECT_EQ(::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, decoy.constData(), RENAME_EXCHANGE), 0);
        };
        int calls = 0;
        bool swapped = false;
        const auto step = [&] {
            if (calls++ == swapAt) {
                exchange();
                swapped = true;
            }
        };
        ConsolidationHooks hooks;
        hooks.today = [] { return QDate(2026, 12, 1); };
        hooks.reached = [&](ConsolidationPoint) { step(); };
        hooks.leaseHeld = [&](LeasedStep) { step(); };
        const ConsolidationOutcome outcome = consolidateAuditFolder(folder, hooks);
        const QString told = outcome.problems.join('\n');
        EXPECT_FALSE(told.contains("held up")) << told.toStdString();
        EXPECT_FALSE(told.contains(systemErrorText(ENOENT))) << told.toStdString();
        EXPECT_FALSE(outcome.lockLost);
        if (swapped && outcome.date.isEmpty()) {
            EXPECT_TRUE(told.contains(auditFolderReplacedText(folder))) << told.toStdString();
        }
        if (swapped)
            exchange();
        // With the name given back, the next run completes whatever the stopped one left.
        if (swapped || swapAt < 0) {
            const ConsolidationOutcome next = consolidateAuditFolder(folder, {});
            EXPECT_FALSE(next.lockedByOther);
            EXPECT_TRUE(next.problems.isEmpty()) << next.problems.join('\n').toStdString();
            EXPECT_TRUE(recordsIn(folder) == expected);
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + kConsolidationLockName));
        }
        return calls;
    };
    const int calls = runSwappedAt(-1);
    ASSERT_GT(calls, 10);
    for (int at = 0; at < calls; ++at) {
        SCOPED_TRACE(at);
        runSwappedAt(at);
        ASSERT_EQ(everythingUnder(privateData.path()), privateBefore);
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(privateFolder).constData(), &now), 0);
        // A name made and removed again leaves the same names, not the same folder times.
        ASSERT_EQ(now.st_mtim.tv_nsec, privateStat.st_mtim.tv_nsec);
        ASSERT_EQ(now.st_ctim.tv_nsec, privateStat.st_ctim.tv_nsec);
        ASSERT_EQ(now.st_mtim.tv_sec, privateStat.st_mtim.tv_sec);
    }
}

// What the generator says it wrote must be what an independent read of the folder finds.
// A run killed once it moved out what reached a source merged empty, its journal and lock removed and
// its mark kept, its claims named back as the audit files they were: the listing knows them by the
// mark and reads each from the end of what the published file and the moved tail hold (every record
// once). It measures them once, into the cache it is given, and reads nothing again while nothing
// changes; a read it must make still stops where the reader is asked to.
TEST(AuditFolder, SourcesNamedBackBesideTheirRunsMarkAreListedAsTheirClaims)
{
    const QTemporaryDir data;
    const QString folder = auditFolderIn(data.path());
    fixtures::AuditFolderPlan plan;
    plan.records = 300;
    plan.auditFiles = 3;
    plan.consolidatedFiles = 1;
    fixtures::writeAuditFolder(data.path(), plan);
    const QString empty = folder + "/Audit 000 empty.adb";
    touch(empty);
    Records expected = recordsIn(folder);
    const QString late = QStringLiteral("Client{==}M1{==}2026-12-01 10:00:00 -- late{==}Ann{==}Payment");
    ++expected[late.toUtf8()];

    struct Died {};
    const int held = ::open(QFile::encodeName(empty).constData(), O_WRONLY | O_APPEND);  // the product's writer
    ASSERT_GE(held, 0);
    ConsolidationHooks hooks;
    hooks.today = [] { return QDate(2026, 12, 1); };
    hooks.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing) {
            const QByteArray bytes = encodeAuditRecord(late);
            ASSERT_EQ(::write(held, bytes.constData(), size_t(bytes.size())), bytes.size());
        }
        if (at == ConsolidationPoint::LetGo)
            throw Died{};
    };
    EXPECT_THROW(consolidateAuditFolder(folder, hooks), Died);
    ::close(held);
    QFile::remove(folder + "/" + kConsolidationLockName);
    ASSERT_TRUE(QFile::remove(folder + "/" + kConsolidationJournalName));
    std::optional<JournalEntry> mark;
    for (const AuditFolderEntry& e : listAuditFolder(folder).entries)
        if (e.name.endsWith(kConsolidationMarkSuffix))
            mark = readRunMark(folder, e.rawName.sliced(kConsolidationTempPrefix.size()).chopped(kConsolidationMarkSuffix.size()));
    ASSERT_TRUE(mark);
    ASSERT_EQ(mark->sources.size(), 4u);
    EXPECT_EQ(mark->sources.front().mergedLength, 0);
    for (const MergedSource& s : mark->sources)
        ASSERT_EQ(::rename(auditChildNativePath(folder, s.claimedName).constData(),
                           auditChildNativePath(folder, s.rawName).constData()),
                  0);

    SettlementCache cache;
    int pieces = 0;
    {
        const SettlementScope scope(&cache, [&] { ++pieces; });
        EXPECT_TRUE(recordsIn(folder) == expected);
    }
    EXPECT_GT(pieces, 1);
    pieces = 0;
    {
        const SettlementScope scope(&cache, [&] { ++pieces; });
        EXPECT_TRUE(recordsIn(folder) == expected);
    }
    EXPECT_EQ(pieces, 0);  // nothing changed: nothing is read again
    // A stop asked for while it reads is not held up by it.
    struct Stopped {};
    SettlementCache fresh;
    const SettlementScope stopping(&fresh, [] { throw Stopped{}; });
    EXPECT_THROW(listAuditFolder(folder), Stopped);
}

TEST(AuditFolderGenerator, ManifestMatchesWhatIsRead)
{
    const QTemporaryDir data;
    fixtures::AuditFolderPlan plan;
    plan.records = 3000;
    plan.auditFiles = 4;
    plan.consolidatedFiles = 2;
    plan.seed = 42;
    plan.damage = {{0, fixtures::AuditDamage::StrayBytes, 5}, {1, fixtures::AuditDamage::BadBase64},
                   {2, fixtures::AuditDamage::HugeLength},   {3, fixtures::AuditDamage::ZeroLength},
                   {4, fixtures::AuditDamage::InvalidUtf8},  {4, fixtures::AuditDamage::LengthPastEnd},
                   {5, fixtures::AuditDamage::NegativeLength}, {5, fixtures::AuditDamage::BadPadding}};
    const fixtures::AuditFolderManifest written = fixtures::writeAuditFolder(data.path(), plan);

    QFile manifestFile(fixtures::auditManifestPath(data.path()));
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(fixtures::AuditFolderManifest::fromJson(manifestFile.readAll()), written);
    EXPECT_FALSE(manifestFile.fileName().startsWith(auditFolderIn(data.path())));

    const AuditTimeTexts times(plan.locale);
    fixtures::AuditManifestBuilder read;
    for (const AuditFolderEntry& entry : listAuditFolder(auditFolderIn(data.path())).entries) {
        ASSERT_TRUE(entry.isAuditFile());
        const AuditFileReadOutcome outcome = readAuditFile(entry.path, 0, [&](const AuditFileRecord& r) {
            QByteArray display, key;
            times.textsUtf8(r.text, display, key);
            read.addRecord(QString::fromUtf8(r.text), QString::fromUtf8(key));
        });
        read.addFile({entry.name, entry.size, outcome.result.recordsRead, outcome.result.skipped, outcome.result.state});
    }
    const fixtures::AuditFolderManifest found = read.finish();
    EXPECT_EQ(found.files, written.files);
    EXPECT_EQ(found, written);

    ASSERT_EQ(written.files.size(), 6u);
    std::array<qint64, kAuditKindCount + 1> counts{};
    qint64 records = 0;
    for (const auto& f : written.files)
        records += f.records;
    for (qint64 c : written.kindCounts)
        counts[0] += c;
    // Every generated record, each once, and the one that is not UTF-8 with its client and matter.
    EXPECT_EQ(counts[0], plan.records + 1);
    EXPECT_EQ(records, plan.records + 1);  // none in the zeros
    EXPECT_EQ(written.distinctClients, plan.clients + 1);
    EXPECT_EQ(written.distinctMatters, plan.matters + 1);
    EXPECT_GT(written.kindCounts[static_cast<size_t>(AuditKind::Other)], 0);

    // The same plan writes the same records; another seed others.
    EXPECT_EQ(fixtures::auditRecordsOf(plan), fixtures::auditRecordsOf(plan));
    fixtures::AuditFolderPlan other = plan;
    other.seed = 43;
    EXPECT_NE(fixtures::auditRecordsOf(other), fixtures::auditRecordsOf(plan));
}

TEST(AuditFolderGenerator, AppendsToAFile)
{
    const QTemporaryDir data;
    fixtures::AuditFolderPlan plan;
    plan.records = 10;
    plan.auditFiles = 1;
    plan.consolidatedFiles = 0;
    fixtures::writeAuditFolder(data.path(), plan);
    const AuditFolderEntry entry = listAuditFolder(auditFolderIn(data.path())).entries.at(0);

    const QStringList more = {"A{==}M{==}2021-03-14 09:05:07 -- one{==}u{==}Payment",
                              "B{==}M{==}2021-03-14 09:05:08 -- two{==}u{==}Payment"};
    fixtures::appendAuditRecords(entry.path, more);
    QStringList texts;
    const AuditFileReadOutcome outcome = readAuditFile(entry.path, entry.size, [&](const AuditFileRecord& r) {
        texts << QString::fromUtf8(r.text);
    });
    EXPECT_EQ(texts, more);
    EXPECT_EQ(outcome.result.state, AuditFileState::Whole);
}

}  // namespace
}  // namespace qmk
