/*
 * Runs the search as a sequence of steps driven by a zero-interval single-shot timer. start resets
 * everything to the Show phase, where each step puts back one list's hidden rows. The Match phase
 * then tests rows from the bottom of each list up in time slices and records the misses of each
 * list; the Hide phase hides one list's misses per step before emitting done. generation_ lets a
 * step see that a start or cancel happened inside a call it made. Removals, resets and sorts of
 * any list start the whole search over.
 */
#include "auditview/changesearch.h"

#include "auditview/listboxextensions.h"
#include "platform/error.h"
#include "platform/listbox.h"

namespace qmk::auditview {

ChangeSearch::ChangeSearch(std::vector<ListBox*> lists, QObject* parent)
    : QObject(parent), lists_(std::move(lists)), misses_(lists_.size())
{
    tick_.setSingleShot(true);
    tick_.setInterval(0);
    connect(&tick_, &QTimer::timeout, this, guard(QStringLiteral("ChangeSearch.step"), [this] { step(); }));
    for (ListBox* list : lists_) {
        QAbstractItemModel* model = list->listModel();
        auto changed = [this] { listChangedUnderSearch(); };
        // Rows inserted are not watched, so rows added during a fill do not restart the search.
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::modelReset, this, changed);
        connect(model, &QAbstractItemModel::layoutChanged, this,
                [this](const QList<QPersistentModelIndex>&, QAbstractItemModel::LayoutChangeHint hint) {
                    // Only a sort restarts the search; other layout changes leave it running.
                    if (hint == QAbstractItemModel::VerticalSortHint)
                        listChangedUnderSearch();
                });
    }
}

bool ChangeSearch::rowMatches(const ListBox& list, int row, const QString& text)
{
    const ListCell& change = list.cellData(row, 0);
    if (change.text.contains(text, Qt::CaseInsensitive))
        return true;
    if (list.cellData(row, 1).text.contains(text, Qt::CaseInsensitive))
        return true;
    return change.tag.toString().contains(text, Qt::CaseInsensitive);
}

void ChangeSearch::start(const QString& text)
{
    // Any step still in progress sees the new generation and stops.
    ++generation_;
    text_ = text;
    phase_ = Phase::Show;
    list_ = 0;
    for (auto& m : misses_)
        m.clear();
    tick_.start();
}

void ChangeSearch::cancel()
{
    ++generation_;
    phase_ = Phase::Idle;
    tick_.stop();
    for (auto& m : misses_)
        m.clear();
}

void ChangeSearch::listChangedUnderSearch()
{
    // The rows tested so far may stand elsewhere now: test them all again.
    if (running())
        start(text_);
}

void ChangeSearch::step()
{
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::Show:
    {
        // One list per step: putting back tens of thousands of rows is one model operation. A list
        // the user sorted meanwhile is sorted again, which starts the search afresh.
        const unsigned generation = generation_;
        ListBoxExtensions::ShowAllHiddenRows(*lists_[list_]);
        // Showing the rows may sort the list, which restarts the search through
        // listChangedUnderSearch. This step then leaves, because its state now belongs to the new
        // search.
        if (generation != generation_)
            return;
    }
        if (++list_ < lists_.size())
            break;
        // Empty text only shows rows again: done comes straight after the Show phase, with no
        // Match or Hide.
        if (text_.isEmpty()) {
            phase_ = Phase::Idle;
            emit done();
            return;
        }
        phase_ = Phase::Match;
        list_ = 0;
        // Testing runs from the last row down, so each list's misses are recorded in descending
        // order.
        row_ = lists_[0]->rowCount() - 1;
        break;
    case Phase::Match: {
        QElapsedTimer slice;
        slice.start();
        int tested = 0;
        while (list_ < lists_.size()) {
            const ListBox& list = *lists_[list_];
            std::vector<int>& misses = misses_[list_];
            for (; row_ >= 0; --row_) {
                if (!rowMatches(list, row_, text_))
                    misses.push_back(row_);
                // The clock is read only after every 64th test, for example at 64 and 128.
                if ((++tested & 63) == 0 && slice.nsecsElapsed() > kSliceNs) {
                    // The return skips the loop's own decrement, so the row just tested is not
                    // tested again on resume.
                    --row_;
                    tick_.start();
                    return;
                }
            }
            if (++list_ < lists_.size())
                row_ = lists_[list_]->rowCount() - 1;
        }
        phase_ = Phase::Hide;
        list_ = 0;
        break;
    }
    case Phase::Hide:
        // Rows added at the end since they were tested stay as they are: only the tested rows are
        // hidden, and they have kept their numbers.
        ListBoxExtensions::HideRows(*lists_[list_], std::move(misses_[list_]));
        // Cleared after the move so that the next search starts from empty vectors.
        misses_[list_].clear();
        if (++list_ < lists_.size())
            break;
        phase_ = Phase::Idle;
        emit done();
        return;
    }
    tick_.start();
}

}  // namespace qmk::auditview
