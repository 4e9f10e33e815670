// A change list of 100,000 rows on a shown list: inserting in batches, hiding every other row as the
// search does, showing them all again, and sorting by the sort key in a tag through the comparison
// hook. Each phase runs inside the event loop with a 5 ms heartbeat timer; the longest gap between
// two heartbeats is the longest the window stood still. The sort runs twice: by the sort-key hook,
// the way long lists are meant to sort, and by the pairwise comparison hook alone.
//
// Each sort is set beside the same sort done in one go in the same run (the keys or comparisons
// through the same hooks, std::stable_sort, one reorder of the model): sort_x_at_once and
// sort_pairwise_x_at_once are what slicing the sort costs in time.

#include "heartbeat.h"

#include "auditview/listboxextensions.h"
#include "platform/listbox.h"
#include "platform/text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kInsertBatch = 1000;
constexpr int kHideShowChunk = 250;

using qmk::bench::PhaseResult;
using qmk::bench::measurePhase;
using qmk::bench::runPhase;

qmk::ListRow changeRow(int i)
{
    // Keys in scrambled order so that the sort has real work to do.
    const int k = static_cast<int>((static_cast<long long>(i) * 7919) % kRows);
    const QString key = QStringLiteral("2026-%1-%2 %3:%4:%5")
                            .arg(1 + k % 12, 2, 10, QLatin1Char('0'))
                            .arg(1 + k % 28, 2, 10, QLatin1Char('0'))
                            .arg(k / 3600 % 24, 2, 10, QLatin1Char('0'))
                            .arg(k / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(k % 60, 2, 10, QLatin1Char('0'));
    qmk::ListRow row;
    row.cells.resize(2);
    row.cells[0].text = key + QStringLiteral(" -- Slip Edited       Slip %1").arg(i);
    row.cells[0].tag = QStringLiteral("Matter %1").arg(i % 500);
    row.cells[0].helpTag = row.cells[0].text;
    row.cells[1].text = QStringLiteral("user%1").arg(i % 40);
    row.cells[1].tag = key;
    return row;
}

void ListBox100k(benchmark::State& state)
{
    PhaseResult insert, hide, show, sort, sortPairwise;
    double sortAtOnceMs = 0, sortPairwiseAtOnceMs = 0;
    for (auto _ : state) {
        qmk::ListBox list;
        list.setObjectName(QStringLiteral("boxMatterSlipChanges"));
        list.setColumnCount(2);
        list.setHeadings({QStringLiteral("Change"), QStringLiteral("Changed By")});
        list.setColumnWidths(QStringLiteral("*,150"));
        list.setDefaultRowHeight(22);
        list.resize(613, 400);
        list.onCellBackgroundPaint([](QPainter& g, const QRect& area, int row, int) {
            if (row % 2 == 0)
                g.fillRect(area, QColor(0xED, 0xF3, 0xFE));
            return false;
        });
        list.onCompareRows([&list](int r1, int r2, int column, int& result) {
            if (column != 0)
                return false;
            result = qmk::textCompare(list.cellTag(r1, 1).toString(), list.cellTag(r2, 1).toString());
            return true;
        });
        list.onSortKey([&list](int row, int column, QString& key) {
            if (column != 0)
                return false;
            key = list.cellTag(row, 1).toString();
            return true;
        });
        list.show();
        QApplication::processEvents();

        int next = 0;
        insert = runPhase([&] {
            std::vector<qmk::ListRow> batch;
            batch.reserve(kInsertBatch);
            for (int i = 0; i < kInsertBatch && next < kRows; ++i)
                batch.push_back(changeRow(next++));
            list.addRows(std::move(batch));
            return next < kRows;
        });

        // The search's order: from the last row up to row 0, hiding every odd row.
        int row = list.rowCount() - 1;
        hide = runPhase([&] {
            for (int i = 0; i < kHideShowChunk && row >= 0; ++i, --row)
                if (row % 2 == 1)
                    qmk::ListBoxExtensions::HideRow(list, row);
            return row >= 0;
        });

        show = runPhase([&] {
            for (int i = 0; i < kHideShowChunk && qmk::ListBoxExtensions::HiddenRowCount(list) > 0; ++i)
                qmk::ListBoxExtensions::ShowNextHiddenRow(list);
            return qmk::ListBoxExtensions::HiddenRowCount(list) > 0;
        });
        if (list.rowCount() != kRows)
            state.SkipWithError("rows lost in hiding and showing");

        auto keysInOrder = [&](int direction) {
            for (int r = 1; r < list.rowCount(); ++r) {
                const int order = qmk::textCompare(list.cellTag(r - 1, 1).toString(), list.cellTag(r, 1).toString());
                if (direction < 0 ? order < 0 : order > 0)
                    return false;
            }
            return true;
        };
        // The order the list starts each sort from, so that every sort has the same work to do.
        auto scramble = [&] {
            std::vector<int> order(kRows);
            for (int i = 0; i < kRows; ++i)
                order[i] = static_cast<int>((static_cast<long long>(i) * 7919) % kRows);
            list.listModel()->reorder(order);
        };

        list.setSortedColumn(0);
        list.setColumnSortDirection(0, -1);
        sort = measurePhase([&] { list.sort(); }, [&] { return !list.sorting(); });
        if (!keysInOrder(-1))
            state.SkipWithError("the sort by key left rows out of order");

        scramble();
        list.onSortKey(nullptr);
        list.setColumnSortDirection(0, 1);
        sortPairwise = measurePhase([&] { list.sort(); }, [&] { return !list.sorting(); });
        if (!keysInOrder(1))
            state.SkipWithError("the pairwise sort left rows out of order");

        // The same two sorts in one go.
        scramble();
        QElapsedTimer clock;
        clock.start();
        {
            std::vector<QString> keys(kRows);
            for (int r = 0; r < kRows; ++r)
                keys[r] = list.cellTag(r, 1).toString().toCaseFolded();
            std::vector<int> order(kRows);
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
            list.listModel()->reorder(order);
            QApplication::processEvents();
        }
        sortAtOnceMs = clock.nsecsElapsed() / 1e6;
        scramble();
        clock.restart();
        {
            std::vector<int> order(kRows);
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return qmk::textCompare(list.cellTag(a, 1).toString(), list.cellTag(b, 1).toString()) < 0;
            });
            list.listModel()->reorder(order);
            QApplication::processEvents();
        }
        sortPairwiseAtOnceMs = clock.nsecsElapsed() / 1e6;
    }
    state.counters["insert_ms"] = insert.ms;
    state.counters["insert_stall_ms"] = insert.longestStallMs;
    state.counters["hide_half_ms"] = hide.ms;
    state.counters["hide_stall_ms"] = hide.longestStallMs;
    state.counters["show_all_ms"] = show.ms;
    state.counters["show_stall_ms"] = show.longestStallMs;
    state.counters["sort_ms"] = sort.ms;
    state.counters["sort_stall_ms"] = sort.longestStallMs;
    state.counters["sort_pairwise_ms"] = sortPairwise.ms;
    state.counters["sort_pairwise_stall_ms"] = sortPairwise.longestStallMs;
    state.counters["sort_at_once_ms"] = sortAtOnceMs;
    state.counters["sort_x_at_once"] = sort.ms / sortAtOnceMs;
    state.counters["sort_pairwise_at_once_ms"] = sortPairwiseAtOnceMs;
    state.counters["sort_pairwise_x_at_once"] = sortPairwise.ms / sortPairwiseAtOnceMs;
}

}  // namespace

BENCHMARK(ListBox100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return qmk::bench::windowBenchmarkMain(argc, argv);
}
