#pragma once

// The browsing side of the Auditing page: the matter change lists filled for the chosen client and
// matter, the client filter of the matters list, the search, and the restore of the change lists'
// selections after a reload. The handlers are winMain's (winMain::loadMatterChanges and the rest);
// this object keeps what they share between events.

#include "auditview/matterchangefill.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class winMain;

namespace qmk {
class ListBox;
}

namespace qmk::auditview {

class ChangeSearch;

// A title row of the matters list is one that names no client: the rows of matters carry their
// client in the tag of cell 0, whatever their names.
bool isMatterTitleRow(const ListBox& boxMatters, int row);
// The matters the matters list's row stands for; no row (-1) is every matter.
MatterChangeChoice::Matters mattersOfRow(const ListBox& boxMatters, int row);

class AuditBrowsing : public QObject {
    Q_OBJECT
public:
    explicit AuditBrowsing(winMain& window);

    // The four matter change lists, in the order they are filled.
    const std::array<ListBox*, 4>& changeLists() const { return lists_; }
    // From the start of a fill until its rows are all in and the search has been applied to them.
    bool filling() const { return filling_; }
    bool searching() const;
    // The choice on the page now: the matters list's selected row and the client pop-up's entry.
    MatterChangeChoice currentChoice() const;
    // Whether the lists show, or are being filled with, the choice on the page now from the records the
    // window holds now: filling them again would only start over.
    bool showsCurrent() const;

    void startFill();
    void rowsArrived(const QVariantHash& map);
    void taskEnded();
    void startSearch();
    void restoreSelections();
    // While true, a selection change of the matters list is the filter's own doing.
    bool filteringMatters = false;
    // The filler's work (winMain::thrLoadMat_Run); tests put a failing one in its place.
    std::function<void(Task&, const AuditSnapshotPtr&, const MatterChangeChoice&)> fillWork;

private:
    struct Pending {
        int list;
        MatterChangeRows rows;
        size_t next = 0;
    };
    void pump();
    void endFill();
    void afterFill();

    winMain& w_;
    std::array<ListBox*, 4> lists_;
    ChangeSearch* search_;
    QTimer pumpTimer_;
    std::deque<Pending> pending_;
    size_t rowsPerTurn_ = 2000;
    bool filling_ = false;
    bool taskDone_ = false;
    bool searchAfterFill_ = false;
    std::shared_ptr<const void> heapHold_;  // while filling: the heap is given back afterwards
    MatterChangeChoice fillChoice_;
    std::weak_ptr<const AuditSnapshot> fillSnapshot_;  // what the last fill read
    // What the lists showed when a reload began, and so what their saved positions belong to.
    std::optional<MatterChangeChoice> shownChoice_;
    std::optional<MatterChangeChoice> restoreChoice_;
};

// Connects the Auditing page's browsing handlers; called once from the window's constructor.
void bindAuditBrowsing(winMain& window);

}  // namespace qmk::auditview
