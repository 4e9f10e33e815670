// Several selected rows, rows moved by a drop, in-place editing and the key hook of the list control.

#include "common/test_support.h"

#include "platform/listbox.h"

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace qmk;

namespace {

// Without a drag under way Qt delivers no drop event, so the tests hand it to the list themselves.
struct DropTarget : ListBox {
    using ListBox::dropEvent;
};

// A shown one-column list whose rows carry their text as the cell tag and as the row tag, row "B"
// with its cell bold, so that a move shows whether everything of a row went with it.
std::unique_ptr<DropTarget> makeList(const QStringList& names)
{
    auto list = std::make_unique<DropTarget>();
    list->setObjectName(QStringLiteral("boxRows"));
    list->setHasHeading(false);
    list->setDefaultRowHeight(20);
    for (const QString& n : names) {
        ListRow row = ListRow::fromTexts({n});
        row.cells[0].tag = QStringLiteral("tag ") + n;
        row.cells[0].bold = n == QStringLiteral("B");
        row.tag = n.toLower();
        list->addRow(std::move(row));
    }
    list->resize(200, 200);
    list->show();
    return list;
}

QStringList texts(const ListBox& list)
{
    QStringList out;
    for (int r = 0; r < list.rowCount(); ++r) {
        // Text, both tags and the bold mark must travel together.
        EXPECT_EQ(list.cellTag(r, 0).toString(), QStringLiteral("tag ") + list.cell(r, 0));
        EXPECT_EQ(list.rowTag(r).toString(), list.cell(r, 0).toLower());
        EXPECT_EQ(list.cellBold(r, 0), list.cell(r, 0) == QStringLiteral("B"));
        out << list.cell(r, 0);
    }
    return out;
}

QPoint rowPoint(ListBox& list, int row, int dy)
{
    const QRect r = list.visualRect(list.model()->index(row, 0));
    return QPoint(r.center().x(), r.center().y() + dy);
}

void drop(DropTarget& target, QMimeData* data, QPoint at)
{
    QDropEvent event(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    target.dropEvent(&event);
}

QMimeData* dragOf(ListBox& list, const std::vector<int>& rows)
{
    QModelIndexList indexes;
    for (int r : rows)
        indexes << list.model()->index(r, 0);
    return list.listModel()->mimeData(indexes);
}

}  // namespace

TEST(ListBoxRows, ControlAndShiftClicksSelectSeveralRows)
{
    auto list = makeList({"A", "B", "C", "D", "E"});
    list->setMultipleSelection(true);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(*list, 3, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(*list, 1, 0));
    EXPECT_EQ(list->selectedRows(), (std::vector<int>{1, 3}));
    EXPECT_EQ(list->listIndex(), 1);  // the first selected row, whatever the order of the clicks
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(*list, 4, 0));
    EXPECT_EQ(list->selectedRows(), (std::vector<int>{1, 2, 3, 4}));
    list->setRowSelected(2, false);
    EXPECT_FALSE(list->rowSelected(2));
    EXPECT_TRUE(list->rowSelected(4));

    // A single-selection list keeps one row.
    auto single = makeList({"A", "B", "C"});
    QTest::mouseClick(single->viewport(), Qt::LeftButton, {}, rowPoint(*single, 0, 0));
    QTest::mouseClick(single->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(*single, 2, 0));
    EXPECT_EQ(single->selectedRows(), (std::vector<int>{2}));
}

TEST(ListBoxRows, MoveRowsTakesTextTagsAndLooksAlong)
{
    struct Case {
        std::vector<int> rows;
        int before;
        QStringList expected;
    };
    const Case cases[] = {
        {{4}, 0, {"E", "A", "B", "C", "D"}},
        {{0}, 5, {"B", "C", "D", "E", "A"}},
        {{1, 3}, 0, {"B", "D", "A", "C", "E"}},
        {{3, 1}, 5, {"A", "C", "E", "B", "D"}},  // in their present order, however given
        {{1, 2}, 2, {"A", "B", "C", "D", "E"}},  // before one of themselves: where they are
        {{0, 4}, 2, {"B", "A", "E", "C", "D"}},
    };
    for (const Case& c : cases) {
        auto list = makeList({"A", "B", "C", "D", "E"});
        list->setMultipleSelection(true);
        for (int r : c.rows)
            list->setRowSelected(r, true);
        list->moveRows(c.rows, c.before);
        EXPECT_EQ(texts(*list), c.expected);
        // The moved rows stay selected, and only they.
        QStringList moved, selected;
        for (int r : c.rows)
            moved << QString(QChar(u'A' + r));
        for (int r : list->selectedRows())
            selected << list->cell(r, 0);
        moved.sort();
        selected.sort();
        EXPECT_EQ(selected, moved);
    }
    auto list = makeList({"A", "B"});
    EXPECT_THROW(list->moveRows({2}, 0), OutOfBoundsError);
    EXPECT_THROW(list->moveRows({0}, 3), OutOfBoundsError);
}

