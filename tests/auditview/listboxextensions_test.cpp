/*
 * Tests the row-hiding helpers of ListBoxExtensions, which take rows out of a ListBox and keep
 * them on a stack of their own for each list so they can be put back. The cases show that each
 * show undoes the most recent hide and puts the row back where it was taken from, that every cell
 * attribute but help tags and the row tag returns, and that the stack outlives single removals but
 * not deleteAllRows. They also show that bulk HideRows and ShowAllHiddenRows match hiding and
 * showing one row at a time.
 */
#include "common/test_support.h"

#include "auditview/listboxextensions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

using namespace qmk;
using namespace qmk::ListBoxExtensions;

namespace {

// Rows are named "row N" after their first position, so texts() shows where each row has gone.
std::unique_ptr<ListBox> listOf(int rows, int columns = 1)
{
    auto list = std::make_unique<ListBox>();
    list->setColumnCount(columns);
    for (int r = 0; r < rows; ++r)
        list->addRow(QStringLiteral("row %1").arg(r));
    return list;
}

QStringList texts(const ListBox& list)
{
    QStringList t;
    for (int r = 0; r < list.rowCount(); ++r)
        t << list.cell(r, 0);
    return t;
}

// Ends only because each ShowNextHiddenRow takes one entry off the stack and lowers
// HiddenRowCount.
void showAll(ListBox& list)
{
    while (HiddenRowCount(list) > 0)
        ShowNextHiddenRow(list);
}

}  // namespace

TEST(RowHiding, ShowingUndoesHidesInEitherOrder)
{
    struct Case {
        const char* name;
        int first, second;         // rows hidden, in this order
        const char* firstBack;     // the row the first show puts back ...
        int firstBackAt;           // ... at this position
    };
    // Shows come back last hidden first. In the second case, hiding row 3 moves "row 8" up to
    // index 7, which is then hidden and is the first to return, at index 7.
    const Case cases[] = {
        {"7 then 3", 7, 3, "row 3", 3},
        {"3 then 7 (the former row 8)", 3, 7, "row 8", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = listOf(10);
        const QStringList before = texts(*list);
        HideRow(*list, c.first);
        HideRow(*list, c.second);
        EXPECT_EQ(HiddenRowCount(*list), 2);
        EXPECT_EQ(list->rowCount(), 8);
        ShowNextHiddenRow(*list);
        EXPECT_EQ(list->cell(c.firstBackAt, 0), c.firstBack);
        ShowNextHiddenRow(*list);
        EXPECT_EQ(texts(*list), before);
        EXPECT_EQ(HiddenRowCount(*list), 0);
        ShowNextHiddenRow(*list);  // an emptied stack is left alone
        EXPECT_EQ(texts(*list), before);
    }
}

TEST(RowHiding, AListThatNeverHidAnythingHasNothingToShow)
{
    auto list = listOf(3);
    EXPECT_EQ(HiddenRowCount(*list), 0);
    ShowNextHiddenRow(*list);
    EXPECT_EQ(list->rowCount(), 3);
    // Index 3 is one past the last of 3 rows, so the hide throws.
    EXPECT_THROW(HideRow(*list, 3), OutOfBoundsError);
    EXPECT_EQ(HiddenRowCount(*list), 0) << "a failed hide pushes nothing";
}

TEST(RowHiding, EveryCellAttributeSurvivesButHelpTagsAndRowTag)
{
    // A row "before" sits ahead of the one hidden, so showing must put the row back at index 1 and
    // not at the end or the start.
    auto list = listOf(0, 3);
    list->setColumnType(2, CellType::CheckBox);
    list->addRow(QStringList{"before"});
    list->addRow(QStringList{"a", "b", "c"});
    list->setCellTag(1, 0, QStringLiteral("matter"));
    list->setCellTag(1, 1, 42);
    list->setCellBold(1, 0, true);
    list->setCellItalic(1, 1, true);
    list->setCellUnderline(1, 2, true);
    list->setCellAlignment(1, 1, CellAlignment::Right);
    list->setCellType(1, 0, CellType::CheckBox);
    list->setCellCheck(1, 0, true);
    list->setCellCheck(1, 2, true);
    list->setCellHelpTag(1, 0, QStringLiteral("help"));
    list->setRowTag(1, QStringLiteral("row tag"));
    // The expected cells are copies taken before hiding, with help tags cleared because a shown
    // row comes back without them.
    std::vector<ListCell> expected;
    for (int c = 0; c < 3; ++c) {
        expected.push_back(list->cellData(1, c));
        expected.back().helpTag.clear();
    }

    HideRow(*list, 1);
    ShowNextHiddenRow(*list);

    ASSERT_EQ(list->rowCount(), 2);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const ListCell& got = list->cellData(1, c);
        EXPECT_EQ(got.text, expected[c].text);
        EXPECT_EQ(got.tag, expected[c].tag);
        EXPECT_EQ(got.alignment, expected[c].alignment);
        EXPECT_EQ(got.type, expected[c].type);
        EXPECT_EQ(got.checked, expected[c].checked);
        EXPECT_EQ(got.bold, expected[c].bold);
        EXPECT_EQ(got.italic, expected[c].italic);
        EXPECT_EQ(got.underline, expected[c].underline);
        EXPECT_TRUE(got.helpTag.isEmpty());
    }
    // The int tag returns as a number, so tags keep their type and are not turned into text.
    EXPECT_EQ(list->cellTag(1, 1).toInt(), 42);
    EXPECT_TRUE(list->cellBold(1, 0));
    EXPECT_FALSE(list->rowTag(1).isValid());
}

