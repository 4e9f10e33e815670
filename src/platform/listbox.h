#pragma once

// The one list control of the program: a QTreeView over our own table model, with per-cell text, tag,
// help tag, bold, italic, underline, alignment and check box, row tags, paint and comparison hooks,
// selection and scroll position by row, and batched insertion for very long lists.
//
// Events that need no answer are signals (change, doubleClick, cellAction); events that answer are
// hooks set with on...(): they run inside the error guard, and a hook that raises counts as "not
// handled" so the list goes on with its own behaviour.
//
//     boxClients->setColumnCount(3);
//     boxClients->setHeadings({"Client", "Disable", "Read Only"});
//     boxClients->setColumnWidths("*,65,65");
//     boxClients->setDefaultRowHeight(25);
//     boxClients->setColumnType(1, qmk::CellType::CheckBox);
//     connect(boxClients, &qmk::ListBox::cellAction, this,
//             qmk::guard("winMain.boxClients_CellAction", [this](int row, int column) { ... }));
//     boxClients->onCompareRows([this](int r1, int r2, int column, int& result) { ...; return true; });
//
// Rows are numbered from 0 in their shown order; cell and row accessors raise OutOfBoundsError for a
// row or column outside the list. Long lists are filled with addRows() in batches, or with
// addLazyRows() where each row can be made from data held elsewhere when it is first looked at.

#include "platform/boundserror.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;
class QPainter;

namespace qmk {

// A help tag as a tool tip that Qt never reads as rich text; empty text gives no tool tip.
QString plainToolTip(const QString& text);

enum class CellAlignment : quint8 { Default, Left, Center, Right };
enum class CellType : quint8 { Default, Normal, CheckBox };

struct ListCell {
    QString text;
    QVariant tag;
    QString helpTag;
    CellAlignment alignment = CellAlignment::Default;  // Default: the column's alignment
    CellType type = CellType::Default;                // Default: the column's type
    bool checked = false;
    // The check box is drawn greyed and the user cannot toggle it; the program still sets it.
    bool checkDisabled = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct ListRow {
    std::vector<ListCell> cells;  // fewer cells than columns leaves the rest empty
    QVariant tag;

    static ListRow fromTexts(const QStringList& texts);
};

class ListBoxModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    ~ListBoxModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Fast access for the list control; rows and columns are checked by the control. A row that is
    // still to be made is made here.
    ListCell& cell(int row, int column) { return live(row)->cells[column]; }
    const ListCell& cell(int row, int column) const { return live(row)->cells[column]; }
    ListRow& row(int row) { return *live(row); }
    const ListRow& row(int row) const { return *live(row); }
    const void* rowIdentity(int row) const { return live(row); }

    CellType effectiveType(int row, int column) const;
    CellAlignment effectiveAlignment(int row, int column) const;

    void setColumnCount(int columns);
    void insertRows(int position, std::vector<ListRow> rows);
    // Rows built elsewhere (on a worker thread) come in as they are, without a copy or an allocation.
    void insertRows(int position, std::vector<std::unique_ptr<ListRow>> rows);
    // `count` rows at `position`, each made by make(i), i counting from 0 in the order added, only when
    // it is first looked at (shown, compared, read or taken). Rows still waiting for an earlier maker
    // are made by that one.
    using RowMaker = std::function<ListRow(qsizetype)>;
    void insertLazyRows(int position, qsizetype count, RowMaker make);
    void removeAt(int row);
    void removeAll();
    void cellChanged(int row, int column);
    void setHeading(int column, const QString& text);
    void setColumnType(int column, CellType type);
    CellType columnType(int column) const { return columns_[column].type; }
    void setColumnAlignment(int column, CellAlignment alignment);
    CellAlignment columnAlignment(int column) const { return columns_[column].alignment; }
    // Puts the rows into the order given by the old row numbers in order, keeping the selection.
    void reorder(const std::vector<int>& order);
    // Many rows out or in as one layout change, so a view lays itself out once, not once per row;
    // the rows change hands without being copied or even looked at.
    // takeRows: positions ascending without repeats; the rows come back in that order.
    // putRows: each row at its position in the resulting list, positions ascending without repeats.
    std::vector<std::unique_ptr<ListRow>> takeRows(const std::vector<int>& positions);
    void putRows(std::vector<std::pair<int, std::unique_ptr<ListRow>>> rows);
    // Counts every change of which rows stand where (not of what a cell holds): work spread over
    // several turns of the event loop sees from it that the rows moved under it.
    quint64 rowsRevision() const { return rowsRevision_; }

