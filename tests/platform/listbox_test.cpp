/*
 * Exercises the list control through its public calls, simulated mouse and key input, and grabs of
 * the painted viewport. Most tests build a shown two-column list with makeList, then drive it with
 * QTest clicks at cellCentre points in the viewport and watch its signals with QSignalSpy. Row
 * order is read back through column0. Tests that expect a hook to fail swap in their own
 * last-chance hook, then restore test::recordUnhandledError so later tests report errors as
 * before. Sorting is asynchronous, so sort tests wait on sorting() with qWaitFor before they read
 * the final order.
 */
#include "common/test_support.h"

#include "platform/listbox.h"
#include "platform/text.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <stdexcept>

using namespace qmk;

namespace qmk::test {
// Declared so that tests which replace the last-chance hook can hand this one back once they are
// done.
void recordUnhandledError(const ErrorReport& report);
}

namespace {

// A shown list of two columns, "Name" and a centred check-box column, with the given rows.
std::unique_ptr<ListBox> makeList(const QStringList& names)
{
    auto list = std::make_unique<ListBox>();
    list->setObjectName(QStringLiteral("boxTest"));
    list->setColumnCount(2);
    list->setHeadings({QStringLiteral("Name"), QStringLiteral("On")});
    // Column 1 is fixed at 40 pixels and the star gives column 0 whatever width is left, as
    // AStarColumnTakesWhatTheFixedColumnsLeave checks.
    list->setColumnWidths(QStringLiteral("*,40"));
    // Every row is 20 pixels high, so row 3 of a freshly laid out list starts at y = 60, which the
    // bulk-row test relies on.
    list->setDefaultRowHeight(20);
    list->setColumnType(1, CellType::CheckBox);
    list->setColumnAlignment(1, CellAlignment::Center);
    for (const QString& n : names)
        list->addRow(n);
    // The list is sized and shown so that visualRect returns real geometry for clicks and for
    // grabs of the viewport.
    list->resize(300, 200);
    list->show();
    return list;
}

// Gives viewport coordinates, because the tests send their mouse events to the viewport and not to
// the list widget.
QPoint cellCentre(ListBox& list, int row, int column)
{
    return list.visualRect(list.model()->index(row, column)).center();
}

// Reads the first column from top to bottom, which is how the tests see the current row order.
QStringList column0(const ListBox& list)
{
    QStringList texts;
    for (int r = 0; r < list.rowCount(); ++r)
        texts << list.cell(r, 0);
    return texts;
}

}  // namespace

TEST(ListBox, OnlyTheUsersClickOnACheckBoxRaisesTheCellAction)
{
    auto list = makeList({"a", "b", "c"});
    QSignalSpy action(list.get(), &ListBox::cellAction);

    // Both the tick and the repeated column type come from the program, so neither may emit
    // cellAction.
    list->setCellCheck(1, 1, true);
    list->setColumnType(1, CellType::CheckBox);
    EXPECT_TRUE(list->cellCheck(1, 1));
    EXPECT_EQ(action.count(), 0) << "a check set by the program raises nothing";

    // A user's click on the check column of row 2 both ticks the box and emits cellAction with row
    // 2 and column 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 2, 1));
    ASSERT_EQ(action.count(), 1);
    EXPECT_EQ(action[0][0].toInt(), 2);
    EXPECT_EQ(action[0][1].toInt(), 1);
    EXPECT_TRUE(list->cellCheck(2, 1));

    // A click on the text column selects the row (listIndex becomes 2) but raises no check action.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 2, 0));
    EXPECT_EQ(action.count(), 1) << "a click on a text cell is no check action";
    EXPECT_EQ(list->listIndex(), 2);

    // A cell-click hook that takes the click keeps it from toggling or selecting.
    int clicks = 0;
    // The hook returns true, which takes the click: the box in row 0 stays clear and the selection
    // stays on row 2.
    list->onCellClick([&](int row, int column, int x, int y) {
        ++clicks;
        EXPECT_EQ(row, 0);
        EXPECT_EQ(column, 1);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        return true;
    });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 0, 1));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(action.count(), 1);
    EXPECT_FALSE(list->cellCheck(0, 1));
    EXPECT_EQ(list->listIndex(), 2);
}

