// Browsing the audit records on the Auditing page of an offscreen main window, with generated
// records: filling the four matter change lists for every matter of every client (4 x 99,999 rows)
// and for one client (250,000 rows), searching the filled lists, and hiding and showing half of a
// 100,000-row list; then, among 3,000,000 records, one client's 114,000 rows, a search of them and
// one matter of every client. A 5 ms heartbeat timer runs throughout; the longest gap between two
// beats is the longest the window stood still. A second benchmark measures the memory reloads leave.
//
// The figures to read them by, measured in the same run:
// - raw_insert_ms: the same rows, built beforehand, added to the same lists 1,000 per event-loop
//   turn; fill_all_ratio = fill_all_ms / raw_insert_ms (1 or less: the fill keeps up with it).
// - match_only_ms: the search's match tests over the same rows in one loop, nothing hidden;
//   search_ratio = search_ms / match_only_ms.
// - hide_rows_ms, show_rows_ms: half of 100,000 rows hidden and shown again in one operation each,
//   beside row-by-row hiding of the same rows (hide_row_by_row_ms).
// - raw_insert_client_3m_ms: one client's rows among 3,000,000 records, built beforehand, added 1,000
//   per turn; fill_client_3m_x_raw = fill_client_3m_ms / raw_insert_client_3m_ms (1 or less: the fill
//   costs what the client has, not what the database has). fill_client_3m_scan_ms is the same fill
//   from a snapshot without its index by client, every record looked at.

#include "auditbench.h"
#include "heartbeat.h"

#include "app/menus.h"
#include "audit/auditreader.h"
#include "audit/task.h"
#include "audit/auditclientindex.h"
#include "auditview/auditbrowsing.h"
#include "auditview/changesearch.h"
#include "auditview/listboxextensions.h"
#include "auditview/matterchangefill.h"
#include "fixtures/auditfolder.h"
#include "fixtures/datafolder.h"
#include "mainwindow/winmain.h"
#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/releaser.h"
#include "store/libraries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using Phase = qmk::bench::PhaseResult;
using qmk::bench::measurePhase;

const char* const kKinds[] = {"Matter Basic", "Matter Slip", "Matter Invoice", "Payment"};
const char* const kPhrases[] = {" -- Matter Created ", " -- Slip Edited       ", " -- Invoice Created ",
                                " -- Payment Applied to Invoice "};

