#include "mainwindow/winmain_fixture.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/consolidation.h"
#include "audit/consolidationjournal.h"
#include "audit/task.h"
#include "platform/systemerror.h"
#include "platform/timer.h"
#include "signin/winlogin.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QTemporaryDir>
#include <QMutex>
#include <QProgressBar>
#include <QStackedWidget>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <functional>
#include <utility>
#include <memory>

#include <sys/stat.h>

namespace qmk::test {
namespace {

class ConsolidationPageTest : public MainWindowTest {
protected:
    QString folder() const { return auditFolderIn(Libraries::dataFolder()); }

    void writeAuditFile(const QString& name, const QStringList& records)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile f(QDir(folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        AuditFileWriter writer(f);
        for (const QString& r : records)
            writer.writeRecord(r);
    }

    void writeFolder()
    {
        writeAuditFile("a.adb", {"Smith{==}M1{==}2026-11-01 09:00:00 -- one{==}Ann{==}Matter Basic"});
        writeAuditFile("b.adb", {"Jones{==}M2{==}2026-11-02 09:00:00 -- two{==}Bob{==}Payment"});
        writeAuditFile("2026-01-01 07.adbz", {"Smith{==}M0{==}2026-01-01 09:00:00 -- old{==}Ann{==}Matter Slip"});
    }

    // Opens the Auditing page, whose first read finds no consolidation recorded and starts one, and
    // counts the ends of the consolidation (the window keeps handling them).
    winMain* openAuditing()
    {
        winMain* w = winMain::instance();
        auto finished = w->thrConsolidate->handlers.Finished;
        w->thrConsolidate->handlers.Finished = [this, finished](Task& t) {
            finished(t);
            ++ends;
        };
        auto failed = w->thrConsolidate->handlers.Failed;
        w->thrConsolidate->handlers.Failed = [this, failed](Task& t, const ErrorReport& e) {
            failed(t, e);
            ++ends;
        };
        w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
        return w;
    }

    bool waitForEnd(int n = 1) { return waitFor([this, n] { return ends == n; }); }

    // Leaves the Auditing page and enters it again, once the reader that asked for the last compression
    // has ended (while it runs, its own end asks for the compression).
    static void enterAgain(winMain* w)
    {
        ASSERT_TRUE(waitFor([w] { return !w->thrAuditDB->isRunning(); }));
        w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
        w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    }

    int ends = 0;

    static bool pageRestored(winMain* w)
    {
        return !w->stillConsolidating && w->barCombine->isHidden() && w->lblProcessing->isHidden() &&
               !w->lblAStatus->isHidden() && w->tmrReloadADB->mode() == Timer::Mode::Multiple;
    }
};

TEST_F(ConsolidationPageTest, ADueConsolidationMergesTheFolderAndRestoresThePage)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(pageRestored(w));
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");  // the fake clock's day
    const AuditFolderListing listing = listAuditFolder(folder());
    ASSERT_EQ(listing.childCount(), 2);
    for (const AuditFolderEntry& e : listing.entries)
        EXPECT_EQ(e.fileClass, AuditFileClass::Consolidated) << e.name.toStdString();
    // The run's own changes do not look like a change of the folder to the reload check.
    EXPECT_EQ(w->fileCount, listing.childCount());
    EXPECT_EQ(w->lblProcessing->text(), QStringLiteral("Cleaning Up (3/3)\u2026"));
}

TEST_F(ConsolidationPageTest, ClosingTheWindowStopsTheRunAndClosesItOnceTheRunEnded)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    std::atomic<bool> paused{false}, release{false};
    winMain* w = winMain::instance();
    w->consolidationHooks.reached = [&](ConsolidationPoint point) {
        if (point != ConsolidationPoint::Writing) return;
        paused = true;
        while (!release) QThread::msleep(1);
    };
    w = openAuditing();
    ASSERT_TRUE(waitFor([&] { return paused.load(); }));
    EXPECT_EQ(w->tmrReloadADB->mode(), Timer::Mode::Off);
    EXPECT_FALSE(w->barCombine->isHidden());
    w->PagePanel1->setCurrentIndex(winMain::kUserPermissionsPage);
    EXPECT_FALSE(w->close());
    EXPECT_EQ(fakeDialogs().messages.back(), compressingMessage());
    EXPECT_EQ(w->PagePanel1->currentIndex(), winMain::kAuditingPage);
    // Nor can the sign-in window of a lockdown change the data folder meanwhile.
    const QString dataFolder = Libraries::dataFolder();
    fakeDialogs().folderAnswers.push_back(dataFolder);
    winLogin::instance()->cnvPath_MouseDown();
    EXPECT_TRUE(fakeDialogs().folderPrompts.isEmpty());
    EXPECT_EQ(fakeDialogs().messages.back(), compressingMessage());
    EXPECT_EQ(Libraries::dataFolder(), dataFolder);
    delete winLogin::existing();
    // The run stops at its next stop point, before it publishes: its files go back, and the window
    // closes by itself.
    QPointer<winMain> guard(w);
    release = true;
    ASSERT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("a.adb")));
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("b.adb")));
    EXPECT_EQ(listAuditFolder(folder()).childCount(), 3);
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

