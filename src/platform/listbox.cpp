/*
 * A list control on QTreeView over a flat model of heap-allocated rows, each a ListRow of
 * ListCells, with a delegate that draws text and check boxes and calls the program's paint hooks.
 * ListBoxModel owns rows_ as raw pointers; a slot with its low bit set is a waiting lazy row whose
 * number is in the other bits, made into a real row by live() through the stored maker. Every
 * structural change raises rowsRevision_, which lets a sort spread over several event-loop turns
 * notice that rows moved under it. ListBox checks every row and column it is given and throws
 * OutOfBoundsError, runs the program's hooks under guarded(), and sorts in time-bounded slices on
 * a zero-interval timer.
 */
#include "platform/listbox.h"

#include "platform/releaser.h"
#include "platform/text.h"

#include <QApplication>
#include <QDataStream>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QScopeGuard>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <limits>
#include <numeric>
#include <utility>

namespace qmk {

// Empty text gives no tooltip at all. Text such as "a < b" is escaped inside the paragraph, so the
// tooltip shows it exactly as typed.
QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Wrapped in a paragraph so that Qt never guesses rich text, escaped so that markup shows as typed.
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(text.toHtmlEscaped());
}

// One cell per text, in order; the model pads or trims the row to its column count when it is
// inserted.
ListRow ListRow::fromTexts(const QStringList& texts)
{
    ListRow row;
    row.cells.resize(texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        row.cells[i].text = texts[i];
    return row;
}

// ---- model -------------------------------------------------------------------------------------

ListBoxModel::~ListBoxModel()
{
    // Waiting slots hold a tagged row number, not an address, so only rows already made are
    // deleted.
    for (ListRow* r : rows_)
        if (!waiting(r))
            delete r;
}

// Makes a waiting slot into a real row on first use. The slot's value shifted right by one is the
// row's number in the maker's numbering: tag 11 is row 5. The fill used is the last one whose base
// is at most that number, the batch the row came from, and its column count drops cells that
// columns removed since then took away. If the maker throws, the slot is not yet replaced and the
// row stays waiting.
ListRow* ListBoxModel::live(int row) const
{
    ListRow*& slot = rows_[static_cast<size_t>(row)];
    if (!waiting(slot))
        return slot;
    const auto i = static_cast<qsizetype>(reinterpret_cast<quintptr>(slot) >> 1);
    auto made = std::make_unique<ListRow>(maker_(i));
    const auto fill = std::prev(std::upper_bound(fills_.begin(), fills_.end(), i,
                                                 [](qsizetype n, const LazyFill& f) { return n < f.base; }));
    if (made->cells.size() > fill->columns)
        made->cells.resize(fill->columns);
    fitRow(*made);
    slot = made.release();
    oneLessWaiting();
    return slot;
}

// A waiting row was made or removed; the maker is let go of with the last.
void ListBoxModel::oneLessWaiting() const
{
    // Once waiting_ reaches zero, the next lazy batch is numbered from 0 again, since
    // insertLazyRows takes base 0 when nothing waits.
    if (--waiting_ == 0) {
        maker_ = {};
        fills_.clear();
    }
}

namespace {
// A cleared list longer than this is freed by the releaser: freeing hundreds of thousands of rows
// would hold the window up.
constexpr size_t kFreedAtOnce = 10000;
}

// Flat list: only the invisible root has rows and columns.
int ListBoxModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListBoxModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QModelIndex ListBoxModel::index(int row, int column, const QModelIndex& parent) const
{
    // The view asks for every row each time it lays the list out: the bounds are looked at here,
    // without the two further virtual calls of the base class's check.
    if (row < 0 || column < 0 || parent.isValid() || static_cast<size_t>(row) >= rows_.size() ||
        static_cast<size_t>(column) >= columns_.size())
        return {};
    return createIndex(row, column);
}

// A cell left at Default takes its column's type; setColumnType never stores Default, so the
// result is always concrete. effectiveAlignment below resolves the same way.
CellType ListBoxModel::effectiveType(int row, int column) const
{
    const CellType t = cell(row, column).type;
    return t == CellType::Default ? columns_[column].type : t;
}

CellAlignment ListBoxModel::effectiveAlignment(int row, int column) const
{
    const CellAlignment a = cell(row, column).alignment;
    return a == CellAlignment::Default ? columns_[column].alignment : a;
}

// Only text, tooltip and check state go to the view; bold, italic, underline and alignment are
// drawn by the delegate straight from the cell.
QVariant ListBoxModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const ListCell& c = cell(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return c.text;
    case Qt::ToolTipRole:
        return c.helpTag.isEmpty() ? QVariant() : QVariant(plainToolTip(c.helpTag));
    case Qt::CheckStateRole:
        if (effectiveType(index.row(), index.column()) == CellType::CheckBox)
            return c.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

// An edit does not change the cell here: textEdited lets the list control decide, through its
// hook, whether to call setCell. A toggle is refused for a cell that is not a check box or whose
// check is disabled; userToggled follows dataChanged, so its listeners read the new value.
bool ListBoxModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the view comes here; the program sets texts and checks through the list control.
    if (role == Qt::EditRole && index.isValid() && index.row() < rowCount()) {
        emit textEdited(index.row(), index.column(), value.toString());
        return true;
    }
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount() ||
        effectiveType(index.row(), index.column()) != CellType::CheckBox ||
        cell(index.row(), index.column()).checkDisabled)
        return false;
    cell(index.row(), index.column()).checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit userToggled(index.row(), index.column());
    return true;
}

Qt::ItemFlags ListBoxModel::flags(const QModelIndex& index) const
{
    // Dropped rows go between rows, never onto one.
    if (!index.isValid())
        return draggable_ ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    // Asked for every row at every layout of the view, so it looks at no cell: check boxes are
    // drawn and toggled by our own delegate, which knows each cell's type. Editable says only that
    // the program may open an editor; the view opens none on the user's clicks or keys.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsEditable;
    if (draggable_)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

namespace {
const QString kRowsMimeType = QStringLiteral("application/x-qmk-listbox-rows");
}

Qt::DropActions ListBoxModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList ListBoxModel::mimeTypes() const
{
    return {kRowsMimeType};
}

// The view passes one index per column of each dragged row, so each row is collected once. The
// model's own address goes first as the owner that draggedRows compares against.
QMimeData* ListBoxModel::mimeData(const QModelIndexList& indexes) const
{
    // The dragged rows by number, with the model they belong to: a drop elsewhere takes nothing.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint64(reinterpret_cast<quintptr>(this));
    QList<int> rows;
    for (const QModelIndex& i : indexes)
        if (i.isValid() && !rows.contains(i.row()))
            rows.append(i.row());
    out << rows;
    auto* data = new QMimeData;
    data->setData(kRowsMimeType, bytes);
    return data;
}

// Rows come back only for data this model produced; foreign data, an unreadable stream or another
// list's drag give nullopt. Row numbers are not checked here: moveRows checks each one.
std::optional<std::vector<int>> ListBoxModel::draggedRows(const QMimeData* data) const
{
    if (!data || !data->hasFormat(kRowsMimeType))
        return std::nullopt;
    QDataStream in(data->data(kRowsMimeType));
    quint64 owner = 0;
    QList<int> rows;
    in >> owner >> rows;
    if (in.status() != QDataStream::Ok || owner != quint64(reinterpret_cast<quintptr>(this)))
        return std::nullopt;
    return std::vector<int>(rows.begin(), rows.end());
}

QVariant ListBoxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount())
        return columns_[section].heading;
    return {};
}

