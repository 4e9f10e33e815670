#pragma once

// Where each client's records stand in one kind's record list, so that the changes of one client are
// found without a look at every record: for each client, letter case ignored as the change lists
// compare clients, the rows of its records in ascending order. Built with the snapshot on the
// reader's thread, then only read.

#include "audit/auditrecord.h"

#include <QHash>
#include <QString>

#include <memory>
#include <span>
#include <vector>

namespace qmk {

class AuditRecordList;
struct AuditSnapshot;

class AuditClientIndex {
public:
    // The rows of the records whose client is `client`, letter case ignored; ascending.
    std::span<const quint32> rowsOf(const QString& client) const;
    int clientCount() const { return static_cast<int>(clients_.size()); }

    static std::shared_ptr<const AuditClientIndex> build(const AuditRecordList& list);
    // The index of `list`, which holds the records `old` indexes with others merged in at the rows
    // `added` (ascending), as AuditRecordList::mergeCanonical() tells them.
    static std::shared_ptr<const AuditClientIndex> grown(const AuditClientIndex& old, const AuditRecordList& list,
                                                         std::span<const qsizetype> added);

private:
    // Files rows by the client number of each, a number of clients_.
    void fill(const std::vector<quint32>& clientOfRow);

    QHash<QString, quint32> clients_;  // the folded name and its number
    std::vector<quint32> starts_;      // client c's rows are rows_[starts_[c]] to before rows_[starts_[c + 1]]
    std::vector<quint32> rows_;
};

// Gives the list of `kind` in `snapshot` its index by client: the previous snapshot's index where the
// list holds the same records, that index grown where the list is the previous one with records merged
// in at the rows `added` gives, else one built afresh. The client changes, shown whole, get none.
void indexAuditClients(AuditSnapshot& snapshot, const AuditSnapshot& previous, AuditKind kind,
                       const std::vector<qsizetype>* added = nullptr);

}  // namespace qmk