TEST(RowHiding, ListsKeepSeparateStacksAndAppendedRowsStayBehind)
{
    auto a = listOf(5);
    auto b = listOf(5);
    HideRow(*a, 4);
    HideRow(*a, 1);
    HideRow(*b, 0);
    a->addRow(QStringLiteral("appended"));
    showAll(*a);
    // Row 1 returns first, then row 4 at index 4, which places it ahead of "appended" because rows
    // added later stay behind the hidden rows.
    EXPECT_EQ(texts(*a), (QStringList{"row 0", "row 1", "row 2", "row 3", "row 4", "appended"}));
    EXPECT_EQ(HiddenRowCount(*b), 1);
    // List b's own stack is left as it was by the shows on list a.
    EXPECT_EQ(texts(*b), (QStringList{"row 1", "row 2", "row 3", "row 4"}));
}

TEST(RowHiding, DeletingAllRowsEmptiesTheStackAndShortListsTakeRowsAtTheEnd)
{
    auto list = listOf(6);
    HideRow(*list, 5);
    HideRow(*list, 2);
    list->deleteAllRows();
    EXPECT_EQ(HiddenRowCount(*list), 0) << "the snapshots belonged to rows that are gone";
    list->addRow(QStringLiteral("fresh"));
    ShowNextHiddenRow(*list);
    EXPECT_EQ(texts(*list), QStringList{"fresh"});

    // Rows removed one by one keep their stack, but a row never returns beyond the end.
    for (int r = 1; r < 6; ++r)
        list->addRow(QStringLiteral("row %1").arg(r));
    HideRow(*list, 5);
    while (list->rowCount() > 2)
        list->removeRow(list->rowCount() - 1);
    ShowNextHiddenRow(*list);
    // Row 5 was hidden at index 5, but only 2 rows are left, so it comes back at the end, index 2.
    EXPECT_EQ(texts(*list), (QStringList{"fresh", "row 1", "row 5"}));
}

TEST(RowHiding, BulkHidingAndShowingEqualRowByRow)
{
    // Random masks over lists that also change in between: rows appended, rows removed before and
    // after hidden positions. Bulk and row-by-row must leave the same rows, in the same order, and
    // stacks that give back the same rows either way.
    std::mt19937 random(20261212);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const int n = 1 + static_cast<int>(random() % 40);
        auto byRow = listOf(n);
        auto bulk = listOf(n);
        for (int r = 0; r < n; ++r) {
            // Every row starts with a help tag, so after all shows a row without one must have
            // been hidden, and both lists must agree on which rows those were.
            byRow->setCellHelpTag(r, 0, QStringLiteral("help"));
            bulk->setCellHelpTag(r, 0, QStringLiteral("help"));
        }
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<int> hide;
            // Collected from the last row down, so hiding them one by one in that order leaves the
            // indices still to hide unchanged.
            for (int r = bulk->rowCount() - 1; r >= 0; --r)
                if (random() % 3 == 0)
                    hide.push_back(r);
            for (int r : hide)
                HideRow(*byRow, r);
            std::shuffle(hide.begin(), hide.end(), random);  // any order says the same
            HideRows(*bulk, hide);
            ASSERT_EQ(texts(*bulk), texts(*byRow));
            ASSERT_EQ(HiddenRowCount(*bulk), HiddenRowCount(*byRow));
            // The list changes under its hidden rows.
            const QString added = QStringLiteral("added %1").arg(pass);
            byRow->addRow(added);
            bulk->addRow(added);
            // Removals happen only while more than one row is left; the index is drawn from the
            // rows still visible.
            if (random() % 2 == 0 && bulk->rowCount() > 1) {
                const int gone = static_cast<int>(random() % static_cast<unsigned>(bulk->rowCount()));
                byRow->removeRow(gone);
                bulk->removeRow(gone);
            }
        }
        // Shown back row by row from one stack and at once from the other.
        const bool bulkFirst = round % 2 == 0;
        if (bulkFirst) {
            ShowAllHiddenRows(*bulk);
            showAll(*byRow);
        } else {
            showAll(*bulk);
            ShowAllHiddenRows(*byRow);
        }
        EXPECT_EQ(texts(*bulk), texts(*byRow));
        for (int r = 0; r < bulk->rowCount(); ++r)
            ASSERT_EQ(bulk->cellHelpTag(r, 0), byRow->cellHelpTag(r, 0)) << "rows shown again lose their help tags";
        EXPECT_EQ(HiddenRowCount(*bulk), 0);
        EXPECT_EQ(HiddenRowCount(*byRow), 0);
    }
}

TEST(RowHiding, AListSortedWhileRowsWereHiddenIsSortedAgainWhenAllComeBack)
{
    auto list = listOf(0);
    for (const char* t : {"d", "b", "e", "a", "c"})
        list->addRow(QString::fromLatin1(t));
    HideRows(*list, {3, 0});  // "a", "d"
    list->pressHeader(0);     // the administrator sorts: b c e
    ShowAllHiddenRows(*list);
    EXPECT_EQ(texts(*list), (QStringList{"a", "b", "c", "d", "e"}));
}