TEST(ListBoxRows, ADropMovesTheDraggedRowsAndNothingFromElsewhere)
{
    auto list = makeList({"A", "B", "C", "D", "E"});
    list->setMultipleSelection(true);
    list->setRowsDraggable(true);
    list->setRowSelected(1, true);
    list->setRowSelected(3, true);

    // Over the upper half of row 0: before it.
    std::unique_ptr<QMimeData> data(dragOf(*list, {1, 3}));
    drop(*list, data.get(), rowPoint(*list, 0, -5));
    EXPECT_EQ(texts(*list), (QStringList{"B", "D", "A", "C", "E"}));
    EXPECT_EQ(list->selectedRows(), (std::vector<int>{0, 1}));

    // Over the lower half of the last row: to the end.
    data.reset(dragOf(*list, {0}));
    drop(*list, data.get(), rowPoint(*list, 4, 5));
    EXPECT_EQ(texts(*list), (QStringList{"D", "A", "C", "E", "B"}));

    // Rows dragged from another list, or anything else dropped, change nothing.
    auto other = makeList({"X", "Y"});
    other->setRowsDraggable(true);
    data.reset(dragOf(*other, {0}));
    drop(*list, data.get(), rowPoint(*list, 0, -5));
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("B"));
    drop(*list, text.get(), rowPoint(*list, 0, -5));
    EXPECT_EQ(texts(*list), (QStringList{"D", "A", "C", "E", "B"}));
    EXPECT_EQ(other->rowCount(), 2);
}

TEST(ListBoxRows, InPlaceEditingGoesThroughTheHook)
{
    auto list = makeList({"A", "B", "C"});
    QStringList offered;
    bool accept = true;
    list->onCellTextEdit([&](int row, int column, const QString& text) {
        offered << QStringLiteral("%1,%2:%3").arg(row).arg(column).arg(text);
        return accept;
    });
    auto editor = [&] { return list->viewport()->findChild<QLineEdit*>(); };

    list->editCell(1, 0);
    ASSERT_TRUE(list->isEditing());
    ASSERT_NE(editor(), nullptr);
    editor()->selectAll();
    QTest::keyClicks(editor(), QStringLiteral("Bee"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(offered, QStringList{"1,0:Bee"});
    EXPECT_EQ(list->cell(1, 0), QStringLiteral("Bee"));
    EXPECT_EQ(list->cellTag(1, 0).toString(), QStringLiteral("tag B"));  // the tag is the program's

    // A refused text leaves the cell as it was; Escape offers nothing.
    accept = false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    list->editCell(2, 0);
    editor()->selectAll();
    QTest::keyClicks(editor(), QStringLiteral("Sea"));
    QTest::keyClick(editor(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->cell(2, 0), QStringLiteral("C"));
    list->editCell(0, 0);
    QTest::keyClicks(editor(), QStringLiteral("zzz"));
    QTest::keyClick(editor(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(offered.size(), 2);
    EXPECT_EQ(list->cell(0, 0), QStringLiteral("A"));
    EXPECT_THROW(list->editCell(3, 0), OutOfBoundsError);
}

TEST(ListBoxRows, TheKeyHookSeesTheListsKeysButNotTheEditorsOnes)
{
    auto list = makeList({"A", "B", "C"});
    list->setFocus();
    list->setListIndex(0);
    QList<QPair<int, QString>> keys;
    bool take = false;
    list->onKeyDown([&](int key, const QString& text) {
        keys.append({key, text});
        return take;
    });

    QTest::keyClick(list.get(), Qt::Key_Backspace);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].first, int(Qt::Key_Backspace));
    // Not taken: the list still moves its selection on Down; taken: it does not.
    QTest::keyClick(list.get(), Qt::Key_Down);
    EXPECT_EQ(list->listIndex(), 1);
    take = true;
    QTest::keyClick(list.get(), Qt::Key_Down);
    EXPECT_EQ(list->listIndex(), 1);

    keys.clear();
    list->editCell(1, 0);
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(editor->text(), QString());
}