TEST(ListBox, SpaceTicksTheSelectedRowsCheckBoxAsAClickWould)
{
    auto list = makeList({"a", "b", "c"});
    QSignalSpy action(list.get(), &ListBox::cellAction);
    list->setFocus();
    // With no row selected, Space has no check box to tick.
    QTest::keyClick(list.get(), Qt::Key_Space);
    EXPECT_EQ(action.count(), 0) << "no row selected, nothing to tick";

    // Clicking the text cell of row 1 selects that row, so the next Space ticks its box in column
    // 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 1, 0));
    QTest::keyClick(list.get(), Qt::Key_Space);
    ASSERT_EQ(action.count(), 1);
    EXPECT_EQ(action[0][0].toInt(), 1);
    EXPECT_EQ(action[0][1].toInt(), 1);
    EXPECT_TRUE(list->cellCheck(1, 1));

    // The arrow keys take the tick along to the next row.
    QTest::keyClick(list.get(), Qt::Key_Down);
    // Down moves the selection to row 2, so Space now ticks row 2, and a second Space clears it
    // again.
    QTest::keyClick(list.get(), Qt::Key_Space);
    ASSERT_EQ(action.count(), 2);
    EXPECT_EQ(action[1][0].toInt(), 2);
    EXPECT_TRUE(list->cellCheck(2, 1));
    QTest::keyClick(list.get(), Qt::Key_Space);
    EXPECT_FALSE(list->cellCheck(2, 1));
}

TEST(ListBox, MouseDownHookSeesTheButtonAndMayTakeThePress)
{
    auto list = makeList({"a", "b"});
    QSignalSpy doubleClick(list.get(), &ListBox::doubleClick);
    std::vector<Qt::MouseButton> buttons;
    bool take = true;
    // The hook's x and y must fall inside the list's own rectangle, and its return value decides
    // whether the press is taken.
    list->onMouseDown([&](int x, int y, Qt::MouseButton button) {
        buttons.push_back(button);
        EXPECT_TRUE(list->rect().contains(x, y));
        return take;
    });
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, cellCentre(*list, 1, 0));
    EXPECT_EQ(buttons, std::vector<Qt::MouseButton>{Qt::RightButton});
    // The right-button press was taken by the hook, so no row was selected.
    EXPECT_EQ(list->listIndex(), -1) << "the hook took the press";

    take = false;
    // What a user's double-click delivers: press, release, double-click, release.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 1, 0));
    // With take false the presses reach the list, so it selects row 1 and emits doubleClick
    // exactly once.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 1, 0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, cellCentre(*list, 1, 0));
    EXPECT_EQ(list->listIndex(), 1);
    EXPECT_EQ(doubleClick.count(), 1);
}

TEST(ListBox, AStarColumnTakesWhatTheFixedColumnsLeave)
{
    auto list = makeList({"a"});
    const QHeaderView* header = list->header();
    EXPECT_EQ(header->sectionSize(1), 40);
    // Column 0 plus the fixed 40 fills the viewport exactly: a viewport of width W gives column 0
    // a width of W minus 40.
    EXPECT_EQ(header->sectionSize(0) + 40, list->viewport()->width());
    list->resize(500, 200);
    // Lets the resize go through the event loop, so the columns are worked out again for the wider
    // viewport.
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(1), 40);
    EXPECT_EQ(header->sectionSize(0) + 40, list->viewport()->width());
    // Turning the heading off hides the header view itself.
    list->setHasHeading(false);
    EXPECT_FALSE(header->isVisible());
}

