#include "auditview/listboxextensions.h"

#include <QCoreApplication>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace qmk::ListBoxExtensions {

namespace {

struct ToggleRow {
    ListRow row;
    int listindex = 0;
};

struct ToggleList {
    std::vector<ToggleRow> rows;  // oldest first; the last is the top of the stack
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
    QObject::connect(&list, &ListBox::allRowsDeleted, &list, [key] { lists()[key].rows.clear(); });
    QObject::connect(&list, &QObject::destroyed, QCoreApplication::instance(),
                     [key] { lists().erase(key); });
    return all[key];
}

}  // namespace

void HideRow(ListBox& list, int row)
{
    ToggleRow snapshot;
    snapshot.row = list.rowData(row);  // raises for a row outside the list, before anything changes
    snapshot.row.tag = QVariant();
    for (ListCell& cell : snapshot.row.cells)
        cell.helpTag.clear();
    snapshot.listindex = row;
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
    list.insertRow(position, std::move(rows.back().row));
    rows.pop_back();
}

int HiddenRowCount(const ListBox& list)
{
    const auto found = lists().find(&list);
    return found == lists().end() ? 0 : static_cast<int>(found->second.rows.size());
}

}  // namespace qmk::ListBoxExtensions
