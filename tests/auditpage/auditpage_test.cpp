/*
 * Tests for the main window's Auditing page. They cover when the reload timer restarts the audit
 * reader and how a refresh saves the view before a run. They also check how the first read and
 * later reloads fill the lists and the client pop-up, and that the page stays browsable after a
 * failed or stopped run. The fixture writes audit files into the data folder's audit folder and
 * wraps the reader's Finished handler to count ends, which the tests wait on. Most tests replace
 * `auditReaderWork` to control what a run does.
 */
#include "mainwindow/winmain_fixture.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "auditview/auditbrowsing.h"
#include "fixtures/auditfolder.h"
#include "mainwindow/maintoolbar.h"
#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>

#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace qmk::test {
namespace {

class AuditPageTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // A consolidation is not due: the reads here see the files as the tests wrote them.
        Libraries::lastConsolidation = qmk::clock().now().date().toString(Qt::ISODate);
    }

    // Derived from the current data folder on each call, so it follows any change of
    // `Libraries::dataFolder()`.
    QString folder() const { return auditFolderIn(Libraries::dataFolder()); }

    // Creates the folder if needed and truncates an existing file of the same name. An empty
    // record list leaves a file with no records, which still counts as an entry of the folder.
    void writeAuditFile(const QString& name, const QStringList& records)
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile f(QDir(folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        AuditFileWriter writer(f);
        for (const QString& r : records)
            writer.writeRecord(r);
    }

    // Counts the reader's ends; the window keeps handling them.
    void watchReader(winMain* w)
    {
        // The window's own handler is kept and called first, so by the time `ends` rises the page
        // already shows what the end did.
        auto finished = w->thrAuditDB->handlers.Finished;
        w->thrAuditDB->handlers.Finished = [this, finished](Task& t) {
            finished(t);
            ++ends;
        };
    }

    // Exact equality: an end beyond `n` makes the wait fail rather than pass.
    bool waitForEnds(int n) { return waitFor([&] { return ends == n; }); }

    // Browsable means the tab panel is shown, every loading indicator is hidden, and both lists
    // have their vertical scroll bars back, which a refresh turns off.
    static bool pageBrowsable(winMain* w)
    {
        return !w->TabPanel2->isHidden() && w->whlLoading->isHidden() && w->pBarAuditDB->isHidden() &&
               w->barFile->isHidden() && w->lblLoading->isHidden() && w->boxMatters->scrollBarVertical() &&
               w->boxMatterPaymentChanges->scrollBarVertical();
    }

    // Counts the reader's ends seen through `watchReader`. A test that swaps windows resets it.
    int ends = 0;
};