TEST(ListBox, SortsThroughTheComparisonHookInEitherDirection)
{
    auto list = makeList({"c", "A", "b", "d"});
    // Column 0 is ordered by the key in the tag of column 1, never by its text.
    const int keys[] = {2, 4, 1, 3};
    for (int r = 0; r < 4; ++r)
        list->setCellTag(r, 1, QStringLiteral("2026-01-0%1").arg(keys[r]));
    // The hook returns false for any column but 0, which leaves those columns to the list's own
    // ordering.
    list->onCompareRows([&](int r1, int r2, int column, int& result) {
        if (column != 0)
            return false;
        result = textCompare(list->cellTag(r1, 1).toString(), list->cellTag(r2, 1).toString());
        return true;
    });
    // Selects "A" so the test can check that the selection stays with that row after the sort
    // moves it to the top.
    list->setListIndex(1);  // "A"
    QSignalSpy change(list.get(), &ListBox::change);

    list->setSortedColumn(0);
    list->setColumnSortDirection(0, -1);
    EXPECT_EQ(column0(*list), (QStringList{"c", "A", "b", "d"})) << "setting the sort column sorts nothing";

    list->sort();
    EXPECT_EQ(column0(*list), (QStringList{"A", "d", "c", "b"}));
    EXPECT_EQ(list->listIndex(), 0) << "the selection stays with its row";
    // The selected row is still "A", so moving it from row 1 to row 0 emits no change.
    EXPECT_EQ(change.count(), 0);

    // The user's click on the heading of the sorted column turns the direction round.
    const QHeaderView* header = list->header();
    // A click 5 pixels into the heading of column 0, the sorted column, turns its direction from
    // -1 to 1 and sorts again, giving b, c, d, A.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(list->columnSortDirection(0), 1);
    EXPECT_EQ(column0(*list), (QStringList{"b", "c", "d", "A"}));

    // Sort keys give the order the comparison hook gives, with the same case-insensitive text order.
    list->onCompareRows(nullptr);
    int keyCalls = 0;
    list->onSortKey([&](int row, int column, QString& key) {
        ++keyCalls;
        if (column != 0)
            return false;
        // Keys have their dashes replaced by "X", and row 0's key is lower-cased; the order must
        // not change, which shows that keys are compared without regard to letter case.
        key = list->cellTag(row, 1).toString().replace(QLatin1Char('-'), QLatin1Char('X'));
        if (row == 0)
            key = key.toLower();
        return true;
    });
    list->setColumnSortDirection(0, -1);
    list->sort();
    EXPECT_EQ(column0(*list), (QStringList{"A", "d", "c", "b"}));
    // The key hook runs once per row, four calls in all, and never once per comparison.
    EXPECT_EQ(keyCalls, 4) << "one key per row";

    // A column the hook declines is ordered by its text, letter case ignored.
    list->pressHeader(1);
    for (int r = 0; r < 4; ++r)
        list->setCell(r, 1, QStringList{"x", "B", "a", "C"}[r]);
    list->sort();
    QStringList texts;
    for (int r = 0; r < 4; ++r)
        texts << list->cell(r, 1);
    // Ignoring case gives a, B, C, x, where a case-sensitive order would be B, C, a, x.
    EXPECT_EQ(texts, (QStringList{"a", "B", "C", "x"}));
}

TEST(ListBox, RowsChangedWhileAHookErrorIsShownAreLeftWhole)
{
    // The error dialog waits in a nested event loop, where a task's delivery may add or remove rows
    // of the very list being sorted.
    for (const bool removing : {false, true}) {
        SCOPED_TRACE(removing ? "removing" : "adding");
        auto list = makeList({"c", "a", "b", "e"});
        list->setListIndex(3);
        list->setSortedColumn(0);
        bool failed = false;
        // std::exchange makes only the first call throw; every later call returns false and leaves
        // the ordering to the list.
        list->onCompareRows([&](int, int, int, int&) -> bool {
            if (!std::exchange(failed, true))
                throw Error(QStringLiteral("bad date"));
            return false;
        });
        QList<ErrorReport> errors;
        // The error report is delivered while the sort is still running, and the hook changes the
        // rows of that same list: it removes row 3 ("e") or appends "d".
        setLastChanceHook([&](const ErrorReport& r) {
            errors.append(r);
            if (removing)
                list->removeRow(3);
            else
                list->addRow(QStringLiteral("d"));
        });
        list->sort();
        // Puts the test program's usual hook back before any check can fail.
        setLastChanceHook(&test::recordUnhandledError);

        EXPECT_EQ(errors.size(), 1);
        // Straight after sort() returns, the rows are exactly as the hook left them and none has
        // been reordered.
        EXPECT_EQ(column0(*list), removing ? (QStringList{"c", "a", "b"}) : (QStringList{"c", "a", "b", "e", "d"}));
        // The sort asked for is made on the rows as they now stand.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->sorting(); }));
        // The hook now declines, so once sorting() turns false the rows stand in plain text order,
        // the added or removed row included.
        EXPECT_EQ(column0(*list), removing ? (QStringList{"a", "b", "c"}) : (QStringList{"a", "b", "c", "d", "e"}));
    }
}