QString keyOf(int i)
{
    return QStringLiteral("2026-%1-%2 %3:%4:%5")
        .arg(1 + i / 2419200 % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + i / 86400 % 28, 2, 10, QLatin1Char('0'))
        .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
        .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

// perKind records of each kind for clients "Client 1" .. "Client <clients>", and bigClient records
// of each kind for "Big Client".
qmk::AuditSnapshotPtr generate(int perKind, int clients, int bigClient)
{
    auto snapshot = std::make_shared<qmk::AuditSnapshot>();
    for (int k = 0; k < 4; ++k) {
        qmk::AuditRecordList& list = snapshot->list(static_cast<qmk::AuditKind>(k + 1));
        list.reserve(perKind + bigClient, (perKind + bigClient) * 140LL);
        const int total = perKind + bigClient;
        int spread = 0;  // the big client's records spread evenly among the others
        for (int i = 0; i < total; ++i) {
            spread += bigClient;
            const bool big = spread >= total;
            if (big)
                spread -= total;
            const QString client = big ? QStringLiteral("Big Client") : QStringLiteral("Client %1").arg(1 + i % clients);
            const QString key = keyOf(i);
            const QString text = QStringList{client, QStringLiteral("Matter %1").arg(i % 997),
                                             key + QLatin1String(kPhrases[(i + k) % 4]) + QStringLiteral("no. %1").arg(i),
                                             QStringLiteral("USER%1").arg(i % 40), QLatin1String(kKinds[k])}
                                     .join(qmk::kAuditFieldSeparator);
            list.append(text, key);
        }
        list.sortByKey();
    }
    for (int k = 0; k < qmk::kAuditKindCount; ++k)
        qmk::indexAuditClients(*snapshot, qmk::AuditSnapshot{}, static_cast<qmk::AuditKind>(k));
    return snapshot;
}

// The rows of the four change lists, taken out of them.
std::array<std::vector<qmk::ListRow>, 4> takeRows(winMain* w)
{
    std::array<std::vector<qmk::ListRow>, 4> rows;
    for (size_t k = 0; k < 4; ++k) {
        const qmk::ListBox& list = *w->auditBrowsing->changeLists()[k];
        for (int r = 0; r < list.rowCount(); ++r)
            rows[k].push_back(list.rowData(r));
    }
    for (qmk::ListBox* list : w->auditBrowsing->changeLists())
        list->deleteAllRows();
    return rows;
}

// The rows put back into the four lists, 1,000 per turn of the event loop.
Phase insertRaw(winMain* w, std::array<std::vector<qmk::ListRow>, 4>& rows)
{
    size_t kind = 0, next = 0;
    return measurePhase([] {}, [&] {
        while (kind < 4 && next >= rows[kind].size()) {
            ++kind;
            next = 0;
        }
        if (kind >= 4)
            return true;
        const size_t n = std::min<size_t>(1000, rows[kind].size() - next);
        std::vector<qmk::ListRow> batch(std::make_move_iterator(rows[kind].begin() + static_cast<std::ptrdiff_t>(next)),
                                        std::make_move_iterator(rows[kind].begin() + static_cast<std::ptrdiff_t>(next + n)));
        next += n;
        w->auditBrowsing->changeLists()[kind]->addRows(std::move(batch));
        return false;
    }, 0);
}

// perKind records of each kind, in key order, for 1,000 clients "Client <n>", of which midPerKind
// belong to "Mid Client", spread evenly; with the index by client the reader gives a snapshot.
qmk::AuditSnapshotPtr generateLarge(int perKind, int midPerKind)
{
    auto snapshot = std::make_shared<qmk::AuditSnapshot>();
    QByteArray text, key;
    for (int k = 0; k < 4; ++k) {
        qmk::AuditRecordList& list = snapshot->list(static_cast<qmk::AuditKind>(k + 1));
        list.reserve(perKind, perKind * 130LL);
        int spread = 0;
        for (int i = 0; i < perKind; ++i) {
            spread += midPerKind;
            const bool mid = spread >= perKind;
            if (mid)
                spread -= perKind;
            char keyText[32];
            std::snprintf(keyText, sizeof keyText, "2026-%02d-%02d %02d:%02d:%02d", 1 + i / 2419200 % 12,
                          1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60);
            key = keyText;
            text.clear();
            text += mid ? QByteArray("Mid Client") : "Client " + QByteArray::number(1 + i % 1000);
            text += "{==}Matter " + QByteArray::number(i % 997) + "{==}" + key + kPhrases[(i + k) % 4] + "no. " +
                    QByteArray::number(i) + "{==}USER" + QByteArray::number(i % 40) + "{==}" + kKinds[k];
            list.appendUtf8(text, key);
        }
    }
    for (int k = 0; k < qmk::kAuditKindCount; ++k)
        qmk::indexAuditClients(*snapshot, qmk::AuditSnapshot{}, static_cast<qmk::AuditKind>(k));
    return snapshot;
}

int totalRows(winMain* w)
{
    int n = 0;
    for (qmk::ListBox* list : w->auditBrowsing->changeLists())
        n += list->rowCount();
    return n;
}

void AuditBrowse(benchmark::State& state)
{
    QTemporaryDir prefs;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(prefs.path()));
    Libraries::restoreInitialValues();
    qmk::fixtures::DataFolderPlan plan;
    plan.users = {QStringLiteral("Ann")};
    plan.settings = qmk::fixtures::settingsFor(plan.users, {}, 0, QStringLiteral("pw"));
    qmk::fixtures::writeDataFolder(Libraries::localDataFolder(), plan);
    Libraries::readSettings();
    qmk::app::MenuBar1::instance();

    winMain* w = winMain::instance();
    w->loadedDB = true;
    w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    w->TabPanel2->setCurrentIndex(1);
    {
        const QSignalBlocker quiet(w->popClient);
        w->popClient->addRow(QStringLiteral("ALL"));
        w->popClient->addSeparator();
        w->popClient->addRow(QStringLiteral("Big Client"));
        w->popClient->addRow(QStringLiteral("Mid Client"));
        for (int c = 1; c <= 100; ++c)
            w->popClient->addRow(QStringLiteral("Client %1").arg(c));
        w->popClient->setListIndex(0);
    }
    w->boxMatters->addRow(QStringLiteral("-ALL MATTERS-"));
    w->boxMatters->addRow(QStringLiteral("-CLIENT LEVEL-"));
    QApplication::processEvents();

    const auto everything = generate(99999, 100, 0);
    const auto oneClient = generate(25000, 100, 62500);
    auto filled = [w] { return !w->auditBrowsing->filling(); };
    // The search for the text as the window runs it; an empty text shows every row again.
    auto searchFor = [w](const QString& text) {
        return measurePhase([&] {
            const QSignalBlocker quiet(w->fldSearch);
            w->fldSearch->setText(text);
            w->filterSearch();
        }, [w] { return !w->auditBrowsing->searching(); });
    };

    const auto large = generateLarge(750000, 28500);
    Phase fillAll, rawInsert, fillClient, search, search2, hide, show, hideRowByRow;
    Phase fillClient3m, fillClient3mScan, rawInsertClient3m, search3m, fillMatter3m;
    int client3mRows = 0, matter3mRows = 0;
    double matchOnlyMs = 0;
    int allRows = 0, clientRows = 0;
    for (auto _ : state) {
        // Every matter of every client.
        w->auditSnapshot = everything;
        w->boxMatters->setListIndex(-1);
        fillAll = measurePhase([w] { w->boxMatters->setListIndex(0); }, filled);
        allRows = totalRows(w);

        // The same rows, built beforehand, added 1,000 per turn.
        {
            auto rows = takeRows(w);
            rawInsert = insertRaw(w, rows);
        }
        if (totalRows(w) != allRows)
            state.SkipWithError("the raw insertion lost rows");

        // The search: the match tests alone, then the search as the window runs it, twice (the
        // second shows the first's hidden rows again first).
        const QString text = QStringLiteral("slip edited");
        QElapsedTimer match;
        match.start();
        int hits = 0;
        for (qmk::ListBox* list : w->auditBrowsing->changeLists())
            for (int r = list->rowCount() - 1; r >= 0; --r)
                hits += qmk::auditview::ChangeSearch::rowMatches(*list, r, text) ? 1 : 0;
        matchOnlyMs = match.nsecsElapsed() / 1e6;
        search = searchFor(text);
        if (totalRows(w) != hits)
            state.SkipWithError("the search kept other rows than its match tests");
        search2 = searchFor(QStringLiteral("user1"));
        searchFor(QString());
        // Half of a 100,000-row list hidden and shown again, at once and row by row.
        qmk::ListBox& slips = *w->boxMatterSlipChanges;
        w->grpMatterChanges->setCurrentIndex(1);
        slips.addRow(QStringList{QStringLiteral("one more"), QStringLiteral("USER1")});  // 100,000
        std::vector<int> odd;
        for (int r = slips.rowCount() - 1; r >= 0; --r)
            if (r % 2 == 1)
                odd.push_back(r);
        bool once = false;
        hide = measurePhase([&] { qmk::ListBoxExtensions::HideRows(slips, odd); once = true; }, [&] { return once; });
        once = false;
        show = measurePhase([&] { qmk::ListBoxExtensions::ShowAllHiddenRows(slips); once = true; }, [&] { return once; });
        once = false;
        hideRowByRow = measurePhase([&] {
            for (int r : odd)
                qmk::ListBoxExtensions::HideRow(slips, r);
            once = true;
        }, [&] { return once; });
        qmk::ListBoxExtensions::ShowAllHiddenRows(slips);
        if (slips.rowCount() != 100000)
            state.SkipWithError("rows lost in hiding and showing");

        // One client's 250,000 rows.
        w->auditSnapshot = oneClient;
        {
            const QSignalBlocker quiet(w->popClient);
            w->popClient->setListIndex(2);
        }
        fillClient = measurePhase([w] { w->loadMatterChanges(); }, filled);
        clientRows = totalRows(w);

        // One client among 3,000,000 records: through the index by client, then every record looked
        // at, then the same rows added as they are.
        w->auditSnapshot = large;
        {
            const QSignalBlocker quiet(w->popClient);
            w->popClient->setListIndex(3);  // "Mid Client"
        }
        fillClient3m = measurePhase([w] { w->loadMatterChanges(); }, filled);
        client3mRows = totalRows(w);
        auto unindexed = std::make_shared<qmk::AuditSnapshot>(*large);
        unindexed->clientIndexes = {};
        w->auditSnapshot = unindexed;
        fillClient3mScan = measurePhase([w] { w->loadMatterChanges(); }, filled);
        if (totalRows(w) != client3mRows)
            state.SkipWithError("the fill by the index and the fill looking at every record differ");
        unindexed.reset();
        w->auditSnapshot = large;
        {
            auto rows = takeRows(w);
            rawInsertClient3m = insertRaw(w, rows);
        }
        search3m = searchFor(text);
        searchFor(QString());

        // One matter of every client: every record is looked at.
        {
            const QSignalBlocker quiet(w->popClient);
            w->popClient->setListIndex(0);
        }
        const int matter = w->boxMatters->addRow(QStringLiteral("Matter 5"));
        w->boxMatters->setCellTag(matter, 0, QStringLiteral("Client 6"));
        fillMatter3m = measurePhase([w, matter] { w->boxMatters->setListIndex(matter); }, filled);
        matter3mRows = totalRows(w);
    }
    state.counters["fill_all_rows"] = allRows;
    state.counters["fill_all_ms"] = fillAll.ms;
    state.counters["fill_all_stall_ms"] = fillAll.longestStallMs;
    state.counters["raw_insert_ms"] = rawInsert.ms;
    state.counters["raw_insert_stall_ms"] = rawInsert.longestStallMs;
    state.counters["fill_all_ratio"] = fillAll.ms / rawInsert.ms;
    state.counters["fill_client_rows"] = clientRows;
    state.counters["fill_client_ms"] = fillClient.ms;
    state.counters["fill_client_stall_ms"] = fillClient.longestStallMs;
    state.counters["match_only_ms"] = matchOnlyMs;
    state.counters["search_ms"] = search.ms;
    state.counters["search_stall_ms"] = search.longestStallMs;
    state.counters["search_ratio"] = search.ms / matchOnlyMs;
    state.counters["search2_ms"] = search2.ms;
    state.counters["search2_stall_ms"] = search2.longestStallMs;
    state.counters["hide_rows_ms"] = hide.ms;
    state.counters["show_rows_ms"] = show.ms;
    state.counters["hide_show_stall_ms"] = std::max(hide.longestStallMs, show.longestStallMs);
    state.counters["hide_row_by_row_ms"] = hideRowByRow.ms;
    state.counters["fill_client_3m_rows"] = client3mRows;
    state.counters["fill_client_3m_ms"] = fillClient3m.ms;
    state.counters["fill_client_3m_stall_ms"] = fillClient3m.longestStallMs;
    state.counters["fill_client_3m_scan_ms"] = fillClient3mScan.ms;
    state.counters["fill_client_3m_scan_stall_ms"] = fillClient3mScan.longestStallMs;
    state.counters["raw_insert_client_3m_ms"] = rawInsertClient3m.ms;
    state.counters["fill_client_3m_x_raw"] = fillClient3m.ms / rawInsertClient3m.ms;
    state.counters["search_3m_ms"] = search3m.ms;
    state.counters["search_3m_stall_ms"] = search3m.longestStallMs;
    state.counters["fill_matter_3m_rows"] = matter3mRows;
    state.counters["fill_matter_3m_ms"] = fillMatter3m.ms;
    state.counters["fill_matter_3m_stall_ms"] = fillMatter3m.longestStallMs;
    delete w;
}