// The folder's files refuse a run (a full disk, a read-only or immutable folder): nothing is deleted,
// the page is restored, and the page says what happened, where and what to do, in its own words, never
// as a program error naming the run's temporary file.
TEST_F(ConsolidationPageTest, AFailureOfTheFoldersFilesIsToldInThePagesWords)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    const QString temp = QDir(folder()).filePath(".consolidating-4242-9f3a.tmp");
    const struct {
        const char* what;
        int error;  // raised as the system's reason; 0: a real full disk
        const char* told;
    } cases[] = {
        {"full disk", 0, "no room left"},
        {"read-only folder", EROFS, "mounted read-only"},
        {"immutable folder", EPERM, "marked immutable"},
    };
    winMain* w = winMain::instance();
    std::unique_ptr<test::DiskFull> disk;
    int error = 0;
    w->consolidationHooks.reached = [&](ConsolidationPoint point) {
        if (point != ConsolidationPoint::Claimed)
            return;
        if (error == 0) {
            if (!disk) {
                disk = std::make_unique<test::DiskFull>();
                disk->set(true);
            }
            return;
        }
        throw FileError(QStringLiteral("Could not save \"%1\": %2").arg(temp, systemErrorText(error)));
    };
    w = openAuditing();
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].what);
        error = cases[c].error;
        fakeDialogs().messages.clear();
        if (c > 0)
            w->consolidateData();
        ASSERT_TRUE(waitForEnd(int(c) + 1));
        disk.reset();
        settle();
        EXPECT_TRUE(pageRestored(w));
        EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());
        EXPECT_EQ(listAuditFolder(folder()).childCount(), 3);
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        ASSERT_TRUE(waitFor([] { return !fakeDialogs().messages.isEmpty(); }));
        ASSERT_EQ(fakeDialogs().messages.size(), 1);
        const QString told = fakeDialogs().messages[0];
        EXPECT_TRUE(told.startsWith("Audit Database Not Compressed\n\n") && told.contains(cases[c].told) &&
                    told.contains("\"" + folder() + "\"") && told.contains("tried again at the next reload") &&
                    !told.contains(".consolidating"))
            << told.toStdString();
    }
}