    // Rows are dragged only once the list control allows it.
    void setDraggable(bool on) { draggable_ = on; }
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The rows a drag of this model carries; nullopt for anything else.
    std::optional<std::vector<int>> draggedRows(const QMimeData* data) const;

signals:
    // A check box toggled through the view: the user's click, never a set by the program.
    void userToggled(int row, int column);
    // The in-place editor ended with this text for the cell; the list control decides what becomes of it.
    void textEdited(int row, int column, const QString& text);

private:
    struct Column {
        QString heading;
        CellType type = CellType::Normal;
        CellAlignment alignment = CellAlignment::Left;
    };
    void fitRow(ListRow& row) const;
    // A row still to be made holds (i << 1) | 1, its number for maker_, in place of a pointer.
    static bool waiting(const ListRow* row) { return (reinterpret_cast<quintptr>(row) & 1) != 0; }
    ListRow* live(int row) const;
    void oneLessWaiting() const;

    std::vector<Column> columns_{Column{}};
    // Owned rows. Plain pointers so that inserting or removing in the middle of a long list moves
    // only pointers, in one block. Rows still to be made are made from const accessors too.
    mutable std::vector<ListRow*> rows_;
    mutable RowMaker maker_;
    mutable qsizetype waiting_ = 0;  // rows still to be made by maker_
    qsizetype numbered_ = 0;         // the numbers maker_ answers for, from 0; while rows wait
    // Each fill of waiting rows, by the first number it took, with the fewest columns the list had
    // since: a row made later keeps no cell past that, as a row there all along would not.
    struct LazyFill {
        qsizetype base = 0;
        size_t columns = 0;
    };
    mutable std::vector<LazyFill> fills_;
    quint64 rowsRevision_ = 0;
    bool draggable_ = false;
};

class ListBox : public QTreeView {
    Q_OBJECT
public:
    // Fills the background of one cell; area is the cell at the painter's origin. True: painted, the
    // list draws no background or selection of its own.
    using CellBackgroundPaint = std::function<bool(QPainter&, const QRect& area, int row, int column)>;
    // Draws the text of one cell at baseline (x, y) in area's coordinates. True: the list draws none.
    using CellTextPaint =
        std::function<bool(QPainter&, const QRect& area, int row, int column, int x, int y)>;
    // Orders two rows by a column: set result < 0, 0 or > 0 and return true, or return false to let
    // the list compare the column's text. The list applies the direction itself.
    using CompareRows = std::function<bool(int row1, int row2, int column, int& result)>;
    // The faster way to the same order for long lists ordered by a text: give the text that orders
    // the row in that column and return true, or return false to leave the column to the comparison
    // hook. Keys are asked once per row and compared in the system's text order (letter case
    // ignored), so sorting 100,000 rows calls no hook for every pair.
    using SortKey = std::function<bool(int row, int column, QString& key)>;
    // A click at (x, y) in the cell; true takes the click (no selection, no check toggle).
    using CellClick = std::function<bool(int row, int column, int x, int y)>;
    // A button press at (x, y) in the list; true takes it.
    using MouseDown = std::function<bool(int x, int y, Qt::MouseButton button)>;
    // A key pressed while the list (not its in-place editor) has the focus; `text` holds the key's
    // character, "\b" for Backspace. True takes the key; false lets the list handle it as usual.
    using KeyDown = std::function<bool(int key, const QString& text)>;
    // The in-place editor ended with `text` for the cell. True: the cell takes the text; false: it
    // keeps the text it had.
    using CellTextEdit = std::function<bool(int row, int column, const QString& text)>;