TEST(ListBox, LongListsSortInSlicesToTheOrderOfAStableSort)
{
    // Keys with many repeats, so that the order of equal rows shows; the first comparison or key of
    // each sort is slow, so the first slice runs out of time and the rest goes through the event loop.
    constexpr int kRows = ListBox::kSortAtOnce * 3 + 17;
    // Only 613 keys are possible, so keys repeat. For example, i = 1 gives 7919 % 613 = 563, that
    // is "K563", and i = 0 gives "K000".
    auto keyOf = [](int i) { return QStringLiteral("K%1").arg(i * 7919 % 613, 3, 10, QLatin1Char('0')); };
    for (const bool byKey : {true, false}) {
        for (const int direction : {1, -1}) {
            SCOPED_TRACE(QStringLiteral("%1, direction %2").arg(byKey ? "key" : "pairwise").arg(direction).toStdString());
            auto list = makeList({});
            std::vector<ListRow> rows;
            for (int i = 0; i < kRows; ++i) {
                ListRow row = ListRow::fromTexts({QStringLiteral("row %1").arg(i)});
                row.cells.resize(2);
                // Every fifth row's key is lower-cased. The expected order below uses the
                // upper-case key for all rows, so it holds only if textCompare treats the two as
                // equal.
                row.cells[1].tag = i % 5 == 0 ? keyOf(i).toLower() : keyOf(i);
                rows.push_back(std::move(row));
            }
            list->addRows(std::move(rows));
            bool slow = true;
            // Only the first call in each sort sleeps 20 ms, which uses up the first slice's time
            // so that the rest has to run through the event loop.
            auto pause = [&] {
                if (std::exchange(slow, false))
                    QThread::msleep(20);
            };
            auto keyAt = [&](int row) { return list->cellTag(row, 1).toString(); };
            if (byKey) {
                list->onSortKey([&](int row, int, QString& key) {
                    pause();
                    key = keyAt(row);
                    return true;
                });
            } else {
                list->onCompareRows([&](int r1, int r2, int, int& result) {
                    pause();
                    result = textCompare(keyAt(r1), keyAt(r2));
                    return true;
                });
            }
            list->setSortedColumn(0);
            list->setColumnSortDirection(0, direction);
            list->setListIndex(kRows / 2);
            const QString selected = list->cell(kRows / 2, 0);

            std::vector<int> expected(kRows);
            std::iota(expected.begin(), expected.end(), 0);
            // A stable sort keeps rows with equal keys in their original order. For descending
            // order the test compares with order > 0 instead of reversing the result, so ties
            // still keep that order.
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                const int order = textCompare(keyOf(a), keyOf(b));
                return direction < 0 ? order > 0 : order < 0;
            });

            list->sort();
            // The sort is still in progress when sort() returns.
            ASSERT_TRUE(list->sorting());
            EXPECT_EQ(list->cell(0, 0), "row 0") << "nothing moves before the order is known";
            // qWaitFor keeps the event loop running, and the remaining slices run inside it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !list->sorting(); }));
            for (int r = 0; r < kRows; ++r)
                ASSERT_EQ(list->cell(r, 0), QStringLiteral("row %1").arg(expected[r])) << "row " << r;
            EXPECT_EQ(list->cell(list->listIndex(), 0), selected) << "the selection went with its row";

            // Rows added while a sort is under way are sorted with the rest; a newer sort replaces it.
            slow = true;
            list->sort();
            ASSERT_TRUE(list->sorting());
            // The late row is tagged "J", which comes before every "K" key. It therefore ends up
            // first when sorted ascending and last (row kRows) when sorted descending.
            list->addRow(QStringLiteral("late"));
            list->setCellTag(kRows, 1, QStringLiteral("J"));
            list->setColumnSortDirection(0, -direction);
            // This sort in the opposite direction replaces the one still running, and the checks
            // below expect the new direction.
            list->sort();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !list->sorting(); }));
            EXPECT_EQ(list->cell(direction < 0 ? 0 : kRows, 0), "late");
            for (int r = 1; r < kRows + 1; ++r) {
                const int order = textCompare(keyAt(r - 1), keyAt(r));
                ASSERT_TRUE(direction < 0 ? order <= 0 : order >= 0) << "row " << r;
            }
        }
    }
}

