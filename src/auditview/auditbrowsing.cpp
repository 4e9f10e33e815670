/*
 * Fills the four matter change lists for the matter and client chosen on the page, and re-applies
 * the search and saved selections once the rows are in. startFill stops any earlier fill, empties
 * the lists and starts the thrLoadMat task with the window's snapshot and the current choice.
 * rowsArrived queues each arrived batch, and pump moves queued rows into the lists in budgeted
 * turns of a zero-interval single-shot timer. Once the task has ended and the queue is empty,
 * endFill runs the search text over the new rows; afterFill then arms the selection-restore timer
 * only if a reload's saved positions still belong to the choice. The winMain handlers at the end
 * only forward here, and bindAuditBrowsing connects them.
 */
#include "auditview/auditbrowsing.h"

#include "audit/task.h"
#include "auditview/changesearch.h"
#include "auditview/listboxextensions.h"
#include "mainwindow/winmain.h"
#include "platform/error.h"
#include "platform/listbox.h"
#include "platform/popupmenu.h"
#include "platform/progresswheel.h"
#include "platform/releaser.h"
#include "platform/text.h"
#include "platform/timer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace qmk::auditview {

namespace {

// Kept as boxMattersText when the matters list has no selected row.
const QString kAllMattersRow = QStringLiteral("-ALL MATTERS-");
// A title row with this text stands for client-level changes; every other title row stands for all
// matters.
const QString kClientLevelRow = QStringLiteral("-CLIENT LEVEL-");

// How long one turn of the event loop may spend putting arrived rows into the lists.
constexpr qint64 kPumpBudgetNs = 6'000'000;
// Upper bound on pump's row quota, however fast a turn ran; the lower bound of 250 is in pump.
constexpr double kMostRowsPerTurn = 8000;

// The pop-up's separator is told by what it is; a client may be named "-".
bool isSeparator(const PopupMenu& pop, int row)
{
    return pop.itemData(row, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

// Marks the matters list's selection changes as the program's own while it lives.
class MattersFiltering {
public:
    // Keeps the earlier value so that nested guards work: an inner guard ending puts back the
    // outer guard's true rather than false.
    explicit MattersFiltering(AuditBrowsing& b) : b_(b), was_(b.filteringMatters) { b_.filteringMatters = true; }
    ~MattersFiltering() { b_.filteringMatters = was_; }
    MattersFiltering(const MattersFiltering&) = delete;
    MattersFiltering& operator=(const MattersFiltering&) = delete;

private:
    AuditBrowsing& b_;
    bool was_;
};

}  // namespace

bool isMatterTitleRow(const ListBox& boxMatters, int row)
{
    return !boxMatters.cellTag(row, 0).isValid();
}

MatterChangeChoice::Matters mattersOfRow(const ListBox& boxMatters, int row)
{
    if (row < 0)
        return MatterChangeChoice::Matters::All;
    if (!isMatterTitleRow(boxMatters, row))
        return MatterChangeChoice::Matters::One;
    // Decided by text: the title row reading kClientLevelRow is ClientLevel, and any other title
    // row counts as All.
    return textEquals(boxMatters.cell(row, 0), kClientLevelRow) ? MatterChangeChoice::Matters::ClientLevel
                                                                 : MatterChangeChoice::Matters::All;
}

AuditBrowsing::AuditBrowsing(winMain& window)
    : QObject(&window),
      w_(window),
      lists_{window.boxMatterBasicChanges, window.boxMatterSlipChanges, window.boxMatterInvoiceChanges,
             window.boxMatterPaymentChanges}
{
    setObjectName(QStringLiteral("auditBrowsing"));
    // Read when startFill builds the task's Run handler, so a replacement set before a fill is the
    // one that fill runs.
    fillWork = &winMain::thrLoadMat_Run;
    // The search works over the same four lists in the same order as the fill.
    search_ = new ChangeSearch({lists_.begin(), lists_.end()}, this);
    connect(search_, &ChangeSearch::done, this, guard(QStringLiteral("winMain.filterSearch"), [this] {
                // Only a search started by endFill sets the flag, so a search started by the
                // user's typing never ends a fill.
                if (std::exchange(searchAfterFill_, false))
                    afterFill();
            }));
    // Single-shot with no interval: pump runs on the next turn of the event loop and starts the
    // timer again itself while rows remain.
    pumpTimer_.setSingleShot(true);
    pumpTimer_.setInterval(0);
    connect(&pumpTimer_, &QTimer::timeout, this,
            guard(QStringLiteral("winMain.thrLoadMat_UpdateUI"), [this] { pump(); }));
}

bool AuditBrowsing::searching() const
{
    return search_->running();
}

MatterChangeChoice AuditBrowsing::currentChoice() const
{
    MatterChangeChoice choice;
    // With no selected row this is -1, which mattersOfRow treats as every matter.
    const int row = w_.boxMatters->listIndex();
    choice.matters = mattersOfRow(*w_.boxMatters, row);
    if (choice.matters == MatterChangeChoice::Matters::One)
        choice.matter = w_.boxMatters->cell(row, 0);
    // "Every client" is the pop-up's first entry, whatever a client is called.
    const int entry = w_.popClient->listIndex();
    // With entry 0, no entry or a separator, the choice keeps its defaults for the client.
    if (entry > 0 && !isSeparator(*w_.popClient, entry)) {
        choice.everyClient = false;
        // The pop-up's text doubles each ampersand, so "A && B" becomes the client "A & B".
        choice.client = w_.popClient->rowText(entry).replace(QStringLiteral("&&"), QStringLiteral("&"));
    }
    return choice;
}

bool AuditBrowsing::showsCurrent() const
{
    // Compared by pointer: a new snapshot counts as different even with the same records. If the
    // snapshot the last fill read is gone, lock gives null and the result is false.
    const AuditSnapshotPtr filled = fillSnapshot_.lock();
    return filled && filled == w_.auditSnapshot && fillChoice_.sameAs(currentChoice());
}

void AuditBrowsing::startFill()
{
    // Nothing of the last fill may land in the new one: its rows, its search, its restore.
    w_.tmrListboxSelection->setMode(Timer::Mode::Off);
    search_->cancel();
    searchAfterFill_ = false;
    pumpTimer_.stop();
    // Batches not yet moved into the lists are dropped from the queue and handed to release.
    if (!pending_.empty())
        release(std::exchange(pending_, {}));
    // Reset here so that taskEnded, which ignores repeated calls, can end this new fill.
    taskDone_ = false;
    w_.thrLoadMat->stop();
    for (ListBox* list : lists_)
        list->deleteAllRows();

    fillChoice_ = currentChoice();
    const int row = w_.boxMatters->listIndex();
    // Recorded as text, with kAllMattersRow standing for no selected row.
    w_.boxMattersText = row < 0 ? kAllMattersRow : w_.boxMatters->cell(row, 0);
    w_.popClientText = w_.popClient->text();
    // Set only by the first fill of a reload. That fill records what the lists showed before it,
    // or its own choice if nothing was shown yet; later fills of the same reload keep this value.
    if (w_.reloaded && !restoreChoice_)
        restoreChoice_ = shownChoice_.value_or(fillChoice_);
    shownChoice_ = fillChoice_;

    w_.whlMatterChange->setEnabled(true);
    w_.whlMatterChange->setVisible(true);
    filling_ = true;
    // Held until afterFill, or dropped at once if the task fails to start.
    heapHold_ = holdHeapReturn();
    fillSnapshot_ = w_.auditSnapshot;
    // The lambda captures its own copies of the work, the snapshot pointer and the choice, so
    // later changes to the window or the page do not reach a fill already running.
    w_.thrLoadMat->handlers.Run = [work = fillWork, snapshot = w_.auditSnapshot, choice = fillChoice_](Task& task) {
        work(task, snapshot, choice);
    };
    try {
        w_.thrLoadMat->start();
    } catch (...) {
        filling_ = false;
        fillSnapshot_.reset();
        heapHold_.reset();
        w_.whlMatterChange->setVisible(false);
        throw;
    }
}

void AuditBrowsing::rowsArrived(const QVariantHash& map)
{
    // The position k of a kind is also the index of its list in lists_ and in pump's take array.
    for (size_t k = 0; k < kMatterChangeKinds.size(); ++k) {
        const auto found = map.constFind(QLatin1String(kMatterChangeKinds[k].rowKey));
        if (found == map.cend())
            continue;
        MatterChangeRows rows = found->value<MatterChangeRows>();
        // Null or empty batches are never queued.
        if (!rows || rows->empty())
            continue;
        pending_.push_back({static_cast<int>(k), std::move(rows)});
        // One start is enough: a pump already scheduled takes every batch queued meanwhile.
        if (!pumpTimer_.isActive())
            pumpTimer_.start();
    }
    const std::array<QLabel*, 4> notices{w_.lblFilterFirstMatters, w_.lblFilterFirstSlips,
                                         w_.lblFilterFirstInvoices, w_.lblFilterFirstPayments};
    for (size_t k = 0; k < kMatterChangeKinds.size(); ++k) {
        const auto found = map.constFind(QLatin1String(kMatterChangeKinds[k].noticeKey));
        if (found != map.cend())
            notices[k]->setVisible(found->toBool());
    }
}

void AuditBrowsing::pump()
{
    // The rows of many batches go into each list at once, as many as fit the turn's budget by the
    // pace of the last full turn: the list lays itself out once per turn, not once per batch.
    QElapsedTimer clock;
    clock.start();
    std::array<std::vector<std::unique_ptr<ListRow>>, 4> take;
    // Example: a quota of 2000 rows moved in 3 ms gives 2000 × 6 ms / 3 ms = 4000, within the
    // clamp of 250 to min(8000, 4000). If the same turn took 12 ms, the quota would drop to 1000.
    const size_t quota = rowsPerTurn_;
    size_t moved = 0;
    while (moved < quota && !pending_.empty()) {
        Pending& p = pending_.front();
        std::vector<std::unique_ptr<ListRow>>& from = *p.rows;
        std::vector<std::unique_ptr<ListRow>>& into = take[static_cast<size_t>(p.list)];
        const size_t n = std::min(from.size() - p.next, quota - moved);
        // The first batch for a list in this turn, when it fits whole, is moved as a vector
        // without moving its rows one by one.
        if (into.empty() && p.next == 0 && n == from.size()) {
            into = std::move(from);
        } else {
            into.reserve(into.size() + n);
            std::move(from.begin() + static_cast<std::ptrdiff_t>(p.next),
                      from.begin() + static_cast<std::ptrdiff_t>(p.next + n), std::back_inserter(into));
        }
        p.next += n;
        moved += n;
        // A batch taken only in part stays at the front, and next marks where the following turn
        // resumes.
        if (p.next >= from.size() || from.empty())
            pending_.pop_front();
    }
    // One addRows per list per turn, however many batches fed it.
    for (size_t k = 0; k < take.size(); ++k)
        if (!take[k].empty())
            lists_[k]->addRows(std::move(take[k]));
    // The pace is learned only from a turn that used its full quota; a short turn tells nothing
    // about speed. Growth is limited to doubling per turn.
    if (moved == quota) {
        const qint64 ns = std::max<qint64>(clock.nsecsElapsed(), 1);
        const double paced = static_cast<double>(quota) * static_cast<double>(kPumpBudgetNs) / static_cast<double>(ns);
        rowsPerTurn_ = static_cast<size_t>(std::clamp(paced, 250.0, std::min(kMostRowsPerTurn, static_cast<double>(quota) * 2.0)));
    }
    // The fill ends here only if the task has already ended; otherwise taskEnded ends it.
    if (!pending_.empty())
        pumpTimer_.start();
    else if (taskDone_)
        endFill();
}

void AuditBrowsing::taskEnded()
{
    // Ignores a second call, and a task ending after its fill has already been replaced or
    // finished.
    if (!filling_ || taskDone_)
        return;
    taskDone_ = true;
    // While rows are still queued, pump ends the fill once it has moved the last of them.
    if (pending_.empty())
        endFill();
}

void AuditBrowsing::endFill()
{
    w_.whlMatterChange->setVisible(false);
    // Every fill brings rows the search has not seen.
    const QString text = w_.fldSearch->text();
    // With empty search text no search runs, and the fill ends at once.
    if (!text.isEmpty()) {
        searchAfterFill_ = true;
        search_->start(text);
        // afterFill waits for the search's done signal, which the constructor connects to the flag
        // set here.
        return;
    }
    afterFill();
}

void AuditBrowsing::afterFill()
{
    filling_ = false;
    heapHold_.reset();
    w_.alreadySorted = true;  // the rows came newest first, the order the lists open with
    // Positions saved before a reload belong to the choice shown then; another choice drops them.
    if (w_.reloaded) {
        // Arms the timer so that restoreSelections runs. With a different choice, the saved
        // positions are dropped and the reload is treated as over.
        if (!restoreChoice_ || restoreChoice_->sameAs(fillChoice_)) {
            w_.tmrListboxSelection->setMode(Timer::Mode::Single);
        } else {
            w_.reloaded = false;
            restoreChoice_.reset();
        }
    }
}

void AuditBrowsing::startSearch()
{
    search_->start(w_.fldSearch->text());
}

void AuditBrowsing::restoreSelections()
{
    if (!w_.reloaded)
        return;
    // Tried again by the timer while rows are still coming in or being hidden.
    if (filling_ || searching()) {
        w_.tmrListboxSelection->setMode(Timer::Mode::Single);  // once the rows stand still
        return;
    }
    const std::array<std::pair<qint32, qint64>, 4> saved{{{w_.selBasic, w_.scrollBasic},
                                                          {w_.selSlips, w_.scrollSlips},
                                                          {w_.selInvoices, w_.scrollInvoices},
                                                          {w_.selPayments, w_.scrollPayments}}};
    for (size_t k = 0; k < lists_.size(); ++k) {
        ListBox& list = *lists_[k];
        const auto [selected, scroll] = saved[k];
        // A saved index beyond the rows leaves the selection as it is. A negative one clears the
        // selection.
        if (selected < list.rowCount())
            list.setListIndex(selected < 0 ? -1 : selected);
        // Clamped into int range: a negative saved value gives 0, and an oversized one gives
        // INT_MAX.
        list.setScrollPosition(static_cast<int>(std::clamp<qint64>(scroll, 0, INT_MAX)));
    }
    // Cleared so that the restore runs once per reload.
    w_.reloaded = false;
    restoreChoice_.reset();
    // Repainted in place: hiding a list to repaint it would take the keyboard focus from it.
    for (ListBox* list : lists_)
        list->viewport()->update();
}

void bindAuditBrowsing(winMain& window)
{
    winMain* w = &window;
    // Parented to the window through QObject, so the window owns it.
    w->auditBrowsing = new AuditBrowsing(window);
    // The index the signal carries is ignored; popClient_Change reads the entry itself.
    QObject::connect(w->popClient, &QComboBox::currentIndexChanged, w,
                     guard(QStringLiteral("winMain.popClient_Change"), [w](int) { w->popClient_Change(); }));
    QObject::connect(w->boxMatters, &ListBox::change, w,
                     guard(QStringLiteral("winMain.boxMatters_Change"), [w] { w->boxMatters_Change(); }));
    QObject::connect(w->fldSearch, &QLineEdit::textChanged, w,
                     guard(QStringLiteral("winMain.fldSearch_TextChange"), [w] { w->fldSearch_TextChange(); }));
    QObject::connect(w->tmrSearch, &Timer::action, w,
                     guard(QStringLiteral("winMain.tmrSearch_Action"), [w] { w->tmrSearch_Action(); }));
    QObject::connect(w->tmrListboxSelection, &Timer::action, w,
                     guard(QStringLiteral("winMain.tmrListboxSelection_Action"),
                           [w] { w->tmrListboxSelection_Action(); }));
    // Each update's map carries the row batches and notice flags for rowsArrived.
    w->thrLoadMat->handlers.UpdateUI = [w](Task&, const QVariantHash& map) { w->thrLoadMat_UpdateUI(map); };
    w->thrLoadMat->handlers.Finished = [w](Task&) { w->thrLoadMat_Finished(); };
    // A failed fill ends as a finished one does; its error then goes to the error dialog.
    w->thrLoadMat->handlers.Failed = [w](Task&, const ErrorReport&) { w->thrLoadMat_Finished(); };
}

}  // namespace qmk::auditview

// ---- winMain's handlers ----------------------------------------------------------------------

void winMain::loadMatterChanges()
{
    auditBrowsing->startFill();
}

void winMain::thrLoadMat_Run(qmk::Task& task, const qmk::AuditSnapshotPtr& snapshot,
                             const qmk::auditview::MatterChangeChoice& choice)
{
    // Runs as the task's work, with the snapshot and choice captured when the fill started.
    qmk::auditview::fillMatterChanges(task, snapshot, choice);
}

void winMain::thrLoadMat_UpdateUI(const QVariantHash& map)
{
    auditBrowsing->rowsArrived(map);
}

void winMain::thrLoadMat_Finished()
{
    auditBrowsing->taskEnded();
}

void winMain::popClient_Change()
{
    if (!userChanged)
        return;
    // A pop-up emptied for refilling, or its separator, chooses nothing.
    const int entry = popClient->listIndex();
    if (entry < 0 || qmk::auditview::isSeparator(*popClient, entry))
        return;
    filterClients();
}

void winMain::filterClients()
{
    // Taken before filtering, because filtering can change the selection.
    const qmk::auditview::MatterChangeChoice choice = auditBrowsing->currentChoice();
    {
        // Hiding the selected matter empties the selection: the one fill below answers for it.
        qmk::auditview::MattersFiltering filtering(*auditBrowsing);
        // Every row is shown first, so the filter always starts from the full matters list.
        qmk::ListBoxExtensions::ShowAllHiddenRows(*boxMatters);
        if (!choice.everyClient) {
            std::vector<int> others;
            // Collected from the last row up. Title rows are never hidden; a matter row is hidden
            // when the client in its cell 0 tag is not the chosen one.
            for (int row = boxMatters->rowCount() - 1; row >= 0; --row)
                if (!qmk::auditview::isMatterTitleRow(*boxMatters, row) &&
                    !qmk::textEquals(boxMatters->cellTag(row, 0).toString(), choice.client))
                    others.push_back(row);
            qmk::ListBoxExtensions::HideRows(*boxMatters, std::move(others));
        }
        // When hiding took the selected matter away, the first row is selected instead, still
        // under the guard, so that boxMatters_Change starts no fill of its own.
        if (boxMatters->rowCount() > 0 && boxMatters->listIndex() < 0) {
            boxMatters->setListIndex(0);
            selMatter = 0;
        }
    }
    boxMatters->viewport()->update();
    // One fill answers both the client filter and any selection it changed.
    loadMatterChanges();
}

void winMain::boxMatters_Change()
{
    // Changes the filter makes are ignored, as are changes on an empty list.
    if (auditBrowsing->filteringMatters || boxMatters->rowCount() == 0)
        return;
    if (boxMatters->listIndex() < 0) {
        // The guard makes any change event raised by selecting row 0 be ignored by this handler.
        qmk::auditview::MattersFiltering selecting(*auditBrowsing);
        boxMatters->setListIndex(0);
    }
    selMatter = boxMatters->listIndex();
    loadMatterChanges();
}

void winMain::fldSearch_TextChange()
{
    // Every change starts the count again: the search runs once the typing pauses.
    tmrSearch->setMode(qmk::Timer::Mode::Single);
}

void winMain::tmrSearch_Action()
{
    filterSearch();
}

void winMain::filterSearch()
{
    auditBrowsing->startSearch();
}

void winMain::tmrListboxSelection_Action()
{
    auditBrowsing->restoreSelections();
}
