#pragma once

// What fills the four matter change lists: the choice a fill is made for, which audit records it
// shows, and the row each one becomes. The work runs on the filler task's thread with everything it
// reads taken by value when it starts: the snapshot of the record lists and the choice.

#include "audit/auditsnapshot.h"
#include "platform/listbox.h"

#include <QMetaType>
#include <QString>
#include <QVariantHash>

#include <array>
#include <memory>
#include <vector>

namespace qmk {
class Task;
}

namespace qmk::auditview {

// The client and the matter the change lists show.
struct MatterChangeChoice {
    enum class Matters { All, ClientLevel, One };
    Matters matters = Matters::All;
    QString matter;            // the matter's name, for One
    bool everyClient = true;
    QString client;            // as recorded (a single "&"), unless everyClient

    // The same lists, letter case ignored.
    bool sameAs(const MatterChangeChoice& other) const;
};

// The record lists that fill the change lists, in the order they are filled, and the keys of their
// updates: rows in batches under the row key, and the notice over a list left empty by the guard.
struct MatterChangeKind {
    AuditKind kind;
    const char* rowKey;
    const char* noticeKey;
};
extern const std::array<MatterChangeKind, 4> kMatterChangeKinds;

// Every matter of every client is not listed for a kind holding this many records or more.
inline constexpr qsizetype kMatterChangeGuard = 100000;

// Rows travel from the work to the lists in batches, never as joined text, each row made whole on
// the work's side so that the window only puts it in.
using MatterChangeRows = std::shared_ptr<std::vector<std::unique_ptr<ListRow>>>;

// A matter change row: the change (its help tag the change again, its tag the matter) and the user
// (its tag the sort key).
ListRow matterChangeRow(AuditFields record, QString sortKey);

// The filler's work: for each kind, the notice, then the rows newest first in batches. The rows are
// built on helper threads, several stretches of records at once, and posted in order.
void fillMatterChanges(Task& task, const AuditSnapshotPtr& snapshot, const MatterChangeChoice& choice);

}  // namespace qmk::auditview

Q_DECLARE_METATYPE(qmk::auditview::MatterChangeRows)