    explicit ListBox(QWidget* parent = nullptr);
    ~ListBox() override;

    // Columns and look.
    void setColumnCount(int columns);
    int columnCount() const;
    void setColumnWidths(const QString& widths);  // "*,150": a star takes the rest
    void setHeadings(const QStringList& headings);
    void setHeading(int column, const QString& text);
    void setHasHeading(bool on);
    bool hasHeading() const;
    void setDefaultRowHeight(int pixels);
    int defaultRowHeight() const;
    void setTextIndent(int pixels);
    int textIndent() const { return textIndent_; }
    void setColumnType(int column, CellType type);
    CellType columnType(int column) const;
    void setColumnAlignment(int column, CellAlignment alignment);
    void setScrollBarVertical(bool on);
    bool scrollBarVertical() const;

    // Rows.
    int rowCount() const;
    int addRow(const QString& text);
    int addRow(const QStringList& texts);
    int addRow(ListRow row);
    // One model insertion for the whole batch: the way to fill long lists without freezing.
    void addRows(std::vector<ListRow> rows);
    void addRows(std::vector<std::unique_ptr<ListRow>> rows);
    // Rows at the end that are made only when first shown or looked at: row i of the `count` added is
    // make(i). For lists of hundreds of thousands of rows made from data held elsewhere, of which a
    // window shows a few; the maker runs on this thread and must not change the list.
    void addLazyRows(qsizetype count, std::function<ListRow(qsizetype)> make);
    void insertRow(int position, const QString& text);
    void insertRow(int position, ListRow row);
    void removeRow(int row);
    // Removes many rows (positions in any order, no repeats) in one model operation and gives them
    // back ascending by position. A removed selected row leaves no selection, as removeRow does.
    std::vector<std::unique_ptr<ListRow>> removeRows(std::vector<int> positions);
    // Inserts many rows in one model operation: each row lands at its given position in the list
    // that results; positions ascending without repeats.
    void insertRows(std::vector<std::pair<int, std::unique_ptr<ListRow>>> rows);
    void deleteAllRows();
    ListRow rowData(int row) const;

    // Cells.
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);
    const QVariant& cellTag(int row, int column) const;
    void setCellTag(int row, int column, const QVariant& tag);
    QString cellHelpTag(int row, int column) const;
    void setCellHelpTag(int row, int column, const QString& text);
    bool cellBold(int row, int column) const;
    void setCellBold(int row, int column, bool on);
    bool cellItalic(int row, int column) const;
    void setCellItalic(int row, int column, bool on);
    bool cellUnderline(int row, int column) const;
    void setCellUnderline(int row, int column, bool on);
    CellAlignment cellAlignment(int row, int column) const;
    void setCellAlignment(int row, int column, CellAlignment alignment);
    CellType cellType(int row, int column) const;
    void setCellType(int row, int column, CellType type);
    // Setting a check from the program raises no cellAction.
    bool cellCheck(int row, int column) const;
    void setCellCheck(int row, int column, bool checked);
    // A disabled check box takes no click or key of the user's, so it raises no cellAction.
    bool cellCheckEnabled(int row, int column) const;
    void setCellCheckEnabled(int row, int column, bool enabled);
    const ListCell& cellData(int row, int column) const;
    void setCellData(int row, int column, const ListCell& cell);
    QVariant rowTag(int row) const;
    void setRowTag(int row, const QVariant& tag);

    // Selection and scrolling by row.
    int listIndex() const;  // -1: none selected
    void setListIndex(int row);  // -1 clears the selection
    int scrollPosition() const;  // the top visible row
    void setScrollPosition(int row);
    // Several rows selected at once (with Shift and Control); listIndex() is then the first of them.
    void setMultipleSelection(bool on);
    std::vector<int> selectedRows() const;  // ascending
    bool rowSelected(int row) const;
    void setRowSelected(int row, bool selected);