// Pads with default cells or drops cells past the last column.
void ListBoxModel::fitRow(ListRow& row) const
{
    row.cells.resize(columns_.size());
}

// At least one column is kept. Going from 5 to 3 columns announces the removal of columns 3 and 4,
// and rows already made lose those cells at once.
void ListBoxModel::setColumnCount(int columns)
{
    columns = std::max(1, columns);
    const int old = columnCount();
    if (columns == old)
        return;
    if (columns > old)
        beginInsertColumns({}, old, columns - 1);
    else
        beginRemoveColumns({}, columns, old - 1);
    columns_.resize(columns);
    // Rows still to be made are fitted as they are made; what this takes from the rows there now
    // is taken from them too, whatever the columns become before they are made.
    for (LazyFill& f : fills_)
        f.columns = std::min(f.columns, static_cast<size_t>(columns));
    for (ListRow* r : rows_)
        if (!waiting(r))
            fitRow(*r);
    if (columns > old)
        endInsertColumns();
    else
        endRemoveColumns();
}

void ListBoxModel::insertRows(int position, std::vector<ListRow> rows)
{
    std::vector<std::unique_ptr<ListRow>> fresh;
    fresh.reserve(rows.size());
    for (ListRow& r : rows)
        fresh.push_back(std::make_unique<ListRow>(std::move(r)));
    insertRows(position, std::move(fresh));
}

// Null entries become empty rows. position must lie in [0, rowCount()]; the list control checks
// it. The rows stay owned by `fresh` until the vector has room, so a failed allocation frees them
// with it.
void ListBoxModel::insertRows(int position, std::vector<std::unique_ptr<ListRow>> fresh)
{
    if (fresh.empty())
        return;
    for (auto& r : fresh) {
        if (!r)
            r = std::make_unique<ListRow>();
        if (r->cells.size() != columns_.size())
            fitRow(*r);
    }
    rows_.reserve(rows_.size() + fresh.size());  // nothing below can fail once this succeeded
    beginInsertRows({}, position, position + static_cast<int>(fresh.size()) - 1);
    ++rowsRevision_;
    rows_.insert(rows_.begin() + position, fresh.size(), nullptr);
    for (size_t i = 0; i < fresh.size(); ++i)
        rows_[position + i] = fresh[i].release();
    endInsertRows();
}

// Adds count rows that cost nothing until live() makes them. Example: 100 rows into a model with
// none waiting get base 0; 50 more while some of those still wait get base 100, and the combined
// maker sends numbers 0 to 99 to the first maker and 100 to 149 to the new one as 0 to 49, so each
// maker counts from 0.
void ListBoxModel::insertLazyRows(int position, qsizetype count, RowMaker make)
{
    if (count <= 0)
        return;
    // Nothing below can fail once these succeeded.
    rows_.reserve(rows_.size() + static_cast<size_t>(count));
    fills_.reserve(fills_.size() + 1);
    // Rows still waiting for an earlier maker keep their numbers below `base`, made by that maker.
    const qsizetype base = waiting_ > 0 ? numbered_ : 0;
    RowMaker maker = base == 0 ? std::move(make)
                               : RowMaker([earlier = std::move(maker_), base, make = std::move(make)](qsizetype i) {
                                     return i < base ? earlier(i) : make(i - base);
                                 });
    beginInsertRows({}, position, position + static_cast<int>(count) - 1);
    ++rowsRevision_;
    rows_.insert(rows_.begin() + position, static_cast<size_t>(count), nullptr);
    for (qsizetype i = 0; i < count; ++i)
        rows_[static_cast<size_t>(position + i)] = reinterpret_cast<ListRow*>((quintptr(base + i) << 1) | 1);
    maker_ = std::move(maker);
    fills_.push_back({base, columns_.size()});
    numbered_ = base + count;
    waiting_ += count;
    endInsertRows();
}

// Removing a waiting row calls no maker; it only counts down the waiting rows.
void ListBoxModel::removeAt(int row)
{
    beginRemoveRows({}, row, row);
    ++rowsRevision_;
    ListRow* const gone = rows_[row];
    rows_.erase(rows_.begin() + row);
    if (waiting(gone))
        oneLessWaiting();
    else
        delete gone;
    endRemoveRows();
}

// Rows are detached inside the model reset, so the view already sees an empty model when they are
// freed; waiting rows are dropped without being made. For a long list the owning vector is
// reserved before the reset, so filling it afterwards cannot throw once the rows are detached.
void ListBoxModel::removeAll()
{
    const bool long_ = rows_.size() > kFreedAtOnce;
    std::vector<std::unique_ptr<ListRow>> owned;
    if (long_)
        owned.reserve(rows_.size());  // nothing below can fail then
    std::vector<ListRow*> old;
    beginResetModel();
    ++rowsRevision_;
    rows_.swap(old);
    maker_ = {};
    fills_.clear();
    waiting_ = 0;
    endResetModel();
    if (!long_) {
        for (ListRow* r : old)
            if (!waiting(r))
                delete r;
        return;
    }
    for (ListRow* r : old)
        if (!waiting(r))
            owned.emplace_back(r);
    release(std::move(owned));
}

// Repaints one cell after the list control changes it.
void ListBoxModel::cellChanged(int row, int column)
{
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
}