TEST(ListBox, SelectionFollowsItsRowAndReportsEveryChange)
{
    auto list = makeList({"a", "b", "c", "d"});
    QSignalSpy change(list.get(), &ListBox::change);
    EXPECT_EQ(list->listIndex(), -1);

    list->setListIndex(2);
    EXPECT_EQ(change.count(), 1);
    // Inserting at row 0 moves the selected row from 2 to 3, and because the same row is still
    // selected nothing is emitted.
    list->insertRow(0, QStringLiteral("new"));
    EXPECT_EQ(list->listIndex(), 3);
    EXPECT_EQ(change.count(), 1) << "the same row is still selected";

    list->removeRow(3);
    EXPECT_EQ(list->listIndex(), -1);
    EXPECT_EQ(change.count(), 2) << "removing the selected row is a change";

    list->setListIndex(0);
    // setListIndex(0) emits the third change and emptying the list the fourth.
    list->deleteAllRows();
    EXPECT_EQ(list->listIndex(), -1);
    EXPECT_EQ(change.count(), 4);

    EXPECT_THROW(list->setListIndex(0), OutOfBoundsError);
    EXPECT_THROW(list->cell(0, 0), OutOfBoundsError);
    // Position 1 lies past the end of the empty list, so the insertion is refused.
    EXPECT_THROW(list->insertRow(1, QStringLiteral("x")), OutOfBoundsError);
}