    // Rows reordered by dragging them within the list (never out of it): text, tags and checks move
    // with their rows, and the moved rows stay selected.
    void setRowsDraggable(bool on);
    // What a drop does: the rows (old numbers, any order) go, in their present order, to stand
    // before the row now at `before` (rowCount() for the end).
    void moveRows(const std::vector<int>& rows, int before);

    // In-place editing of a cell's text, started by the program; what the editor ends with goes
    // through the cell-text-edit hook.
    void editCell(int row, int column);
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // Sorting: column -1 is "no sort column"; direction 1 ascending, -1 descending.
    // A long list sorts in slices of a few milliseconds on the event loop, so the window goes on
    // answering; its rows take the new order at once when the last slice is done. Rows added or
    // removed meanwhile start the sort over on the rows then standing, a newer sort replaces it.
    // Short lists are sorted before sort() returns.
    int sortedColumn() const { return sortedColumn_; }
    void setSortedColumn(int column);  // does not sort
    int columnSortDirection(int column) const;
    void setColumnSortDirection(int column, int direction);  // does not sort
    void sort();
    // As a click on the heading: the same column flips its direction, another becomes the sort column.
    void pressHeader(int column);
    // A sort is under way in slices and its order not applied yet.
    bool sorting() const { return sortJob_ != nullptr; }
    // Lists up to this long sort in one go.
    static constexpr int kSortAtOnce = 2000;

    void onCellBackgroundPaint(CellBackgroundPaint hook) { backgroundHook_ = std::move(hook); }
    void onCellTextPaint(CellTextPaint hook) { textHook_ = std::move(hook); }
    void onCompareRows(CompareRows hook) { compareHook_ = std::move(hook); }
    void onSortKey(SortKey hook) { sortKeyHook_ = std::move(hook); }
    void onCellClick(CellClick hook) { cellClickHook_ = std::move(hook); }
    void onMouseDown(MouseDown hook) { mouseDownHook_ = std::move(hook); }
    void onKeyDown(KeyDown hook) { keyDownHook_ = std::move(hook); }
    void onCellTextEdit(CellTextEdit hook) { cellTextEditHook_ = std::move(hook); }

    ListBoxModel* listModel() const { return model_; }
    // Lays the rows out now if they changed since the last layout (the view does it lazily).
    void layOutRowsNow() { executeDelayedItemsLayout(); }

signals:
    void change();       // the selected row changed, by the user or the program
    void doubleClick();
    void cellAction(int row, int column);  // the user ticked or cleared a check box
    void allRowsDeleted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    friend class ListBoxDelegate;
    bool toggleCheckFromKeyboard();
    void checkRow(int row) const;
    void checkCell(int row, int column) const;
    // One cell attribute, read or changed, after the bounds check; a change repaints the cell.
    template <typename T>
    T cellField(int row, int column, T ListCell::*field) const
    {
        return cellData(row, column).*field;
    }
    template <typename T>
    void setCellField(int row, int column, T ListCell::*field, T value);
    void noticeSelection();
    QString hookName(const char* event) const;
    void updateSortIndicator();
    void applyColumnWidths();
    struct SortJob;
    void sortSlice();
    bool sortJobLive(const std::shared_ptr<SortJob>& job) const;
    void runSortJob(const std::shared_ptr<SortJob>& job, bool bounded);

    ListBoxModel* model_;
    class ListBoxDelegate* delegate_;
    QStringList columnWidths_;
    int rowHeight_ = 0;
    int textIndent_ = 0;
    int sortedColumn_ = -1;
    std::vector<int> sortDirections_;
    std::shared_ptr<SortJob> sortJob_;
    class QTimer* sortTimer_;
    class QTimer* hiddenLayoutTimer_;
    bool inSortSlice_ = false;
    const void* selectedIdentity_ = nullptr;
    bool clickTaken_ = false;
    CellBackgroundPaint backgroundHook_;
    CellTextPaint textHook_;
    CompareRows compareHook_;
    SortKey sortKeyHook_;
    CellClick cellClickHook_;
    MouseDown mouseDownHook_;
    KeyDown keyDownHook_;
    CellTextEdit cellTextEditHook_;
};

}  // namespace qmk