// No bounds check here: the list control checks the column.
void ListBoxModel::setHeading(int column, const QString& text)
{
    columns_[column].heading = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Default turns into Normal, so a cell's Default always resolves; the whole column is repainted,
// since any cell in it may change its look.
void ListBoxModel::setColumnType(int column, CellType type)
{
    columns_[column].type = type == CellType::Default ? CellType::Normal : type;
    if (!rows_.empty())
        emit dataChanged(index(0, column), index(rowCount() - 1, column));
}

void ListBoxModel::setColumnAlignment(int column, CellAlignment alignment)
{
    columns_[column].alignment = alignment == CellAlignment::Default ? CellAlignment::Left : alignment;
    if (!rows_.empty())
        emit dataChanged(index(0, column), index(rowCount() - 1, column));
}

// order gives, for each new position, the old row that goes there, and must hold every row once.
// Example: {2, 0, 1} moves old row 2 to the top, and newRowOf becomes {1, 2, 0}. Persistent
// indexes, the view's selection and current index among them, move to the new numbers so they
// follow their rows.
void ListBoxModel::reorder(const std::vector<int>& order)
{
    std::vector<int> newRowOf(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        newRowOf[order[i]] = static_cast<int>(i);
    std::vector<ListRow*> sorted;
    sorted.reserve(rows_.size());
    for (int old : order)
        sorted.push_back(rows_[old]);

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    ++rowsRevision_;
    rows_.swap(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.push_back(index(newRowOf[i.row()], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// positions must be ascending, unique and in range; the list control checks that. Waiting rows
// among them are made first so the caller receives their data. Rows leave under a layout change,
// not a row removal, so persistent indexes on taken rows become invalid and the rest move to their
// new numbers.
std::vector<std::unique_ptr<ListRow>> ListBoxModel::takeRows(const std::vector<int>& positions)
{
    std::vector<std::unique_ptr<ListRow>> taken;
    if (positions.empty())
        return taken;
    taken.reserve(positions.size());
    const int n = rowCount();
    std::vector<int> newRowOf(static_cast<size_t>(n), -1);
    std::vector<ListRow*> kept;
    kept.reserve(rows_.size() - positions.size());
    std::vector<ListRow*> gone;
    gone.reserve(positions.size());
    size_t next = 0;
    for (int r = 0; r < n; ++r) {
        if (next < positions.size() && positions[next] == r) {
            gone.push_back(live(r));
            ++next;
        } else {
            newRowOf[r] = static_cast<int>(kept.size());
            kept.push_back(rows_[r]);
        }
    }

    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    ++rowsRevision_;
    rows_.swap(kept);
    for (ListRow* r : gone)
        taken.emplace_back(r);  // reserved: cannot fail
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        const int row = i.row() < n ? newRowOf[i.row()] : -1;
        after.push_back(row < 0 ? QModelIndex() : index(row, i.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    return taken;
}

// Each pair gives a row's final position in the combined list, ascending and below the new total,
// with a non-null row. Example: rows A B C with X at 1 and Y at 4 become A X B C Y, and newRowOf
// maps old rows 0, 1, 2 to 0, 2, 3, which moves persistent indexes on them.
void ListBoxModel::putRows(std::vector<std::pair<int, std::unique_ptr<ListRow>>> rows)
{
    if (rows.empty())
        return;
    const int n = rowCount();
    const int total = n + static_cast<int>(rows.size());
    for (auto& given : rows)
        if (given.second->cells.size() != columns_.size())
            fitRow(*given.second);
    std::vector<ListRow*> merged(static_cast<size_t>(total), nullptr);
    std::vector<int> newRowOf(static_cast<size_t>(n));
    size_t given = 0;
    int old = 0;
    for (int r = 0; r < total; ++r) {
        if (given < rows.size() && rows[given].first == r) {
            merged[r] = rows[given].second.get();
            ++given;
        } else {
            newRowOf[old] = r;
            merged[r] = rows_[old++];
        }
    }
    for (auto& given : rows)
        (void)given.second.release();  // owned by merged from here on

    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    ++rowsRevision_;
    rows_.swap(merged);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.push_back(i.row() < n ? index(newRowOf[i.row()], i.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

// ---- drawing -----------------------------------------------------------------------------------

class ListBoxDelegate final : public QStyledItemDelegate {
public:
    // Owned by the list; reads the list's model, hooks and metrics through it.
    explicit ListBoxDelegate(ListBox* list) : QStyledItemDelegate(list), list_(list) {}

    // Every row gets the list's default height, matching the uniform row heights the view is set
    // to.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), list_->defaultRowHeight());
    }

    // The indicator size comes from the style; the box is centred vertically and sits 2 pixels in
    // from the cell's left edge after the text indent, or from its right edge. editorEvent
    // hit-tests with the same rectangle, so clicks match what is drawn.
    QRect checkRect(const QRect& cellRect, CellAlignment alignment) const
    {
        const QStyle* style = list_->style();
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list_);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list_);
        const int y = cellRect.top() + (cellRect.height() - h) / 2;
        switch (alignment) {
        case CellAlignment::Center:
            return QRect(cellRect.left() + (cellRect.width() - w) / 2, y, w, h);
        case CellAlignment::Right:
            return QRect(cellRect.right() - 2 - w, y, w, h);
        default:
            return QRect(cellRect.left() + 2 + list_->textIndent(), y, w, h);
        }
    }

    // Paints the background hook's fill, or the selection highlight when the hook painted nothing;
    // then the check box; then the text through the text hook or as plain elided text. Hooks get a
    // painter moved to the cell's top-left and clipped to it, so their coordinates are
    // cell-relative, and each runs under guarded() so an exception stops there.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ListBoxModel* m = list_->model_;
        const int row = index.row();
        const int col = index.column();
        if (row >= m->rowCount() || col >= m->columnCount())
            return;
        const ListCell& c = m->cell(row, col);
        const QRect r = option.rect;
        const QRect area(0, 0, r.width(), r.height());
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;

        bool painted = false;
        if (list_->backgroundHook_) {
            p->save();
            p->translate(r.topLeft());
            p->setClipRect(area);
            guarded(list_->hookName("CellBackgroundPaint"),
                    [&] { painted = list_->backgroundHook_(*p, area, row, col); });
            p->restore();
        }
        if (!painted && selected)
            p->fillRect(r, option.palette.brush(group, QPalette::Highlight));

        const CellAlignment align = m->effectiveAlignment(row, col);
        // Text starts 3 pixels inside the cell after the indent and ends 3 pixels before its right
        // edge.
        int textLeft = r.left() + list_->textIndent() + 3;
        int textRight = r.right() - 3;
        if (m->effectiveType(row, col) == CellType::CheckBox) {
            QStyleOptionViewItem box = option;
            box.rect = checkRect(r, align);
            box.state = c.checked ? QStyle::State_On : QStyle::State_Off;
            // Styles such as Fusion draw the box from the palette alone: one the user cannot toggle
            // takes the disabled colours as well, as the view gives a disabled item.
            if (c.checkDisabled)
                box.palette.setCurrentColorGroup(QPalette::Disabled);
            else
                box.state |= option.state & QStyle::State_Enabled;
            list_->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, p, list_);
            // Right-aligned text ends 3 pixels before the box; other text starts 4 pixels after
            // it.
            if (align == CellAlignment::Right)
                textRight = box.rect.left() - 3;
            else
                textLeft = box.rect.right() + 4;
        }

        QFont font = option.font;
        font.setBold(c.bold);
        font.setItalic(c.italic);
        font.setUnderline(c.underline);
        const QFontMetrics fm(font);
        // Example: a cell from x 0 to 99 with no indent gives textLeft 3, textRight 96 and 94
        // pixels, into which the text is elided.
        const int available = std::max(0, textRight - textLeft + 1);
        const QString shown = fm.elidedText(c.text, Qt::ElideRight, available);
        const int width = fm.horizontalAdvance(shown);
        int x = textLeft;
        if (align == CellAlignment::Center)
            x = textLeft + (available - width) / 2;
        else if (align == CellAlignment::Right)
            x = textRight + 1 - width;
        const int baseline = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();

        p->save();
        p->setFont(font);
        // Over a background the hook drew, text keeps the normal colour, since no highlight is
        // there.
        p->setPen(option.palette.color(group, selected && !painted ? QPalette::HighlightedText
                                                                   : QPalette::Text));
        bool drawn = false;
        if (list_->textHook_) {
            p->translate(r.topLeft());
            p->setClipRect(area);
            guarded(list_->hookName("CellTextPaint"), [&] {
                drawn = list_->textHook_(*p, area, row, col, x - r.left(), baseline - r.top());
            });
            p->resetTransform();
            p->setClipping(false);
        }
        // Plain text is clipped to its cell, so a long word never runs into the next column.
        if (!drawn && !shown.isEmpty()) {
            p->setClipRect(r);
            p->drawText(QPoint(x, baseline), shown);
        }
        p->restore();
    }

    // Toggles only on a left-button release inside the check box rectangle; other events and
    // clicks elsewhere in the cell go on to the view. setData refuses a disabled check, which
    // returns false here.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        const ListBoxModel* m = list_->model_;
        if (!index.isValid() || index.row() >= m->rowCount() ||
            m->effectiveType(index.row(), index.column()) != CellType::CheckBox)
            return false;
        if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick)
            return false;
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton ||
            !checkRect(option.rect, m->effectiveAlignment(index.row(), index.column()))
                 .contains(me->position().toPoint()))
            return false;
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;  // the second click of a double-click does not toggle again
        const bool checked = m->cell(index.row(), index.column()).checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    ListBox* list_;
};

// ---- list control ------------------------------------------------------------------------------

namespace {

// Quiet time, in milliseconds, after a hidden list's last row change before it joins the queue.
constexpr int kHiddenLayoutQuietMs = 50;

// Hidden lists whose rows changed, laid out one per turn of the event loop (user-interface thread only).
std::deque<QPointer<ListBox>>& hiddenLayoutQueue()
{
    static std::deque<QPointer<ListBox>> queue;
    return queue;
}

// Drops entries whose list was destroyed or has been shown meanwhile, lays out the first one still
// hidden, and schedules itself again while entries remain, so each event-loop turn lays out at
// most one list.
void layOutNextHidden()
{
    auto& queue = hiddenLayoutQueue();
    while (!queue.empty()) {
        const QPointer<ListBox> list = queue.front();
        queue.pop_front();
        if (list && !list->isVisible()) {
            list->layOutRowsNow();
            break;
        }
    }
    if (!queue.empty())
        QTimer::singleShot(0, QCoreApplication::instance(), &layOutNextHidden);
}

// A queued list is not added again. The timer is only set when the queue goes from empty to one
// entry, because a pending run reschedules itself while entries remain.
void layOutWhenHidden(ListBox* list)
{
    auto& queue = hiddenLayoutQueue();
    if (std::find(queue.begin(), queue.end(), list) != queue.end())
        return;
    queue.emplace_back(list);
    if (queue.size() == 1)
        QTimer::singleShot(0, QCoreApplication::instance(), &layOutNextHidden);
}

}  // namespace

// The model and delegate are children of the list. The sort timer's interval is 0, so each slice
// of a long sort runs at the next turn of the event loop.
ListBox::ListBox(QWidget* parent)
    : QTreeView(parent), model_(new ListBoxModel(this)), delegate_(new ListBoxDelegate(this))
{
    setModel(model_);
    setItemDelegate(delegate_);
    sortTimer_ = new QTimer(this);
    sortTimer_->setSingleShot(true);
    sortTimer_->setInterval(0);
    connect(sortTimer_, &QTimer::timeout, this, [this] { sortSlice(); });
    // A hidden list lays out its rows once they have stood still a moment, rather than all at once
    // in the paint that shows it again: a page of long lists shown after a reload would stand still
    // while every one of them is laid out. Hidden lists take turns, one per turn of the event loop.
    hiddenLayoutTimer_ = new QTimer(this);
    hiddenLayoutTimer_->setSingleShot(true);
    hiddenLayoutTimer_->setInterval(kHiddenLayoutQuietMs);
    connect(hiddenLayoutTimer_, &QTimer::timeout, this, [this] { layOutWhenHidden(this); });
    // Each row change while hidden restarts the quiet timer, so a list filled in many steps joins
    // the queue once, after the last.
    auto layoutWhileHidden = [this] {
        if (!isVisible())
            hiddenLayoutTimer_->start();
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, layoutWhileHidden);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, layoutWhileHidden);
    connect(model_, &QAbstractItemModel::modelReset, this, layoutWhileHidden);
    connect(model_, &QAbstractItemModel::layoutChanged, this, layoutWhileHidden);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // No click or key opens an editor; editCell() opens one explicitly.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    // Column widths are the window's to give: the style's least width would widen a narrow tick column.
    header()->setMinimumSectionSize(1);
    header()->setSortIndicatorShown(false);
    // One direction per column: 1 ascending, -1 descending.
    sortDirections_.assign(1, 1);
    applyColumnWidths();

    connect(header(), &QHeaderView::sectionClicked, this,
            guard(QStringLiteral("ListBox.HeaderPressed"), [this](int column) { pressHeader(column); }));
    // noticeSelection runs after every change that can move or drop the selected row, and decides
    // itself whether change() fires.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { noticeSelection(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { noticeSelection(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { noticeSelection(); });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { noticeSelection(); });
    connect(model_, &ListBoxModel::userToggled, this, &ListBox::cellAction);
    connect(model_, &ListBoxModel::textEdited, this, [this](int row, int column, const QString& text) {
        bool take = true;
        if (cellTextEditHook_)
            guarded(hookName("CellTextEdit"), [&] { take = cellTextEditHook_(row, column, text); });
        // The hook may have removed rows (an error dialog runs the event loop).
        if (take && row < rowCount() && column < columnCount())
            setCell(row, column, text);
    });
    connect(this, &QAbstractItemView::doubleClicked, this, &ListBox::doubleClick);
}

ListBox::~ListBox() = default;

// Module name for error reports: the list's object name, an underscore and the event name.
QString ListBox::hookName(const char* event) const
{
    return objectName() + QLatin1Char('_') + QLatin1String(event);
}

// Every access by row or cell passes these checks, so a bad number raises OutOfBoundsError before
// the model is touched.
void ListBox::checkRow(int row) const
{
    if (row < 0 || row >= rowCount())
        throw OutOfBoundsError(
            QStringLiteral("%1: row %2 of %3 rows").arg(objectName()).arg(row).arg(rowCount()));
}

void ListBox::checkCell(int row, int column) const
{
    checkRow(row);
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(
            QStringLiteral("%1: column %2 of %3 columns").arg(objectName()).arg(column).arg(columnCount()));
}

// Sets one field and repaints the cell; used for fields that are drawn.
template <typename T>
void ListBox::setCellField(int row, int column, T ListCell::*field, T value)
{
    checkCell(row, column);
    model_->cell(row, column).*field = std::move(value);
    model_->cellChanged(row, column);
}

// change() fires only when what model_->rowIdentity returns for the lowest selected row, or
// nullptr with none, differs from the last value seen; the row number itself is not compared.
void ListBox::noticeSelection()
{
    const int row = listIndex();
    const void* now = row >= 0 ? model_->rowIdentity(row) : nullptr;
    if (now == selectedIdentity_)
        return;
    selectedIdentity_ = now;
    emit change();
}

// Columns and look.

void ListBox::setColumnCount(int columns)
{
    // New columns sort ascending; a sorted column that no longer exists turns sorting off.
    model_->setColumnCount(columns);
    sortDirections_.resize(model_->columnCount(), 1);
    if (sortedColumn_ >= model_->columnCount())
        sortedColumn_ = -1;
    applyColumnWidths();
    updateSortIndicator();
}

int ListBox::columnCount() const
{
    return model_->columnCount();
}

// Example: "40,*,120" fixes column 0 at 40 pixels and column 2 at 120 while column 1 stretches;
// empty parts keep their place, so "40,,120" does the same.
void ListBox::setColumnWidths(const QString& widths)
{
    columnWidths_ = widths.split(QLatin1Char(','), Qt::KeepEmptyParts);
    applyColumnWidths();
}

// A part that does not read as a whole number, and any column past the given widths, stretches.
void ListBox::applyColumnWidths()
{
    QHeaderView* h = header();
    for (int c = 0; c < columnCount(); ++c) {
        const QString w = c < columnWidths_.size() ? columnWidths_[c].trimmed() : QString();
        bool ok = false;
        const int pixels = w.toInt(&ok);
        if (ok) {
            h->setSectionResizeMode(c, QHeaderView::Fixed);
            h->resizeSection(c, pixels);
        } else {
            // "*" and columns without a width share what the fixed columns leave.
            h->setSectionResizeMode(c, QHeaderView::Stretch);
        }
    }
}

// Headings past the column count are ignored; columns without one keep theirs.
void ListBox::setHeadings(const QStringList& headings)
{
    for (int c = 0; c < columnCount() && c < headings.size(); ++c)
        model_->setHeading(c, headings[c]);
}

void ListBox::setHeading(int column, const QString& text)
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: heading %2").arg(objectName()).arg(column));
    model_->setHeading(column, text);
}

void ListBox::setHasHeading(bool on)
{
    header()->setVisible(on);
}

// isHidden rather than isVisible, so the answer holds while the list itself is not shown.
bool ListBox::hasHeading() const
{
    return !header()->isHidden();
}

// Zero or less returns to the font height plus 6. The items are laid out again because the view
// keeps one row height for all rows.
void ListBox::setDefaultRowHeight(int pixels)
{
    rowHeight_ = pixels;
    doItemsLayout();
}

int ListBox::defaultRowHeight() const
{
    return rowHeight_ > 0 ? rowHeight_ : fontMetrics().height() + 6;
}

void ListBox::setTextIndent(int pixels)
{
    textIndent_ = std::max(0, pixels);
    viewport()->update();
}

void ListBox::setColumnType(int column, CellType type)
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: column %2").arg(objectName()).arg(column));
    model_->setColumnType(column, type);
}

CellType ListBox::columnType(int column) const
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: column %2").arg(objectName()).arg(column));
    return model_->columnType(column);
}