// Sources left in place are told; a message about many of them names a few and counts the rest, so
// that it stays a few lines long whatever the run returns.
TEST_F(ConsolidationPageTest, SourcesLeftInPlaceAreToldNamingAFew)
{
    writeFolder();
    const auto damage = [this](const QString& name) {
        QFile damaged(QDir(folder()).filePath(name));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray::fromHex("ffffffffffffffff"));  // a negative length
    };
    damage("c.adb");
    Libraries::lastConsolidation.clear();
    winMain* w = openAuditing();
    const auto toldAfterRun = [&](int run) {
        if (run > 1)
            w->consolidateData();
        EXPECT_TRUE(waitForEnd(run));
        EXPECT_TRUE(waitFor([] { return !fakeDialogs().messages.isEmpty(); }));
        settle();
        EXPECT_EQ(fakeDialogs().messages.size(), 1);
        return std::exchange(fakeDialogs().messages, {}).value(0);
    };
    QString told = toldAfterRun(1);
    EXPECT_TRUE(told.startsWith("Some Audit Files Were Not Compressed") && told.contains("c.adb")) << told.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("c.adb")));
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("a.adb")));

    for (int i = 0; i < 1500; ++i)
        damage(QStringLiteral("d%1.adb").arg(i, 4, 10, QLatin1Char('0')));
    told = toldAfterRun(2);
    EXPECT_TRUE(told.contains("c.adb") && told.contains("d0000.adb") && !told.contains("d1499.adb") &&
                told.contains("and " + QLocale().toString(1496) + " more"))
        << told.left(2000).toStdString();
    EXPECT_LT(told.count(u'\n'), 12) << told.left(2000).toStdString();
}

TEST_F(ConsolidationPageTest, AHeldLockIsToldOncePerHolderAndTriedAgainQuietly)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    const auto holdLock = [this](const QByteArray& host, qint64 pid) {
        QFile lock(QDir(folder()).filePath(kConsolidationLockName));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(host + "\n" + QByteArray::number(pid) + "\n");
    };
    // A console that is alive holds the lock (this very process, as far as the lock can tell).
    holdLock(QSysInfo::machineHostName().toUtf8(), QCoreApplication::applicationPid());
    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(fakeDialogs().messages[0].contains("is being compressed by another console")) << fakeDialogs().messages[0].toStdString();
    // Named as far as its lock tells: by its host.
    EXPECT_TRUE(fakeDialogs().messages[0].contains("another console on " + QSysInfo::machineHostName()))
        << fakeDialogs().messages[0].toStdString();
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());  // so the next reload tries again

    // Tried again at every reload: quietly while the same console holds it.
    for (int again = 2; again <= 3; ++again) {
        w->consolidateData();
        ASSERT_TRUE(waitForEnd(again));
        settle();
        EXPECT_TRUE(pageRestored(w));
    }
    EXPECT_EQ(fakeDialogs().messages.size(), 1);

    // Another holder is told once again.
    holdLock("another-host", 1);
    w->consolidateData();
    ASSERT_TRUE(waitForEnd(4));
    settle();
    EXPECT_EQ(fakeDialogs().messages.size(), 2);

    // Once the lock is free the run goes through.
    QFile::remove(QDir(folder()).filePath(kConsolidationLockName));
    w->consolidateData();
    ASSERT_TRUE(waitForEnd(5));
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
    EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("a.adb")));
}

// A console held up while it compressed finds that another console took its lock over and removed
// its new file as a leftover: it says so on the page, not as a program error, and leaves the folder
// to the lock's holder, whose run completes what it began.
TEST_F(ConsolidationPageTest, ALockTakenOverIsToldInThePagesWordsAndCompletedByItsHolder)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    const QString lockPath = QDir(folder()).filePath(kConsolidationLockName);
    const QByteArray otherLock = consolidationLockOwner({"machine-x", "boot-x", 4242, 99, "other-desk"});
    winMain* w = winMain::instance();
    w->consolidationHooks.reached = [&](ConsolidationPoint point) {
        if (point != ConsolidationPoint::Journaled)
            return;
        // What a console that judged this one's lock stale does: its own lock in place, this run's
        // temporary file removed as a leftover.
        QFile taken(lockPath + ".taken");
        if (taken.open(QIODevice::WriteOnly))
            taken.write(otherLock);
        taken.close();
        QFile::remove(lockPath);
        QFile::rename(taken.fileName(), lockPath);
        removeConsolidationLeftovers(folder());
    };
    w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_TRUE(pageRestored(w));
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    const QString told = fakeDialogs().messages[0];
    EXPECT_TRUE(told.contains("taken over by another console") && told.contains("no record was stored twice"))
        << told.toStdString();
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readAll(), otherLock);

    // Once the other console is done, the next run completes the journal and merges every file.
    lock.remove();
    w->consolidationHooks.reached = nullptr;
    w->consolidateData();
    ASSERT_TRUE(waitForEnd(2));
    settle();
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
    const AuditFolderListing listing = listAuditFolder(folder());
    ASSERT_EQ(listing.childCount(), 2);
    for (const AuditFolderEntry& e : listing.entries)
        EXPECT_EQ(e.fileClass, AuditFileClass::Consolidated) << e.name.toStdString();
}