TEST(ListBox, ScrollPositionIsTheTopRowAndTheScrollBarCanBeSwitchedOff)
{
    auto list = makeList({});
    std::vector<ListRow> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(ListRow::fromTexts({QString::number(i)}));
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    list->addRows(std::move(rows));
    // All 100 rows arrive in a single rowsInserted signal.
    EXPECT_EQ(inserted.count(), 1) << "a batch is one insertion";

    list->setScrollPosition(40);
    EXPECT_EQ(list->scrollPosition(), 40);
    // The scroll position is the index of the top row, so the point (5, 5) lies on row 40.
    EXPECT_EQ(list->indexAt(QPoint(5, 5)).row(), 40);

    list->setScrollBarVertical(false);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    list->setScrollBarVertical(true);
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST(ListBox, HelpTagsAreShownAsPlainText)
{
    auto list = makeList({"a"});
    list->setCellHelpTag(0, 0, QStringLiteral("<b>Smith & Jones</b>"));
    const QString tip = list->model()->index(0, 0).data(Qt::ToolTipRole).toString();
    // The markup and the ampersand come back escaped, so the tip shows the text as written and not
    // as rich text.
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;Smith &amp; Jones&lt;/b&gt;"))) << tip.toStdString();
    EXPECT_FALSE(list->model()->index(0, 1).data(Qt::ToolTipRole).isValid()) << "no help tag, no tip";
}

TEST(ListBox, PaintHooksDrawTheBackgroundAndText)
{
    auto list = makeList({"first", "second", "third"});
    list->setListIndex(1);
    std::vector<std::pair<int, int>> textCalls;
    // Even rows are filled red, and returning false lets the list still draw the selection and the
    // text on top.
    list->onCellBackgroundPaint([](QPainter& g, const QRect& area, int row, int) {
        if (row % 2 == 0)
            g.fillRect(area, QColor(0xFF, 0x00, 0x00));
        return false;  // the list still draws selection and text
    });
    list->onCellTextPaint([&](QPainter&, const QRect& area, int row, int column, int x, int y) {
        textCalls.emplace_back(row, column);
        EXPECT_GT(y, 0);
        EXPECT_LE(y, area.height());
        EXPECT_GE(x, 0);
        // Returning true for row 2 tells the list that the hook drew that row's text, so the list
        // draws none there.
        return row == 2;  // the third row draws its own (no) text
    });
    const QImage shot = list->viewport()->grab().toImage();
    const auto pixelAt = [&](int row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // Samples 2 pixels in from the right edge of the column-0 cell, halfway down, where the
        // short texts do not reach.
        return shot.pixelColor(r.right() - 2, r.center().y());
    };
    EXPECT_EQ(pixelAt(0), QColor(0xFF, 0x00, 0x00));
    EXPECT_NE(pixelAt(1), QColor(0xFF, 0x00, 0x00)) << "odd row: the selection, not the stripe";
    EXPECT_EQ(pixelAt(2), QColor(0xFF, 0x00, 0x00));
    EXPECT_NE(std::find(textCalls.begin(), textCalls.end(), std::make_pair(2, 0)), textCalls.end());

    // A hook that raises is reported once per call and the list draws on as if it were not there.
    list->onCellBackgroundPaint([](QPainter&, const QRect&, int, int) -> bool {
        throw std::runtime_error("paint broke");
    });
    // A hook of our own: an earlier test in this program may have put the default hook back.
    QList<ErrorReport> errors;
    setLastChanceHook([&](const ErrorReport& r) { errors.append(r); });
    list->viewport()->grab();
    setLastChanceHook(&test::recordUnhandledError);
    ASSERT_FALSE(errors.isEmpty());
    // The module name is the list's object name, "boxTest" from makeList, followed by the name of
    // the failing hook.
    EXPECT_EQ(errors[0].module, "boxTest_CellBackgroundPaint");
}

TEST(ListBox, ManyRowsOutAndInAtOnceKeepTheSelectionWithItsRow)
{
    auto list = makeList({"a", "b", "c", "d", "e", "f"});
    QSignalSpy change(list.get(), &ListBox::change);
    list->setListIndex(3);  // "d"
    list->setScrollPosition(0);

    // The positions may come in any order. The removed rows are returned in list order, a, c, e,
    // and "d" moves from row 3 to row 1 with no change signal.
    std::vector<std::unique_ptr<ListRow>> out = list->removeRows({4, 0, 2});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->cells[0].text, "a");
    EXPECT_EQ(out[2]->cells[0].text, "e");
    EXPECT_EQ(column0(*list), QStringList({"b", "d", "f"}));
    EXPECT_EQ(list->listIndex(), 1) << "the selection stays on its row";
    EXPECT_EQ(change.count(), 1);

    std::vector<std::pair<int, std::unique_ptr<ListRow>>> in;
    // Positions are given in the finished list: "a" at 0, "c" at 2 and "z" at 5 give a, b, c, d,
    // f, z, and "d" moves to row 3.
    in.emplace_back(0, std::move(out[0]));
    in.emplace_back(2, std::move(out[1]));
    in.emplace_back(5, std::make_unique<ListRow>(ListRow::fromTexts({"z"})));
    list->insertRows(std::move(in));
    EXPECT_EQ(column0(*list), QStringList({"a", "b", "c", "d", "f", "z"}));
    EXPECT_EQ(list->listIndex(), 3);
    EXPECT_EQ(change.count(), 1);

    // Removes "d" and "b", so the selection goes and a second change is emitted.
    list->removeRows({3, 1});
    EXPECT_EQ(list->listIndex(), -1) << "a removed selected row leaves no selection";
    EXPECT_EQ(change.count(), 2);

    // Bad positions change nothing.
    EXPECT_THROW(list->removeRows({0, 9}), OutOfBoundsError);
    // A position given twice is refused just as one out of range is; nothing is removed in either
    // case.
    EXPECT_THROW(list->removeRows({1, 1}), OutOfBoundsError);
    std::vector<std::pair<int, std::unique_ptr<ListRow>>> bad;
    bad.emplace_back(1, std::make_unique<ListRow>(ListRow::fromTexts({"x"})));
    bad.emplace_back(1, std::make_unique<ListRow>(ListRow::fromTexts({"y"})));
    // Two rows aimed at the same position are refused, and the list stays a, c, f, z.
    EXPECT_THROW(list->insertRows(std::move(bad)), OutOfBoundsError);
    EXPECT_EQ(column0(*list), QStringList({"a", "c", "f", "z"}));
    QApplication::processEvents();
    // After events are processed, row 3 starts at 3 × 20 = 60, so the view has laid out the rows
    // of the changed list afresh.
    EXPECT_EQ(list->visualRect(list->model()->index(3, 0)).top(), 3 * 20) << "the view laid the rows out anew";
}

