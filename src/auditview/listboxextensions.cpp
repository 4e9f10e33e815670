#include "auditview/listboxextensions.h"

#include "platform/releaser.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <utility>
#include <unordered_map>
#include <vector>

namespace qmk::ListBoxExtensions {

namespace {

// A hidden row, as it was; its help tags and row tag are dropped when it is shown again.
struct ToggleRow {
    std::unique_ptr<ListRow> row;
    int listindex = 0;
};

struct ToggleList {
    std::vector<ToggleRow> rows;  // oldest first; the last is the top of the stack
    bool sortedWhileHidden = false;
};

// The stacks by list. A stack goes when its list is destroyed, so no stale list is ever matched.
std::unordered_map<const ListBox*, ToggleList>& lists()
{
    static std::unordered_map<const ListBox*, ToggleList> stacks;
    return stacks;
}

ToggleList& stackOf(ListBox& list)
{
    auto& all = lists();
    auto found = all.find(&list);
    if (found != all.end())
        return found->second;
    const ListBox* key = &list;
    QObject::connect(&list, &ListBox::allRowsDeleted, &list, [key] {
        // A search may have hidden hundreds of thousands of rows: they are freed off this thread.
        ToggleList& stack = lists()[key];
        if (!stack.rows.empty())
            release(std::exchange(stack.rows, {}));
        stack.sortedWhileHidden = false;
    });
    // Rows shown again go back to their old numbers, which a sort in between has given to others.
    QObject::connect(list.listModel(), &QAbstractItemModel::layoutChanged, &list,
                     [key](const QList<QPersistentModelIndex>&, QAbstractItemModel::LayoutChangeHint hint) {
                         ToggleList& stack = lists()[key];
                         if (hint == QAbstractItemModel::VerticalSortHint && !stack.rows.empty())
                             stack.sortedWhileHidden = true;
                     });
    QObject::connect(&list, &QObject::destroyed, QCoreApplication::instance(),
                     [key] { lists().erase(key); });
    return all[key];
}

// A row shown again has neither help tags nor its row tag. They are dropped only now, so that
// hiding many rows never has to look into them.
ListRow& withoutTags(ListRow& row)
{
    row.tag = QVariant();
    for (ListCell& cell : row.cells)
        cell.helpTag.clear();
    return row;
}

// Finds the k-th (from 0) free slot of n and takes it, in logarithmic time: positions of rows put
// back one after another are worked out from the last put back to the first.
class FreeSlots {
public:
    explicit FreeSlots(int n) : tree_(static_cast<size_t>(n) + 1, 0), n_(n)
    {
        for (int i = 1; i <= n; ++i) {
            tree_[i] += 1;
            const int parent = i + (i & -i);
            if (parent <= n)
                tree_[parent] += tree_[i];
        }
        top_ = 1;
        while (top_ * 2 <= n)
            top_ *= 2;
    }
    int take(int k)
    {
        int at = 0;
        for (int step = top_; step > 0; step /= 2) {
            if (at + step <= n_ && tree_[at + step] <= k) {
                at += step;
                k -= tree_[at];
            }
        }
        for (int i = at + 1; i <= n_; i += i & -i)
            tree_[i] -= 1;
        return at;  // 0-based slot
    }

private:
    std::vector<int> tree_;
    int n_;
    int top_ = 1;
};

}  // namespace

void HideRow(ListBox& list, int row)
{
    // rowData raises for a row outside the list, before anything changes.
    ToggleRow snapshot{std::make_unique<ListRow>(list.rowData(row)), row};
    ToggleList& stack = stackOf(list);
    list.removeRow(row);
    stack.rows.push_back(std::move(snapshot));
}

void ShowNextHiddenRow(ListBox& list)
{
    auto found = lists().find(&list);
    if (found == lists().end() || found->second.rows.empty())
        return;
    std::vector<ToggleRow>& rows = found->second.rows;
    const int position = std::clamp(rows.back().listindex, 0, list.rowCount());
    list.insertRow(position, std::move(withoutTags(*rows.back().row)));
    rows.pop_back();
    if (rows.empty())
        found->second.sortedWhileHidden = false;
}

int HiddenRowCount(const ListBox& list)
{
    const auto found = lists().find(&list);
    return found == lists().end() ? 0 : static_cast<int>(found->second.rows.size());
}

void HideRows(ListBox& list, std::vector<int> rows)
{
    if (rows.empty())
        return;
    ToggleList& stack = stackOf(list);
    std::vector<std::unique_ptr<ListRow>> taken = list.removeRows(rows);  // checks them before any change
    std::sort(rows.begin(), rows.end());
    // Hiding from the last row up leaves every remaining row at its number, so each snapshot keeps
    // the row's present position, and the lowest row ends on top of the stack.
    stack.rows.reserve(stack.rows.size() + taken.size());
    for (size_t i = taken.size(); i-- > 0;)
        stack.rows.push_back({std::move(taken[i]), rows[i]});
}

void ShowAllHiddenRows(ListBox& list)
{
    auto found = lists().find(&list);
    if (found == lists().end() || found->second.rows.empty())
        return;
    std::vector<ToggleRow>& stack = found->second.rows;
    const int shown = list.rowCount();
    const int count = static_cast<int>(stack.size());
    // Pop j (the top first) would go in at its position, bounded by the rows there at that time;
    // a later pop at or before a row moves it down one. Working from the last pop back, each pop
    // takes the free slot of its number in the final list.
    std::vector<int> finalPosition(static_cast<size_t>(count));
    FreeSlots freeSlots(shown + count);
    for (int j = count - 1; j >= 0; --j) {
        const ToggleRow& s = stack[static_cast<size_t>(count - 1 - j)];
        finalPosition[j] = freeSlots.take(std::clamp(s.listindex, 0, shown + j));
    }
    std::vector<std::pair<int, std::unique_ptr<ListRow>>> rows;
    rows.reserve(stack.size());
    for (int j = 0; j < count; ++j) {
        std::unique_ptr<ListRow>& row = stack[static_cast<size_t>(count - 1 - j)].row;
        withoutTags(*row);
        rows.emplace_back(finalPosition[j], std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stack.clear();
    list.insertRows(std::move(rows));
    if (std::exchange(found->second.sortedWhileHidden, false))
        list.sort();
}

}  // namespace qmk::ListBoxExtensions
