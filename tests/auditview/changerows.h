#pragma once

// Change rows as the Auditing page's lists hold them: the change in cell 0 (the matter in its tag),
// the user in cell 1 and the sort key in cell 1's tag.

#include "platform/listbox.h"

#include <QString>

namespace qmk::test {

inline void addChange(ListBox& list, const QString& change, const QString& user = QStringLiteral("Ann"),
                      const QString& sortKey = QStringLiteral("2026-01-02 09:00:00"), const QString& matter = {})
{
    ListRow row;
    row.cells.resize(2);
    row.cells[0].text = change;
    if (!matter.isEmpty())
        row.cells[0].tag = matter;
    row.cells[1].text = user;
    row.cells[1].tag = sortKey;
    list.addRow(std::move(row));
}

}  // namespace qmk::test