void ListBox::setColumnAlignment(int column, CellAlignment alignment)
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: column %2").arg(objectName()).arg(column));
    model_->setColumnAlignment(column, alignment);
}

// Off means never shown; on means shown when the rows overflow.
void ListBox::setScrollBarVertical(bool on)
{
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

bool ListBox::scrollBarVertical() const
{
    return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

// Rows.

int ListBox::rowCount() const
{
    return model_->rowCount();
}

int ListBox::addRow(const QString& text)
{
    return addRow(ListRow::fromTexts({text}));
}

int ListBox::addRow(const QStringList& texts)
{
    return addRow(ListRow::fromTexts(texts));
}

// Returns the new row's index, the last one.
int ListBox::addRow(ListRow row)
{
    std::vector<ListRow> one;
    one.push_back(std::move(row));
    model_->insertRows(rowCount(), std::move(one));
    return rowCount() - 1;
}

void ListBox::addRows(std::vector<ListRow> rows)
{
    model_->insertRows(rowCount(), std::move(rows));
}

void ListBox::addRows(std::vector<std::unique_ptr<ListRow>> rows)
{
    model_->insertRows(rowCount(), std::move(rows));
}

// Keeps the total within int: with 10 rows, at most the largest int minus 10 more are accepted.
// make receives each row's number within this batch, counting from 0.
void ListBox::addLazyRows(qsizetype count, std::function<ListRow(qsizetype)> make)
{
    if (count < 0 || count > std::numeric_limits<int>::max() - rowCount())
        throw OutOfBoundsError(QStringLiteral("%1: %2 rows added to %3").arg(objectName()).arg(count).arg(rowCount()));
    model_->insertLazyRows(rowCount(), count, std::move(make));
}

void ListBox::insertRow(int position, const QString& text)
{
    insertRow(position, ListRow::fromTexts({text}));
}

// position equal to rowCount() appends.
void ListBox::insertRow(int position, ListRow row)
{
    if (position < 0 || position > rowCount())
        throw OutOfBoundsError(
            QStringLiteral("%1: insert at %2 of %3 rows").arg(objectName()).arg(position).arg(rowCount()));
    std::vector<ListRow> one;
    one.push_back(std::move(row));
    model_->insertRows(position, std::move(one));
}

void ListBox::removeRow(int row)
{
    checkRow(row);
    // removeAt announces a row removal, so rowsAboutToBeRemoved below clears a selection on that
    // row.
    model_->removeAt(row);
}

// Reached for single removals only; removeRows takes rows out under a layout change, which does
// not come here, so it clears the selection itself.
void ListBox::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // A removed selected row leaves no selection; Qt would select a neighbour, which would look like
    // the user's choice of another row.
    const QModelIndex current = currentIndex();
    const int selected = listIndex();
    if ((selected >= start && selected <= end) || (current.isValid() && current.row() >= start &&
                                                    current.row() <= end))
        selectionModel()->clear();
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

// Every position is checked before anything changes, so a bad or repeated one leaves the list as
// it was. The rows come back in ascending order of their former positions, owned by the caller.
std::vector<std::unique_ptr<ListRow>> ListBox::removeRows(std::vector<int> positions)
{
    std::sort(positions.begin(), positions.end());
    for (size_t i = 0; i < positions.size(); ++i) {
        checkRow(positions[i]);
        if (i > 0 && positions[i] == positions[i - 1])
            throw OutOfBoundsError(QStringLiteral("%1: row %2 given twice").arg(objectName()).arg(positions[i]));
    }
    if (positions.empty())
        return {};
    // As for a single removal: no neighbour inherits the selection of a removed row.
    const QModelIndex current = currentIndex();
    const int selected = listIndex();
    auto removed = [&](int row) { return std::binary_search(positions.begin(), positions.end(), row); };
    if ((selected >= 0 && removed(selected)) || (current.isValid() && removed(current.row())))
        selectionModel()->clear();
    return model_->takeRows(positions);
}

// Positions are final positions in the combined list: strictly ascending and below the current
// count plus the number given. Null rows are refused, and all is checked before the model changes.
void ListBox::insertRows(std::vector<std::pair<int, std::unique_ptr<ListRow>>> rows)
{
    const int total = rowCount() + static_cast<int>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const int position = rows[i].first;
        if (!rows[i].second || position < 0 || position >= total || (i > 0 && position <= rows[i - 1].first))
            throw OutOfBoundsError(QStringLiteral("%1: insert at %2 of %3 rows").arg(objectName()).arg(position).arg(total));
    }
    model_->putRows(std::move(rows));
}

// allRowsDeleted follows the model reset, so its listeners see an empty list.
void ListBox::deleteAllRows()
{
    model_->removeAll();
    emit allRowsDeleted();
}

// Returns a copy; later changes to the list do not reach it.
ListRow ListBox::rowData(int row) const
{
    checkRow(row);
    return model_->row(row);
}

// Cells.

QString ListBox::cell(int row, int column) const
{
    return cellField(row, column, &ListCell::text);
}

void ListBox::setCell(int row, int column, const QString& text)
{
    setCellField(row, column, &ListCell::text, text);
}

// A reference into the row's storage, valid while that row stays in the list.
const QVariant& ListBox::cellTag(int row, int column) const
{
    return cellData(row, column).tag;
}

// Tags and help tags are not drawn, so setting them repaints nothing; a tooltip reads the help tag
// when it is shown.
void ListBox::setCellTag(int row, int column, const QVariant& tag)
{
    checkCell(row, column);
    model_->cell(row, column).tag = tag;
}

QString ListBox::cellHelpTag(int row, int column) const
{
    return cellField(row, column, &ListCell::helpTag);
}

void ListBox::setCellHelpTag(int row, int column, const QString& text)
{
    checkCell(row, column);
    model_->cell(row, column).helpTag = text;
}

bool ListBox::cellBold(int row, int column) const
{
    return cellField(row, column, &ListCell::bold);
}

void ListBox::setCellBold(int row, int column, bool on)
{
    setCellField(row, column, &ListCell::bold, on);
}

bool ListBox::cellItalic(int row, int column) const
{
    return cellField(row, column, &ListCell::italic);
}

void ListBox::setCellItalic(int row, int column, bool on)
{
    setCellField(row, column, &ListCell::italic, on);
}

bool ListBox::cellUnderline(int row, int column) const
{
    return cellField(row, column, &ListCell::underline);
}

void ListBox::setCellUnderline(int row, int column, bool on)
{
    setCellField(row, column, &ListCell::underline, on);
}

CellAlignment ListBox::cellAlignment(int row, int column) const
{
    return cellField(row, column, &ListCell::alignment);
}

void ListBox::setCellAlignment(int row, int column, CellAlignment alignment)
{
    setCellField(row, column, &ListCell::alignment, alignment);
}

CellType ListBox::cellType(int row, int column) const
{
    return cellField(row, column, &ListCell::type);
}

void ListBox::setCellType(int row, int column, CellType type)
{
    setCellField(row, column, &ListCell::type, type);
}

bool ListBox::cellCheck(int row, int column) const
{
    return cellField(row, column, &ListCell::checked);
}

void ListBox::setCellCheck(int row, int column, bool checked)
{
    setCellField(row, column, &ListCell::checked, checked);
}

// Stored inverted, so a default cell's check is enabled.
bool ListBox::cellCheckEnabled(int row, int column) const
{
    return !cellField(row, column, &ListCell::checkDisabled);
}

void ListBox::setCellCheckEnabled(int row, int column, bool enabled)
{
    setCellField(row, column, &ListCell::checkDisabled, !enabled);
}

const ListCell& ListBox::cellData(int row, int column) const
{
    checkCell(row, column);
    return model_->cell(row, column);
}

// Replaces every field of the cell at once and repaints it.
void ListBox::setCellData(int row, int column, const ListCell& cell)
{
    checkCell(row, column);
    model_->cell(row, column) = cell;
    model_->cellChanged(row, column);
}

QVariant ListBox::rowTag(int row) const
{
    checkRow(row);
    return model_->row(row).tag;
}

void ListBox::setRowTag(int row, const QVariant& tag)
{
    checkRow(row);
    model_->row(row).tag = tag;
}

// Selection and scrolling.

int ListBox::listIndex() const
{
    // The lowest selected row, or -1; selectedRows() gives one index per fully selected row.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    int first = rows.first().row();
    for (const QModelIndex& i : rows)
        first = std::min(first, i.row());
    return first;
}

void ListBox::setMultipleSelection(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

std::vector<int> ListBox::selectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool ListBox::rowSelected(int row) const
{
    checkRow(row);
    return selectionModel()->isRowSelected(row, {});
}

// Adds or removes this row from the selection without moving the current row or touching other
// selected rows.
void ListBox::setRowSelected(int row, bool selected)
{
    checkRow(row);
    selectionModel()->select(model_->index(row, 0), (selected ? QItemSelectionModel::Select
                                                               : QItemSelectionModel::Deselect) |
                                                         QItemSelectionModel::Rows);
}

// Rows move only within this list; dropEvent does the move, and the model supports no drop action
// but a move.
void ListBox::setRowsDraggable(bool on)
{
    model_->setDraggable(on);
    setDragEnabled(on);
    setAcceptDrops(on);
    viewport()->setAcceptDrops(on);
    setDropIndicatorShown(on);
    setDragDropOverwriteMode(false);
    setDragDropMode(on ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

// before counts in the current numbering. Example: 5 rows, moving {1, 3} before 4 gives the order
// {0, 2, 1, 3, 4}: rows above 4 that stay, the moved rows in their old order, then the rest. A row
// given twice moves once.
void ListBox::moveRows(const std::vector<int>& rows, int before)
{
    const int n = rowCount();
    if (before < 0 || before > n)
        throw OutOfBoundsError(
            QStringLiteral("%1: move before %2 of %3 rows").arg(objectName()).arg(before).arg(n));
    std::vector<bool> moving(n, false);
    for (int r : rows) {
        checkRow(r);
        moving[r] = true;
    }
    std::vector<int> order;
    order.reserve(n);
    auto keep = [&](int from, int to) {
        for (int r = from; r < to; ++r)
            if (!moving[r])
                order.push_back(r);
    };
    keep(0, before);
    for (int r = 0; r < n; ++r)
        if (moving[r])
            order.push_back(r);
    keep(before, n);
    model_->reorder(order);
}

// Opens the in-place editor although no user action does; the typed text comes back through
// setData and textEdited.
void ListBox::editCell(int row, int column)
{
    checkCell(row, column);
    const QModelIndex index = model_->index(row, column);
    scrollTo(index);
    edit(index);
}

void ListBox::setListIndex(int row)
{
    // Any other row becomes the only selected row and the current one.
    if (row == -1) {
        // The current row is drawn with a focus frame: with none selected, none may look chosen.
        selectionModel()->clearSelection();
        selectionModel()->clearCurrentIndex();
        return;
    }
    checkRow(row);
    selectionModel()->setCurrentIndex(model_->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ListBox::scrollPosition() const
{
    // With per-item scrolling, the value is the number of rows scrolled past.
    return verticalScrollBar()->value();
}

void ListBox::setScrollPosition(int row)
{
    // The scroll range is brought up to date lazily; a position set right after filling needs it now.
    executeDelayedItemsLayout();
    updateGeometries();
    verticalScrollBar()->setValue(row);
}

// Sorting.

void ListBox::setSortedColumn(int column)
{
    if (column < -1 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: sort column %2").arg(objectName()).arg(column));
    // -1 turns sorting off. Nothing is sorted here; sort() or a header click does that.
    sortedColumn_ = column;
    updateSortIndicator();
}

int ListBox::columnSortDirection(int column) const
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: column %2").arg(objectName()).arg(column));
    return sortDirections_[column];
}

void ListBox::setColumnSortDirection(int column, int direction)
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: column %2").arg(objectName()).arg(column));
    // Any negative value means descending, anything else ascending.
    sortDirections_[column] = direction < 0 ? -1 : 1;
    updateSortIndicator();
}

void ListBox::updateSortIndicator()
{
    if (sortedColumn_ < 0) {
        header()->setSortIndicatorShown(false);
        return;
    }
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(sortedColumn_,
                               sortDirections_[sortedColumn_] < 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// A sort in progress: the keys asked so far, then a bottom-up merge sort of row numbers that can
// stop after any comparison and go on at the next turn of the event loop. Merging keeps rows that
// compare equal in the order they stand, as a stable sort does.
struct ListBox::SortJob {
    int column = 0;
    int direction = 1;
    int rows = 0;
    // The model's row revision when the order was started; any difference means rows were added,
    // removed or moved since.
    quint64 revision = 0;
    bool byKeys = false;
    // Rows whose key has been asked so far, in row order.
    int keysAsked = 0;
    std::vector<QString> keys;  // folded: a plain comparison gives the list's text order
    std::vector<int> from, to;  // one pass merges runs of `width` from `from` into `to`
    int width = 1;
    int lo = 0;
    bool merging = false;  // inside the merge of [lo, mid) and [mid, hi)
    int mid = 0, hi = 0, i = 0, j = 0, k = 0;

    // keys are only sized when a key hook exists; startMerging sets out the order 0 to n - 1 as
    // the first pass's input.
    void begin(int n, quint64 rowsRevision, bool keysFirst)
    {
        rows = n;
        revision = rowsRevision;
        byKeys = keysFirst;
        keysAsked = 0;
        keys.assign(keysFirst ? static_cast<size_t>(n) : 0, QString());
        startMerging();
    }
    void startMerging()
    {
        from.resize(static_cast<size_t>(rows));
        std::iota(from.begin(), from.end(), 0);
        to.assign(static_cast<size_t>(rows), 0);
        width = 1;
        lo = 0;
        merging = false;
    }
    bool keysDone() const { return !byKeys || keysAsked == rows; }
    // Once a run covers every row, from holds the finished order.
    bool mergeDone() const { return width >= rows; }
};

// Drops any sort in progress and starts over. Lists longer than kSortAtOnce are sorted in slices
// from the first; shorter ones in full here. The timer runs only while a job is left.
void ListBox::sort()
{
    const int column = sortedColumn_;
    const int n = rowCount();
    sortJob_.reset();
    sortTimer_->stop();
    if (column < 0 || n < 2)
        return;
    auto job = std::make_shared<SortJob>();
    job->column = column;
    job->direction = sortDirections_[column];
    job->begin(n, model_->rowsRevision(), static_cast<bool>(sortKeyHook_));
    sortJob_ = job;
    runSortJob(job, n > kSortAtOnce);
    if (sortJob_)
        sortTimer_->start();
}

void ListBox::sortSlice()
{
    // A hook's error dialog runs a nested event loop, in which this timer may fire: the slice under
    // way goes on once the dialog is closed, and sets the timer again for what is left.
    const std::shared_ptr<SortJob> job = sortJob_;
    if (!job || inSortSlice_)
        return;
    runSortJob(job, true);
    if (sortJob_)
        sortTimer_->start();
}

// Live while no newer sort() has replaced or dropped the job and no row has moved; a hook may run
// the event loop, so either can change during any call into it.
bool ListBox::sortJobLive(const std::shared_ptr<SortJob>& job) const
{
    return sortJob_ == job && model_->rowsRevision() == job->revision;
}

// One slice of the job, or all of it when not bounded. The job ends by applying its order, or stays
// in sortJob_ for the next slice.
void ListBox::runSortJob(const std::shared_ptr<SortJob>& job, bool bounded)
{
    // inSortSlice_ is restored on every return, early ones included. Slices last about 6 ms, but
    // the clock is read only every `every` steps: outOfTime(16) reads it on the 16th step, the
    // 32nd and so on.
    const bool nested = std::exchange(inSortSlice_, true);
    const auto leave = qScopeGuard([this, nested] { inSortSlice_ = nested; });
    constexpr qint64 kSliceNs = 6'000'000;
    QElapsedTimer slice;
    slice.start();
    int steps = 0;
    auto outOfTime = [&](int every) { return bounded && (++steps % every) == 0 && slice.nsecsElapsed() > kSliceNs; };

    if (model_->rowsRevision() != job->revision) {
        // The rows moved since the last slice: the order is worked out again for those there now.
        const int n = rowCount();
        if (n < 2) {
            sortJob_.reset();
            return;
        }
        job->begin(n, model_->rowsRevision(), static_cast<bool>(sortKeyHook_));
    }

    const QString keyModule = hookName("SortKey");
    // The hook fills one row's key per step. If it declines any row, the keys are dropped for the
    // whole job and every comparison goes through compareHook_ or the cell texts.
    while (!job->keysDone()) {
        const int r = job->keysAsked;
        bool given = false;
        QString& key = job->keys[static_cast<size_t>(r)];
        guarded(keyModule, [&] { given = sortKeyHook_ && sortKeyHook_(r, job->column, key); });
        if (!sortJobLive(job))
            return;
        if (!given) {
            // A column the hook leaves alone is ordered pair by pair.
            job->byKeys = false;
            job->keys = {};
            break;
        }
        key = key.toCaseFolded();
        ++job->keysAsked;
        if (outOfTime(64))
            return;
    }

    const QString compareModule = hookName("CompareRows");
    const int direction = job->direction;
    const int column = job->column;
    bool lost = false;
    // a and b are row numbers of the model as it stood when the job began, which sortJobLive
    // vouches for. Descending swaps the sides, so equal rows are never before each other either
    // way and keep their order.
    auto before = [&](int a, int b) {
        if (job->byKeys) {
            const auto& keys = job->keys;
            return direction < 0 ? keys[static_cast<size_t>(b)] < keys[static_cast<size_t>(a)]
                                 : keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
        }
        int result = 0;
        bool compared = false;
        if (compareHook_)
            guarded(compareModule, [&] { compared = compareHook_(a, b, column, result); });
        if (!sortJobLive(job)) {
            lost = true;
            return false;
        }
        if (!compared)
            result = textCompare(model_->cell(a, column).text, model_->cell(b, column).text);
        return direction < 0 ? result > 0 : result < 0;
    };
    // Key comparisons are cheap, so the clock is read less often than with hook comparisons.
    const int every = job->byKeys ? 256 : 16;
    SortJob& s = *job;
    // Each pass merges neighbouring runs of width into runs twice as long. With 5 rows, widths 1,
    // 2 and 4 merge pairs, then fours, then [0, 4) with [4, 5).
    while (!s.mergeDone()) {
        while (s.lo < s.rows) {
            if (!s.merging) {
                // At the end of a pass the right run can be short or empty.
                s.mid = std::min(s.lo + s.width, s.rows);
                s.hi = std::min(s.lo + 2 * s.width, s.rows);
                // Runs already in order, as rows refilled in the list's order are, are copied across.
                const bool inOrder = s.mid >= s.hi || !before(s.from[size_t(s.mid)], s.from[size_t(s.mid - 1)]);
                if (lost)
                    return;
                if (inOrder) {
                    std::copy(s.from.begin() + s.lo, s.from.begin() + s.hi, s.to.begin() + s.lo);
                    s.lo = s.hi;
                    if (outOfTime(every))
                        return;
                    continue;
                }
                s.i = s.lo;
                s.j = s.mid;
                s.k = s.lo;
                s.merging = true;
            }
            // The right-hand row is taken only when strictly before the left one, so equal rows
            // keep their order. i, j and k live in the job, so a slice that stops mid-merge
            // resumes here.
            while (s.i < s.mid && s.j < s.hi) {
                const bool right = before(s.from[size_t(s.j)], s.from[size_t(s.i)]);
                if (lost)
                    return;
                s.to[size_t(s.k++)] = right ? s.from[size_t(s.j++)] : s.from[size_t(s.i++)];
                if (outOfTime(every))
                    return;
            }
            // At most one of the two copies has rows left.
            std::copy(s.from.begin() + s.i, s.from.begin() + s.mid, s.to.begin() + s.k);
            std::copy(s.from.begin() + s.j, s.from.begin() + s.hi, s.to.begin() + s.k + (s.mid - s.i));
            s.merging = false;
            s.lo = s.hi;
        }
        // This pass's output becomes the next pass's input.
        s.from.swap(s.to);
        // Once width exceeds half the rows, the pass just made produced one run over all rows, so
        // width jumps to rows; this also keeps width * 2 from overflowing. With 5 rows: 1, 2, 4,
        // then 5.
        s.width = s.width > s.rows / 2 ? s.rows : s.width * 2;
        s.lo = 0;
    }

    sortJob_.reset();
    // A permutation in ascending order is the identity, so a list already in order gets no layout
    // change; the order is applied only while the row count still matches.
    if (rowCount() == s.rows && !std::is_sorted(s.from.begin(), s.from.end()))
        model_->reorder(s.from);
}

void ListBox::pressHeader(int column)
{
    if (column < 0 || column >= columnCount())
        throw OutOfBoundsError(QStringLiteral("%1: header %2").arg(objectName()).arg(column));
    // Clicking the sorted column again reverses it; another column sorts in the direction it last
    // had.
    if (column == sortedColumn_)
        sortDirections_[column] = -sortDirections_[column];
    sortedColumn_ = column;
    updateSortIndicator();
    sort();
}

void ListBox::focusInEvent(QFocusEvent* event)
{
    const bool hadCurrent = currentIndex().isValid();
    QTreeView::focusInEvent(event);
    // Qt makes the first row current when the view gains focus without one, which draws it as if
    // chosen while nothing is selected. The arrow keys still start from the first row.
    if (!hadCurrent && !selectionModel()->hasSelection())
        selectionModel()->clearCurrentIndex();
}

// Mouse.

void ListBox::mousePressEvent(QMouseEvent* event)
{
    // The mouse hook gets coordinates in the list widget, the cell hook coordinates within the
    // clicked cell. Either may take the click, and clickTaken_ then swallows the matching release
    // too.
    const QPoint inViewport = event->position().toPoint();
    bool taken = false;
    if (mouseDownHook_) {
        const QPoint p = viewport()->mapTo(this, inViewport);
        guarded(hookName("MouseDown"), [&] { taken = mouseDownHook_(p.x(), p.y(), event->button()); });
    }
    const QModelIndex index = indexAt(inViewport);
    if (!taken && cellClickHook_ && index.isValid()) {
        const QRect r = visualRect(index);
        guarded(hookName("CellClick"), [&] {
            taken = cellClickHook_(index.row(), index.column(), inViewport.x() - r.left(),
                                   inViewport.y() - r.top());
        });
    }
    clickTaken_ = taken;
    if (taken) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void ListBox::keyPressEvent(QKeyEvent* event)
{
    // Keys typed into the in-place editor are the editor's.
    bool taken = false;
    if (keyDownHook_ && !isEditing())
        guarded(hookName("KeyDown"), [&] { taken = keyDownHook_(event->key(), event->text()); });
    if (taken) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && !isEditing() &&
        toggleCheckFromKeyboard()) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Space ticks or clears the current cell when it is a check box, else the selected row's first check
// box, as a click on it would: the lists are edited from the keyboard too.
bool ListBox::toggleCheckFromKeyboard()
{
    // Goes through setData, so a disabled check is refused and userToggled fires as for a click.
    // The current row must also be selected.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= rowCount() || !rowSelected(current.row()))
        return false;
    const int row = current.row();
    int column = -1;
    if (model_->effectiveType(row, current.column()) == CellType::CheckBox) {
        column = current.column();
    } else {
        for (int c = 0; c < columnCount() && column < 0; ++c)
            if (model_->effectiveType(row, c) == CellType::CheckBox)
                column = c;
    }
    if (column < 0)
        return false;
    const QModelIndex index = model_->index(row, column);
    return model_->setData(index, cellCheck(row, column) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

void ListBox::dropEvent(QDropEvent* event)
{
    // The upper half of a row drops before it, the lower half after it, empty space below the rows
    // at the end: at y 60 on row 3 centred at y 50, before is 4. The view's own drop handling is
    // skipped, so its auto-scroll and drag state are reset here.
    const std::optional<std::vector<int>> rows = model_->draggedRows(event->mimeData());
    if (!rows) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    int before = rowCount();
    if (index.isValid())
        before = at.y() < visualRect(index).center().y() ? index.row() : index.row() + 1;
    guarded(hookName("Drop"), [&] { moveRows(*rows, before); });
    // The model removes nothing after a move, so the drag's end takes no row away.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    stopAutoScroll();
    setState(QAbstractItemView::NoState);
    viewport()->update();
}

void ListBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of a click a hook took must not toggle the check box under it.
    if (std::exchange(clickTaken_, false)) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

}  // namespace qmk