// A folder that refuses every run (read-only, full) is told once for each cause, not at every reload,
// and told again once a run got through.
TEST_F(ConsolidationPageTest, AFailureIsToldOnceForEachCauseAndTriedAgainQuietly)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    winMain* w = winMain::instance();
    QMutex lock;
    QString cause;  // empty: the run goes through
    w->consolidationHooks.reached = [&](ConsolidationPoint point) {
        QMutexLocker locked(&lock);
        if (point == ConsolidationPoint::Writing && !cause.isEmpty())
            throw FileError(cause);
    };
    const auto setCause = [&](const QString& c) {
        QMutexLocker locked(&lock);
        cause = c;
    };
    // What each run told: the kind of failure of each message.
    const auto toldAfterRun = [&](int run) {
        if (run > 1)
            w->consolidateData();
        EXPECT_TRUE(waitForEnd(run));
        settle();
        EXPECT_TRUE(pageRestored(w));
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
        QStringList told;
        for (const QString& m : std::exchange(fakeDialogs().messages, {}))
            told << (m.contains("no room left") ? "full" : m.contains("read-only") ? "read-only" : m);
        return told;
    };
    const QString full = "Could not write \"x.tmp\": " + systemErrorText(ENOSPC);
    setCause(full);
    w = openAuditing();
    EXPECT_EQ(toldAfterRun(1), QStringList{"full"});
    EXPECT_TRUE(toldAfterRun(2).isEmpty());
    EXPECT_TRUE(toldAfterRun(3).isEmpty());
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());  // so that the next reload tries again
    EXPECT_EQ(listAuditFolder(folder()).childCount(), 3);

    setCause("Could not write \"y.tmp\": " + systemErrorText(EROFS));
    EXPECT_EQ(toldAfterRun(4), QStringList{"read-only"});
    // Another temporary file, the same cause: not told again.
    setCause("Could not write \"z.tmp\": " + systemErrorText(EROFS));
    EXPECT_TRUE(toldAfterRun(5).isEmpty());
    setCause(full);
    EXPECT_EQ(toldAfterRun(6), QStringList{"full"});

    setCause({});
    EXPECT_TRUE(toldAfterRun(7).isEmpty());
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
    writeAuditFile("c.adb", {"Brown{==}M3{==}2026-11-03 09:00:00 -- three{==}Cy{==}Matter Basic"});
    setCause(full);
    EXPECT_EQ(toldAfterRun(8), QStringList{"full"});
}