// Reloads through the window: a generated folder read, then read again whole twice (as after a
// consolidation that the reader could not follow), each time until the change lists are filled and
// everything let go of has been freed. At 450,000 records "-ALL MATTERS-" of "ALL" shows about
// 330,000 change rows, which every reload refills; at 10^6 every kind is over the guard.
// rss_second_reload_x_first = resident memory after the second reload / after the first read;
// reload_stall_ms is the longest the window stood still during the reloads.
void ReloadMemory(benchmark::State& state)
{
    QTemporaryDir prefs;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(prefs.path()));
    Libraries::restoreInitialValues();
    Libraries::lastConsolidation = QDate::currentDate().toString(Qt::ISODate);  // no consolidation
    qmk::bench::writeAuditFolder(Libraries::localDataFolder(), state.range(0), 200);
    qmk::app::MenuBar1::instance();

    double firstMiB = 0, reloadMiB = 0, secondReloadMiB = 0;
    Phase first, reload, secondReload;
    for (auto _ : state) {
        winMain* w = winMain::instance();
        bool ended = false;
        auto finished = w->thrAuditDB->handlers.Finished;
        w->thrAuditDB->handlers.Finished = [&, finished](qmk::Task& t) {
            finished(t);
            ended = true;
        };
        auto settled = [&] { return ended && !w->auditBrowsing->filling(); };
        auto read = [&](const std::function<void()>& start) {
            ended = false;
            const Phase phase = measurePhase(start, settled);
            qmk::drainReleaser();
            return phase;
        };
        first = read([w] { w->PagePanel1->setCurrentIndex(winMain::kAuditingPage); });
        firstMiB = qmk::bench::residentMiB();
        // Nothing of the last run is reused: every file is read again.
        auto readAgain = [w] {
            w->auditReaderState = nullptr;
            w->refreshADB();
        };
        reload = read(readAgain);
        reloadMiB = qmk::bench::residentMiB();
        secondReload = read(readAgain);
        secondReloadMiB = qmk::bench::residentMiB();
        w->thrAuditDB->handlers.Finished = finished;
        delete w;
    }
    state.counters["first_read_ms"] = first.ms;
    state.counters["reload_ms"] = reload.ms;
    state.counters["reload_stall_ms"] = std::max(reload.longestStallMs, secondReload.longestStallMs);
    state.counters["rss_first_read_mib"] = firstMiB;
    state.counters["rss_reload_mib"] = reloadMiB;
    state.counters["rss_second_reload_mib"] = secondReloadMiB;
    state.counters["rss_second_reload_x_first"] = secondReloadMiB / firstMiB;
}

}  // namespace

BENCHMARK(AuditBrowse)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReloadMemory)->Arg(450000)->Arg(1000000)->Arg(3000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return qmk::bench::windowBenchmarkMain(argc, argv);
}