TEST(ListBox, LazyRowsAreMadeOnlyAsTheyAreLookedAtAndOtherwiseActAsAnyRow)
{
    auto list = makeList({"first"});
    // Every copy of a maker holds this pointer, so its use count shows how many makers are still
    // alive.
    auto held = std::make_shared<int>(0);  // what a maker holds, let go of with its last row
    std::vector<int> made;
    // Each maker names its rows "<name> <i>" and puts i % 7 into the tag of column 1.
    auto maker = [&made, held](const QString& name) {
        return [&made, held, name](qsizetype i) {
            made.push_back(static_cast<int>(i));
            ListRow row = ListRow::fromTexts({QStringLiteral("%1 %2").arg(name).arg(i)});
            row.cells.resize(2);
            row.cells[1].tag = static_cast<int>(i % 7);
            return row;
        };
    };
    // The count before any list holds a maker; once every list is gone the count has to come back
    // to this.
    const long idle = held.use_count();
    constexpr int kLazy = 5000;
    // 5000 lazy rows after "first" make 5001 rows, and the maker has not yet been called once.
    list->addLazyRows(kLazy, maker(QStringLiteral("lazy")));
    EXPECT_EQ(list->rowCount(), kLazy + 1);
    EXPECT_TRUE(made.empty());
    list->setScrollPosition(2000);
    // Processing events paints the rows around row 2000, and only those rows get made.
    QApplication::processEvents();
    EXPECT_FALSE(made.empty()) << "the rows shown are made";
    EXPECT_LT(made.size(), 100u) << "and only about those";
    // Row 1 is lazy index 0, because "first" takes row 0.
    EXPECT_EQ(list->cell(1, 0), "lazy 0");
    EXPECT_EQ(list->cell(kLazy, 0), QStringLiteral("lazy %1").arg(kLazy - 1));
    EXPECT_EQ(list->rowData(kLazy).cells.size(), 2u) << "made to the list's columns";
    const size_t madeOnce = made.size();
    EXPECT_EQ(list->cell(1, 0), "lazy 0");
    EXPECT_EQ(made.size(), madeOnce) << "a row is made once";

    // Taken, removed and moved rows that were never made.
    std::vector<std::unique_ptr<ListRow>> out = list->removeRows({3, 4});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]->cells[0].text, "lazy 3");
    // The rows are now first, lazy 0, 1, 4, 5, 6, 7, …, so row 5 is "lazy 6" and, once it is
    // removed, "lazy 7" takes its place.
    list->removeRow(5);  // "lazy 6"
    EXPECT_EQ(list->cell(5, 0), "lazy 7");
    list->setColumnCount(3);
    // Row 6 is made only now, after the change to three columns, so it gets three cells.
    EXPECT_EQ(list->rowData(6).cells.size(), 3u) << "a row made later has the columns of then";

    // A sort by tag reads every row; the order is that of a stable sort of what the maker gives.
    list->onSortKey([&](int row, int, QString& key) {
        key = list->cellTag(row, 1).toString();
        return true;
    });
    list->setSortedColumn(0);
    list->setColumnSortDirection(0, 1);
    list->sort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->sorting(); }));
    // The tags are the single digits 0 to 6, so the text order of the keys matches the number
    // order the check uses.
    for (int r = 1; r < list->rowCount(); ++r)
        ASSERT_LE(list->cellTag(r - 1, 1).toInt(), list->cellTag(r, 1).toInt()) << "row " << r;

    // A second fill while rows of the first still wait: each keeps the maker it came with.
    auto second = makeList({});
    second->addLazyRows(10, maker(QStringLiteral("one")));
    (void)second->cell(2, 0);
    const size_t madeBefore = made.size();
    // Adding a second fill does not make the rows still waiting from the first, and each row uses
    // the maker it was added with.
    second->addLazyRows(10, maker(QStringLiteral("two")));
    EXPECT_EQ(made.size(), madeBefore) << "the first fill's rows still wait";
    EXPECT_EQ(second->cell(0, 0), "one 0");
    EXPECT_EQ(second->cell(9, 0), "one 9");
    EXPECT_EQ(second->cell(10, 0), "two 0");
    EXPECT_EQ(second->cell(19, 0), "two 9");

    // Emptied or destroyed with rows still waiting; the makers go with them.
    auto third = makeList({});
    third->addLazyRows(10, maker(QStringLiteral("three")));
    const long before = held.use_count();
    // Emptying the list drops the waiting rows together with their maker, so the use count falls.
    third->deleteAllRows();
    EXPECT_LT(held.use_count(), before);
    third->addLazyRows(10, maker(QStringLiteral("four")));
    // Destroying the lists lets go of every remaining maker, and the count returns to idle.
    third.reset();
    second.reset();
    list.reset();
    EXPECT_EQ(held.use_count(), idle);
    // A negative number of lazy rows is refused.
    EXPECT_THROW(makeList({})->addLazyRows(-1, maker(QString())), OutOfBoundsError);
}