// A compression that stopped for a reason the administrator can fix is tried again when the page is
// entered again: doing what the message says gets it going, without waiting for the product to add a
// file. Entering the page does not start one that is not due.
TEST_F(ConsolidationPageTest, AStoppedCompressionIsTriedAgainWhenThePageIsEnteredAgain)
{
    winMain* w = winMain::instance();
    std::unique_ptr<test::DiskFull> disk;
    std::atomic<int> refuse{0};  // a system's reason the next run's files meet
    w->consolidationHooks.reached = [&](ConsolidationPoint point) {
        if (point != ConsolidationPoint::Claimed)
            return;
        if (refuse == ENOSPC && !disk) {
            disk = std::make_unique<test::DiskFull>();
            disk->set(true);
        } else if (refuse == EPERM) {
            throw FileError(QStringLiteral("Could not save \"%1\": %2")
                                .arg(QDir(folder()).filePath(".consolidating-1-2.tmp"), systemErrorText(EPERM)));
        }
    };
    const QString lockPath = QDir(folder()).filePath(kConsolidationLockName);
    const struct {
        const char* what;
        std::function<void()> stop;  // what stops the run
        std::function<void()> fix;   // what the administrator does
        const char* told;
    } cases[] = {
        {"full disk", [&] { refuse = ENOSPC; },
         [&] {
             refuse = 0;
             disk.reset();
         },
         "no room left"},
        {"immutable folder", [&] { refuse = EPERM; }, [&] { refuse = 0; }, "marked immutable"},
        {"lock held by another console",
         [&] {
             QFile lock(lockPath);
             ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
             lock.write("another-host\n1\n");
         },
         [&] { ASSERT_TRUE(QFile::remove(lockPath)); }, "being compressed by another console"},
    };
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFolder();
        Libraries::lastConsolidation.clear();
        fakeDialogs().messages.clear();
        c.stop();
        if (runs == 0)
            w = openAuditing();
        else
            w->consolidateData();
        ASSERT_TRUE(waitForEnd(++runs));
        settle();
        EXPECT_TRUE(pageRestored(w));
        EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());
        EXPECT_TRUE(QFile::exists(QDir(folder()).filePath("a.adb")));
        ASSERT_EQ(fakeDialogs().messages.size(), 1);
        EXPECT_TRUE(fakeDialogs().messages[0].contains(c.told)) << fakeDialogs().messages[0].toStdString();

        c.fix();
        enterAgain(w);
        ASSERT_TRUE(waitForEnd(++runs));
        settle();
        EXPECT_TRUE(pageRestored(w));
        EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
        EXPECT_FALSE(QFile::exists(QDir(folder()).filePath("a.adb")));
        EXPECT_EQ(fakeDialogs().messages.size(), 1);
        EXPECT_TRUE(takeUnhandledErrors().isEmpty());
    }
    // Not due: entering the page starts nothing.
    enterAgain(w);
    settle();
    EXPECT_FALSE(w->stillConsolidating);
    EXPECT_EQ(ends, runs);
}

// A link at the audit folder's name to a private folder of another office's audit files: the page
// names it, lists nothing from there, and its due compression does not run there; the folder it points
// to stays as it was, byte for byte. A folder put back at the name is read at the next check.
TEST_F(ConsolidationPageTest, ALinkAtTheAuditFoldersNameIsNamedAndNothingIsDoneThroughIt)
{
    const QTemporaryDir elsewhere;
    const QString privateFolder = QDir(elsewhere.path()).filePath("office");
    ASSERT_TRUE(QDir().mkpath(privateFolder));
    ASSERT_TRUE(QFile::link(privateFolder, folder()));
    writeFolder();  // through the link: into the private folder
    ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
    const auto contents = [&] {
        QMap<QString, QByteArray> found;
        for (const QString& name : QDir(privateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                 QDir::NoDotAndDotDot)) {
            QFile f(QDir(privateFolder).filePath(name));
            found.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?"));
        }
        return found;
    };
    const QMap<QString, QByteArray> before = contents();
    ASSERT_EQ(before.size(), 3);
    Libraries::lastConsolidation.clear();

    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_TRUE(pageRestored(w));
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    const QString told = fakeDialogs().messages[0];
    EXPECT_TRUE(told.startsWith("Audit Database Not Read\n\n\"" + folder() + "\" is a symbolic link to \"" +
                                privateFolder + "\", not a folder, so nothing is read from it or written to it."))
        << told.toStdString();
    qsizetype held = 0;
    for (const AuditRecordList& list : w->auditSnapshot->lists)
        held += list.size();
    EXPECT_EQ(held, 0);
    EXPECT_EQ(w->theMatters, QStringList{QString()});
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());
    EXPECT_EQ(contents(), before);

    // Entering the page again tries the compression again, and tells nothing new.
    enterAgain(w);
    ASSERT_TRUE(waitForEnd(2));
    settle();
    EXPECT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_EQ(contents(), before);
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());

    // The folder of this firm put back at the name is read at the next check, whatever its count.
    ASSERT_TRUE(QFile::remove(folder()));
    writeAuditFile("a.adb", {"Smith{==}M1{==}2026-11-01 09:00:00 -- one{==}Ann{==}Matter Basic"});
    writeAuditFile("b.adb", {"Jones{==}M2{==}2026-11-02 09:00:00 -- two{==}Bob{==}Payment"});
    writeAuditFile("c.adb", {"Brown{==}M3{==}2026-11-03 09:00:00 -- three{==}Cy{==}Matter Basic"});
    w->tmrReloadADB_Action();
    ASSERT_TRUE(waitForEnd(3));
    settle();
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(fakeDialogs().messages.size(), 1);
}