TEST_F(AuditPageTest, TheReloadCheckRestartsTheReaderOnlyWhenEveryConditionHolds)
{
    winMain* w = winMain::instance();
    std::atomic<int> runs{0};
    // The reader does nothing but count, so each case measures only whether the check started a
    // run.
    w->auditReaderWork = [&runs](Task&, const AuditRunInput&) { ++runs; };
    w->loadedDB = true;
    struct Case {
        const char* what;
        int page;
        bool loaded;
        const char* search;
        int entries;  // -1: no folder
        int fileCount;
        bool reloads;
    };
    // Each case but the last breaks one condition. For example, "the same count" has 2 entries and
    // a `fileCount` of 2, so there is no change, while the last case has 2 entries against 1 and
    // reloads. Its entries are `.txt` files, so any entry counts, not only audit files.
    const Case cases[] = {
        {"another page", 0, true, "", 2, 0, false},
        {"not loaded yet", 1, false, "", 2, 0, false},
        {"a search", 1, true, "x", 2, 0, false},
        {"no folder", 1, true, "", -1, 0, false},
        {"the same count", 1, true, "", 2, 2, false},
        {"an empty new folder", 1, true, "", 0, 0, false},
        {"a new entry, audit file or not", 1, true, "", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the folder from nothing, with an entries value of -1 leaving it
        // absent.
        QDir(folder()).removeRecursively();
        if (c.entries >= 0) {
            ASSERT_TRUE(QDir().mkpath(folder()));
        }
        for (int i = 0; i < c.entries; ++i)
            writeAuditFile(QStringLiteral("%1.txt").arg(i), {});
        w->PagePanel1->setCurrentIndex(c.page);
        w->loadedDB = c.loaded;
        w->fldSearch->setText(QString::fromLatin1(c.search));
        w->fileCount = c.fileCount;
        const int before = runs;
        w->tmrReloadADB_Action();
        // Ends any run the check started and waits for it, so the next case begins with the reader
        // idle.
        w->thrAuditDB->stop();
        EXPECT_TRUE(waitFor([&] { return !w->thrAuditDB->isRunning(); }));
        EXPECT_EQ(runs - before, c.reloads ? 1 : 0);
        // Restores the loaded state the next case's setup assumes.
        w->loadedDB = true;
    }
}

// A reload slower than the reload timer (a share that gives its next piece late) is neither started
// over at the ticks meanwhile nor waited for: a Refresh asks it to stop and the new run starts once it
// has ended, with no error shown however long that takes.
TEST_F(AuditPageTest, ASlowReloadIsNeitherStartedOverByTheTimerNorWaitedFor)
{
    winMain* w = winMain::instance();
    auto gate = std::make_shared<QSemaphore>();
    auto runs = std::make_shared<std::atomic<int>>(0);
    // Only the first run blocks on the gate; every later run just yields and returns.
    w->auditReaderWork = [gate, runs](Task& task, const AuditRunInput&) {
        if (++*runs == 1)
            gate->acquire();
        task.yield();
    };
    // Caps how long a refresh waits for the old run to end, so a blocked run does not hold up the
    // window.
    w->thrAuditDB->setJoinLimit(std::chrono::milliseconds(20));
    writeAuditFile(QStringLiteral("a.adb"), {});
    w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    w->loadedDB = true;
    w->fileCount = 0;
    emit w->tmrReloadADB->action();
    // The first run is now held inside the reader.
    ASSERT_TRUE(waitFor([&] { return runs->load() == 1; }));
    // Timer ticks while that run is blocked must not start another; `runs` still being 1 at the
    // check below proves it.
    for (int tick = 0; tick < 3; ++tick) {
        emit w->tmrReloadADB->action();
        QCoreApplication::processEvents();
    }
    w->refreshADB();
    EXPECT_EQ(runs->load(), 1);
    // The refresh returned while the old run was still blocked: it asked for a stop and did not
    // wait it out.
    EXPECT_TRUE(w->thrAuditDB->isRunning());
    // Once released, the first run ends and the refresh's run starts, giving a count of 2.
    gate->release();
    EXPECT_TRUE(waitFor([&] { return runs->load() == 2 && !w->thrAuditDB->isRunning(); }));
    EXPECT_TRUE(takeUnhandledErrors().isEmpty());
}

TEST_F(AuditPageTest, ARestartSavesTheViewAndEmptiesThePopUp)
{
    winMain* w = winMain::instance();
    w->auditReaderWork = [](Task&, const AuditRunInput&) {};
    // The pop-up first: choosing a client refills the matter change lists.
    w->popClient->addRow(QStringLiteral("ALL"));
    w->popClient->addSeparator();
    w->popClient->addRow(QStringLiteral("Smith && Jones"));
    w->popClient->setListIndex(2);
    // The client selection starts a matter load; it is stopped here so it cannot refill the lists
    // set up below.
    w->thrLoadMat->stop();
    QCoreApplication::processEvents();
    std::vector<ListBox*> lists = {w->boxMatterBasicChanges, w->boxMatterSlipChanges, w->boxMatterInvoiceChanges,
                                   w->boxMatterPaymentChanges};
    // The -1 checks that "no selection" is saved as well; 40 of 60 rows gives a non-trivial scroll
    // position.
    const int selections[] = {3, -1, 7, 40};
    for (size_t i = 0; i < lists.size(); ++i) {
        lists[i]->deleteAllRows();
        for (int r = 0; r < 60; ++r)
            lists[i]->addRow(QStringLiteral("row %1").arg(r));
        lists[i]->setListIndex(selections[i]);
    }
    w->boxClientChanges->addRow(QStringLiteral("old"));
    // A remaining time above 8000 after the refresh shows that the refresh restarted the timer at
    // the new period.
    w->tmrReloadADB->setPeriod(8100);

    w->refreshADB();
    EXPECT_EQ(w->selBasic, 3);
    EXPECT_EQ(w->selSlips, -1);
    EXPECT_EQ(w->selInvoices, 7);
    EXPECT_EQ(w->selPayments, 40);
    EXPECT_EQ(w->scrollPayments, w->boxMatterPaymentChanges->scrollPosition());
    EXPECT_GT(w->tmrReloadADB->remainingTime(), 8000);
    EXPECT_EQ(w->popClientListIndex, 2);
    EXPECT_EQ(w->popClientSavedText, "Smith && Jones");
    EXPECT_EQ(w->popClient->rowCount(), 0);
    // Kept until a run hands over its records.
    EXPECT_EQ(w->boxClientChanges->rowCount(), 1);
    EXPECT_FALSE(w->boxMatters->scrollBarVertical());
    EXPECT_FALSE(w->boxMatterSlipChanges->scrollBarVertical());
}

TEST_F(AuditPageTest, TheFirstReadAndAReloadFillThePageWithoutTouchingUserChanged)
{
    // Fields are separated by `{==}`: client, matter, date with text, user, and kind of change.
    const QString smith = QStringLiteral("Smith{==}Lease{==}2021-03-14 09:05:07 -- Created{==}ann{==}Matter Basic");
    const QString jones = QStringLiteral("Jones{==}Will{==}2021-03-14 10:00:00 -- Opened{==}bob{==}System Client");
    writeAuditFile(QStringLiteral("a.adb"), {smith, jones});
    winMain* w = winMain::instance();
    watchReader(w);
    // What the browsing side's open handler sets: newest first by the key in column 1's tag.
    w->boxClientChanges->setSortedColumn(0);
    w->boxClientChanges->setColumnSortDirection(0, -1);
    w->boxClientChanges->onSortKey([w](int row, int, QString& key) {
        key = w->boxClientChanges->cellTag(row, 1).toString();
        return true;
    });
    // A switch flipped while the pop-up fills is a choice of the user's and is saved.
    bool flipped = false;
    auto apply = w->thrAuditDB->handlers.UpdateUI;
    // During the first `popClientAddRow` the test flips the security switch. This checks that
    // `userChanged` is set while the pop-up fills, and that the flip is saved to the settings
    // file.
    w->thrAuditDB->handlers.UpdateUI = [&, apply](Task& t, const QVariantHash& map) {
        apply(t, map);
        if (map.contains(auditkeys::popClientAddRow)) {
            EXPECT_TRUE(w->userChanged);
            if (!flipped) {
                flipped = true;
                w->cnvSecurityPower_MouseDown(0, 0);
            }
        }
    };

    // The toolbar button opens the page, which starts the first read.
    w->mainToolbar1->toolAuditing->trigger();
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_TRUE(w->loadedDB);
    EXPECT_FALSE(w->reloaded);
    EXPECT_EQ(w->fileCount, 1);
    EXPECT_TRUE(pageBrowsable(w));
    ASSERT_TRUE(flipped);
    EXPECT_TRUE(decodeSettingsFile(fileBytes(settingsPath())).requireLogin);
    EXPECT_EQ(w->auditSnapshot->list(AuditKind::Basic).size(), 1);
    // Four rows: the all-matters row, a bold title row, and one row for each of the two matters.
    ASSERT_EQ(w->boxMatters->rowCount(), 4);
    EXPECT_EQ(w->boxMatters->cell(0, 0), "-ALL MATTERS-");
    EXPECT_TRUE(w->boxMatters->cellBold(1, 0));
    EXPECT_EQ(w->boxMatters->cell(2, 0), "Lease");
    EXPECT_EQ(w->boxMatters->cellTag(2, 0).toString(), "Smith");
    EXPECT_EQ(w->boxMatters->listIndex(), 0);
    EXPECT_EQ(w->theAuditClients, QStringList({"", "Jones", "Smith"}));
    // ALL, separator, Jones and Smith, so index 3 is Smith.
    ASSERT_EQ(w->popClient->rowCount(), 4);
    w->popClient->setListIndex(3);  // Smith
    ASSERT_EQ(w->boxClientChanges->rowCount(), 1);

    // A reload after a new file with a newer client change and a client that sorts first.
    writeAuditFile(QStringLiteral("b.adb"),
                   {"Able{==}Lease{==}2021-03-20 08:00:00 -- Merged{==}ann{==}System Client",
                    "Able{==}Lease{==}2021-03-01 08:00:00 -- Opened{==}ann{==}System Client"});
    // b.adb raises the entry count from 1 to 2, which makes the check reload.
    w->tmrReloadADB_Action();
    ASSERT_TRUE(waitForEnds(2));
    EXPECT_TRUE(w->reloaded);
    EXPECT_EQ(w->fileCount, 2);
    EXPECT_TRUE(pageBrowsable(w));
    // Smith is found again by name, one row further down.
    EXPECT_EQ(w->popClient->text(), "Smith");
    // Able sorts before Jones and Smith, so Smith moves from index 3 to 4.
    EXPECT_EQ(w->popClient->listIndex(), 4);
    // The matter already listed is not listed twice, nor the one the client filter hides.
    EXPECT_EQ(w->theMatters, QStringList({"", "Lease", "Will"}));
    // The new rows went in among the ones shown, newest first.
    QStringList keys;
    for (int r = 0; r < w->boxClientChanges->rowCount(); ++r)
        keys.push_back(w->boxClientChanges->cellTag(r, 1).toString());
    // The three System Client records, one per date, are sorted newest first with the new rows
    // merged among the old.
    EXPECT_EQ(keys, QStringList({"2021-03-20 08:00:00", "2021-03-14 10:00:00", "2021-03-01 08:00:00"}));
    EXPECT_EQ(w->boxClientChanges->cell(2, 1), "ann");
}

TEST_F(AuditPageTest, AFailedOrStoppedRunLeavesThePageBrowsable)
{
    winMain* w = winMain::instance();
    // The run hides the page and shows its indicators before throwing, so the failure handling
    // must undo them.
    w->auditReaderWork = [](Task& task, const AuditRunInput&) {
        task.UpdateUI({{auditkeys::TabPanel2Visible, false}});
        task.UpdateUI({{auditkeys::whlLoadingVisible, true}});
        task.UpdateUI({{auditkeys::lblLoadingVisible, true}});
        throw std::runtime_error("disk gone");
    };
    bool failed = false;
    auto onFailed = w->thrAuditDB->handlers.Failed;
    w->thrAuditDB->handlers.Failed = [&, onFailed](Task& t, const ErrorReport& e) {
        onFailed(t, e);
        failed = true;
    };
    w->mainToolbar1->toolAuditing->trigger();
    ASSERT_TRUE(waitFor([&] { return failed; }));
    EXPECT_TRUE(pageBrowsable(w));
    EXPECT_FALSE(w->loadedDB);
    // The thrown exception reaches the window as exactly one unhandled error.
    EXPECT_EQ(takeUnhandledErrors().size(), 1);

    // A run stopped without another starting (a change of data folder) leaves it browsable too.
    w->auditReaderWork = [](Task& task, const AuditRunInput&) {
        task.UpdateUI({{auditkeys::TabPanel2Visible, false}});
        task.UpdateUI({{auditkeys::pBarAuditDBVisible, true}});
        for (;;) {
            task.yield();
            QThread::msleep(1);
        }
    };
    bool killed = false;
    auto onKilled = w->thrAuditDB->handlers.Killed;
    w->thrAuditDB->handlers.Killed = [&, onKilled](Task& t) {
        onKilled(t);
        killed = true;
    };
    w->startAuditReader();
    ASSERT_TRUE(waitFor([&] { return w->TabPanel2->isHidden(); }));
    w->thrAuditDB->stop();
    ASSERT_TRUE(waitFor([&] { return killed; }));
    EXPECT_TRUE(pageBrowsable(w));
}

TEST_F(AuditPageTest, KeysApplyInTheirTableOrderAndLargeFilesScaleTheFileBar)
{
    winMain* w = winMain::instance();
    AuditMatterRows rows{{QStringLiteral("Lease"), QStringLiteral("Lease"), QStringLiteral("Smith")}};
    w->thrAuditDB_UpdateUI({{auditkeys::boxMattersAddRow, QVariant::fromValue(rows)},
                            {auditkeys::addMatterTitleLines, QString()}});
    ASSERT_EQ(w->boxMatters->rowCount(), 3);
    EXPECT_EQ(w->boxMatters->cell(2, 0), "Lease");
    // Title rows only ever go into an empty list.
    w->thrAuditDB_UpdateUI({{auditkeys::addMatterTitleLines, QString()}});
    EXPECT_EQ(w->boxMatters->rowCount(), 3);

    // 5 GiB is more than an int holds, so the bar must be scaled. Three quarters of the size must
    // still read as 0.75 of the maximum.
    const qint64 size = qint64(5) << 30;
    w->thrAuditDB_UpdateUI({{auditkeys::barFileMax, size}});
    w->thrAuditDB_UpdateUI({{auditkeys::barFileValue, size / 4 * 3}});
    EXPECT_GT(w->barFile->maximum(), 1 << 30);
    EXPECT_NEAR(double(w->barFile->value()) / w->barFile->maximum(), 0.75, 0.001);
}

TEST_F(AuditPageTest, AnUnreadableFileIsToldOnceWhileTheRestIsShown)
{
    writeAuditFile(QStringLiteral("a.adb"), {"Smith{==}Lease{==}2021-03-14 09:05:07 -- x{==}ann{==}Matter Basic"});
    writeAuditFile(QStringLiteral("b.adb"), {"Jones{==}Will{==}2021-03-14 09:05:07 -- x{==}ann{==}Matter Basic"});
    winMain* w = winMain::instance();
    watchReader(w);
    w->auditReaderWork = [](Task& task, const AuditRunInput& in) {
        AuditRunInput changed = in;
        // Just before b.adb is opened it is swapped for a directory of that name, so its read
        // fails. The `isFile` check means the swap happens only once, and on the reload the path
        // is already a directory.
        changed.beforeOpen = [](const QString& path) {
            if (path.endsWith(QLatin1String("b.adb")) && QFileInfo(path).isFile()) {
                QFile::remove(path);
                QDir().mkdir(path);
            }
        };
        thrAuditDB_Run(task, changed);
    };
    w->mainToolbar1->toolAuditing->trigger();
    ASSERT_TRUE(waitForEnds(1));
    // Lets the queued dialog be shown before the message count is checked.
    settle();
    EXPECT_TRUE(w->loadedDB);
    EXPECT_TRUE(pageBrowsable(w));
    EXPECT_EQ(w->auditSnapshot->list(AuditKind::Basic).size(), 1);
    ASSERT_EQ(fakeDialogs().messages.size(), 1);
    EXPECT_TRUE(fakeDialogs().messages[0].contains(QStringLiteral("b.adb")));
    // Another entry makes a reload; the same file is not told about again.
    writeAuditFile(QStringLiteral("c.txt"), {});
    w->tmrReloadADB_Action();
    ASSERT_TRUE(waitForEnds(2));
    settle();
    EXPECT_EQ(fakeDialogs().messages.size(), 1);
}

TEST_F(AuditPageTest, AReloadThatReadsNewRecordsFillsTheChangeListsOnceMore)
{
    // With a client chosen, the pop-up's selection after the reload starts the fill; the matters
    // list's selection must not start it over (which waits, with the window still, on the fill under
    // way to stop).
    for (const bool oneClient : {false, true}) {
        SCOPED_TRACE(oneClient ? "one client" : "every client");
        QDir(folder()).removeRecursively();
        writeAuditFile(QStringLiteral("a.adb"), {"Smith{==}Lease{==}2021-03-14 09:05:07 -- Opened{==}ann{==}Matter Basic"});
        winMain* w = winMain::instance();
        ends = 0;
        watchReader(w);
        int fills = 0;
        // Wraps the fill to count its runs while still doing the real work.
        auto work = w->auditBrowsing->fillWork;
        w->auditBrowsing->fillWork = [&fills, work](Task& t, const AuditSnapshotPtr& s, const auditview::MatterChangeChoice& c) {
            ++fills;
            work(t, s, c);
        };
        w->mainToolbar1->toolAuditing->trigger();
        ASSERT_TRUE(waitForEnds(1));
        // Waits for the first fill to finish, so the counts below start from a quiet state.
        ASSERT_TRUE(waitFor([w] { return w->boxMatterBasicChanges->rowCount() == 1 && !w->auditBrowsing->filling(); }));
        if (oneClient) {
            ASSERT_EQ(w->popClient->rowText(2), "Smith");
            w->popClient->setListIndex(2);
            ASSERT_TRUE(waitFor([w] { return !w->auditBrowsing->filling(); }));
        }

        // The matters list keeps its selection, so only the reload itself can show the new change.
        writeAuditFile(QStringLiteral("b.adb"), {"Smith{==}Lease{==}2021-03-15 10:00:00 -- Edited{==}bob{==}Matter Basic"});
        const int fillsBefore = fills;
        w->tmrReloadADB_Action();
        ASSERT_TRUE(waitForEnds(2));
        ASSERT_TRUE(waitFor([w] { return w->boxMatterBasicChanges->rowCount() == 2 && !w->auditBrowsing->filling(); }));
        EXPECT_EQ(w->boxMatterBasicChanges->cell(1, 1), "ann");
        // One fill only: the reload's own, and not a second one started by the matters list's
        // selection.
        EXPECT_EQ(fills - fillsBefore, 1);
        EXPECT_EQ(w->popClient->text(), oneClient ? "Smith" : "ALL");
        // The window is deleted so the next pass works with another one. That is why `ends` is
        // reset and `watchReader` is called again each pass.
        delete w;
    }
}

}  // namespace
}  // namespace qmk::test