TEST(ListBox, ALazyRowKeepsOnlyTheCellsAnOrdinaryRowKeepsWhenTheColumnsChange)
{
    // Each step is a column count, or kFill: one ordinary row and one lazy row, alike, of five cells.
    constexpr int kFill = 0;
    // The case {5, fill, 2, 5}, for example, shrinks to two columns and grows back to five.
    // Whatever an ordinary row keeps through that, the lazy row, made only when it is read, has to
    // show the same.
    const std::vector<int> cases[] = {
        {5, kFill, 2},
        {5, kFill, 2, 5},
        {2, kFill, 5},
        {5, kFill, 7},
        {5, kFill, 3, 1, 6},
        {5, kFill, 6, 3},
        // Rows of a later fill are cut only by what the columns did after they came.
        {5, kFill, 2, 4, kFill, 6},
    };
    const auto fiveCells = [] {
        ListRow row;
        for (int c = 0; c < 5; ++c) {
            ListCell cell;
            cell.text = QStringLiteral("cell %1").arg(c);
            cell.tag = c;
            cell.checked = c % 2 == 1;
            row.cells.push_back(cell);
        }
        return row;
    };
    // Turns a cell into its text, tag and check state, so that one comparison covers all three.
    const auto shows = [](const ListCell& cell) {
        return QStringLiteral("%1/%2/%3").arg(cell.text, cell.tag.toString()).arg(cell.checked).toStdString();
    };
    for (const std::vector<int>& steps : cases) {
        // The list is never shown, so no row is made until rowData reads it.
        ListBox list;  // never shown: no row is made before it is read
        for (int step : steps) {
            if (step != kFill) {
                list.setColumnCount(step);
                continue;
            }
            list.addRow(fiveCells());
            list.addLazyRows(1, [&](qsizetype) { return fiveCells(); });
        }
        std::string trace;
        for (int step : steps)
            trace += (step == kFill ? std::string("fill") : std::to_string(step)) + " ";
        // Each fill adds an ordinary row and then a lazy one, so even rows are ordinary rows and
        // each odd row is its lazy twin.
        for (int r = 0; r < list.rowCount(); r += 2) {
            const ListRow ordinary = list.rowData(r);
            const ListRow lazy = list.rowData(r + 1);
            ASSERT_EQ(lazy.cells.size(), static_cast<size_t>(list.columnCount())) << trace;
            ASSERT_EQ(ordinary.cells.size(), lazy.cells.size()) << trace;
            for (size_t c = 0; c < lazy.cells.size(); ++c)
                EXPECT_EQ(shows(lazy.cells[c]), shows(ordinary.cells[c])) << trace << "row " << r << " cell " << c;
        }
    }
}

TEST(ListBox, ACheckBoxThatCannotBeTickedIsDrawnInTheStylesDisabledLook)
{
    // Rows: clear, clear and disabled, ticked, ticked and disabled. Every cell is filled white first,
    // so that only what the list draws over it can differ.
    const auto shoot = [](bool listEnabled) {
        auto list = makeList({"a", "b", "c", "d"});
        list->setCellCheckEnabled(1, 1, false);
        list->setCellCheck(2, 1, true);
        list->setCellCheck(3, 1, true);
        list->setCellCheckEnabled(3, 1, false);
        // Fills every cell white and returns true, so the check box drawn over it is the only
        // thing that can differ between cells.
        list->onCellBackgroundPaint([](QPainter& g, const QRect& area, int, int) {
            g.fillRect(area, Qt::white);
            return true;
        });
        list->setEnabled(listEnabled);
        const QImage shot = list->viewport()->grab().toImage();
        std::vector<QImage> cells;
        for (int r = 0; r < 4; ++r)
            cells.push_back(shot.copy(list->visualRect(list->model()->index(r, 1))));
        return cells;
    };
    const std::vector<QImage> shown = shoot(true);
    const std::vector<QImage> greyed = shoot(false);
    EXPECT_FALSE(shown[0] == shown[1]) << "clear: one that can be ticked and one that cannot look alike";
    EXPECT_FALSE(shown[2] == shown[3]) << "ticked: one that can be cleared and one that cannot look alike";
    // The look is the style's own for a disabled box, as the whole list has it when disabled.
    EXPECT_TRUE(shown[1] == greyed[0]);
    EXPECT_TRUE(shown[3] == greyed[2]);
    // In a disabled list every box takes the disabled look, so whether a box could otherwise be
    // ticked makes no difference.
    EXPECT_TRUE(greyed[0] == greyed[1]);
    EXPECT_FALSE(shown[0] == greyed[0]) << "a box that can be ticked keeps the enabled look";
}
