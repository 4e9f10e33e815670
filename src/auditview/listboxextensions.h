#pragma once

// Hiding rows of any list and showing them again. Each list keeps its own stack of snapshots; a
// hidden row is shown again, last hidden first, at the position it had. A snapshot keeps every cell's
// text, tag, alignment, check box, type, bold, italic and underline, but not help tags or the row tag.
//
// Filters show every hidden row first and then hide while walking from the last row up to row 0, so
// that the list reads exactly as before once every row is shown again.
//
// Two guards the plain stack lacked: deleting all rows of a list empties its stack (the snapshots
// belonged to rows that no longer exist), and a row is shown again at most at the end of the list
// when the list got shorter in the meantime.

#include "platform/listbox.h"

#include <vector>

namespace qmk::ListBoxExtensions {

void HideRow(ListBox& list, int row);
// Does nothing while the list has no hidden row.
void ShowNextHiddenRow(ListBox& list);
int HiddenRowCount(const ListBox& list);

// The same as hiding each given row (positions in the list as it stands, any order) from the last up
// to the first, and the same stack afterwards, but with one model operation for the whole list.
void HideRows(ListBox& list, std::vector<int> rows);
// The same as ShowNextHiddenRow until nothing is hidden, with one model operation; a list sorted
// while rows were hidden is sorted again once they are back.
void ShowAllHiddenRows(ListBox& list);

}  // namespace qmk::ListBoxExtensions