// This console's own reader holds the lock while it completes a run that died: its consolidation says
// that this console is compressing already, not another one, and waits for the next reload.
TEST_F(ConsolidationPageTest, CompressingWhileThisConsoleCompressesSaysSo)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    auto held = std::make_unique<ConsolidationLock>(folder());
    ASSERT_TRUE(held->take());
    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_TRUE(pageRestored(w));
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    const QString told = std::exchange(fakeDialogs().messages, {})[0];
    EXPECT_TRUE(told.startsWith("Audit Database Already Being Compressed\n\nThis console is already compressing") &&
                !told.contains("Another console"))
        << told.toStdString();
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());

    held.reset();
    w->consolidateData();
    ASSERT_TRUE(waitForEnd(2));
    settle();
    EXPECT_TRUE(fakeDialogs().messages.isEmpty());
    EXPECT_EQ(Libraries::lastConsolidation, "2026-12-01");
}

// The window hands the consolidation's outcome to the reader's books: the reload that follows a new
// file reads that file alone, never the consolidated file it wrote, and holds what a fresh read holds.
// A journal that cannot be used stops every run, and each reload tries again: it is told once.
TEST_F(ConsolidationPageTest, AJournalThatCannotBeUsedIsToldOnceNotAtEveryReload)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    QFile journal(QDir(folder()).filePath(kConsolidationJournalName));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("garbage");
    journal.close();
    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(fakeDialogs().messages[0].contains(kConsolidationJournalName)) << fakeDialogs().messages[0].toStdString();
    for (int run = 2; run <= 3; ++run) {
        w->consolidateData();
        ASSERT_TRUE(waitForEnd(run));
        settle();
    }
    EXPECT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(Libraries::lastConsolidation.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(journal.fileName()));
}

TEST_F(ConsolidationPageTest, TheReloadAfterAConsolidationReadsOnlyWhatIsNew)
{
    writeFolder();
    Libraries::lastConsolidation.clear();
    winMain* w = openAuditing();
    ASSERT_TRUE(waitForEnd());
    settle();
    ASSERT_TRUE(w->auditReaderState);
    QByteArray written;
    for (const AuditFolderEntry& e : listAuditFolder(folder()).entries)
        if (e.name.startsWith("2026-12-01"))
            written = e.rawName;
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(w->auditReaderState->files.count(written), 1u);
    EXPECT_EQ(w->auditReaderState->files.count("a.adb"), 0u);

    writeAuditFile("c.adb", {"Brown{==}M3{==}2026-11-03 09:00:00 -- three{==}Cy{==}Matter Basic"});
    QStringList opened;  // on the reading threads, read once the run has ended
    QMutex lock;
    w->auditReaderWork = [&](Task& task, const AuditRunInput& in) {
        AuditRunInput watched = in;
        watched.beforeOpen = [&](const QString& path) {
            QMutexLocker locked(&lock);
            opened.push_back(QFileInfo(path).fileName());
        };
        thrAuditDB_Run(task, watched);
    };
    w->tmrReloadADB_Action();
    ASSERT_TRUE(waitFor([&] { return !w->thrAuditDB->isRunning() && w->auditReaderState->files.count("c.adb"); }));
    settle();
    // (A file changed within the last seconds is opened for a look at its bytes; the new file is not.)
    EXPECT_TRUE(opened.contains("c.adb"));
    EXPECT_FALSE(opened.contains(QString::fromUtf8(written))) << opened.join(',').toStdString();

    qsizetype held = 0;
    for (const AuditRecordList& list : w->auditReaderState->snapshot->lists)
        held += list.size();
    EXPECT_EQ(held, 4);  // the two merged, the old consolidated one and the new one, each once
}

}  // namespace
}  // namespace qmk::test
