#include "audit/auditclientindex.h"

#include "audit/auditsnapshot.h"

#include <algorithm>
#include <limits>

namespace qmk {

namespace {

// The client number of a text that is no record.
constexpr quint32 kUnfiled = std::numeric_limits<quint32>::max();

// Numbers clients by their folded names, from the client numbers the records were added with: a
// name is folded once, and no record's bytes are looked at. A name met for the first time takes the
// next number.
class ClientNumbers {
public:
    explicit ClientNumbers(QHash<QString, quint32>& folded) : folded_(folded) {}

    quint32 of(quint32 client)
    {
        if (client == kAuditNoClientField)
            return kUnfiled;
        if (client >= byClient_.size())
            byClient_.resize(size_t(client) + 1, kUnfiled);
        quint32& number = byClient_[client];
        if (number == kUnfiled) {
            // Folded as the change lists compare clients: each character on its own, letter case ignored.
            const QString name = QString::fromUtf8(auditClientName(client)).toCaseFolded();
            auto found = folded_.constFind(name);
            if (found == folded_.constEnd())
                found = folded_.insert(name, static_cast<quint32>(folded_.size()));
            number = *found;
        }
        return number;
    }

private:
    QHash<QString, quint32>& folded_;
    std::vector<quint32> byClient_;  // by the records' client number
};

// Files rows by client, ascending within each: the i-th row, rowOf(i), under client clientOf[i] (none
// for kUnfiled). Client c's rows end up in rows[starts[c]] to before rows[starts[c + 1]].
template <typename RowOf>
void fileByClient(const std::vector<quint32>& clientOf, size_t clients, const RowOf& rowOf,
                  std::vector<quint32>& starts, std::vector<quint32>& rows)
{
    starts.assign(clients + 1, 0);
    for (quint32 c : clientOf)
        if (c != kUnfiled)
            ++starts[c + 1];
    for (size_t c = 1; c < starts.size(); ++c)
        starts[c] += starts[c - 1];
    rows.resize(starts.back());
    std::vector<quint32> next(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < clientOf.size(); ++i)
        if (const quint32 c = clientOf[i]; c != kUnfiled)
            rows[next[c]++] = rowOf(i);
}

}  // namespace

std::span<const quint32> AuditClientIndex::rowsOf(const QString& client) const
{
    const auto found = clients_.constFind(client.toCaseFolded());
    if (found == clients_.constEnd())
        return {};
    const quint32 c = *found;
    return std::span<const quint32>(rows_).subspan(starts_[c], starts_[c + 1] - starts_[c]);
}

void AuditClientIndex::fill(const std::vector<quint32>& clientOfRow)
{
    fileByClient(clientOfRow, static_cast<size_t>(clients_.size()), [](size_t i) { return static_cast<quint32>(i); },
                 starts_, rows_);
}

std::shared_ptr<const AuditClientIndex> AuditClientIndex::build(const AuditRecordList& list)
{
    auto index = std::make_shared<AuditClientIndex>();
    ClientNumbers numbers(index->clients_);
    std::vector<quint32> clientOfRow(static_cast<size_t>(list.size()), kUnfiled);
    for (qsizetype i = 0; i < list.size(); ++i)
        clientOfRow[static_cast<size_t>(i)] = numbers.of(list.clientNumber(i));
    index->fill(clientOfRow);
    return index;
}

std::shared_ptr<const AuditClientIndex> AuditClientIndex::grown(const AuditClientIndex& old,
                                                                const AuditRecordList& list,
                                                                std::span<const qsizetype> added)
{
    auto index = std::make_shared<AuditClientIndex>();
    index->clients_ = old.clients_;  // shared until a client comes that the old records did not have
    ClientNumbers numbers(index->clients_);
    const size_t oldClients = old.starts_.empty() ? 0 : old.starts_.size() - 1;
    std::vector<quint32> clientOfAdded(added.size());
    for (size_t j = 0; j < added.size(); ++j)
        clientOfAdded[j] = numbers.of(list.clientNumber(added[j]));
    const auto clients = static_cast<size_t>(index->clients_.size());

    // The added rows of each client, ascending.
    std::vector<quint32> addedStarts, addedRows;
    fileByClient(clientOfAdded, clients, [&added](size_t j) { return static_cast<quint32>(added[j]); }, addedStarts,
                 addedRows);

    index->starts_.assign(clients + 1, 0);
    for (size_t c = 0; c < clients; ++c) {
        const quint32 before = c < oldClients ? old.starts_[c + 1] - old.starts_[c] : 0;
        index->starts_[c + 1] = index->starts_[c] + before + (addedStarts[c + 1] - addedStarts[c]);
    }
    index->rows_.resize(index->starts_.back());

    // An old row r moves down by the number of added records that stand before it: the j-th added
    // record (ascending) stands before the old rows from added[j] - j on.
    std::vector<qsizetype> movesFrom(added.size());
    for (size_t j = 0; j < added.size(); ++j)
        movesFrom[j] = added[j] - static_cast<qsizetype>(j);
    for (size_t c = 0; c < clients; ++c) {
        quint32* out = index->rows_.data() + index->starts_[c];
        const quint32* a = addedRows.data() + addedStarts[c];
        const quint32* const aEnd = addedRows.data() + addedStarts[c + 1];
        if (c < oldClients) {
            const quint32* o = old.rows_.data() + old.starts_[c];
            const quint32* const oEnd = old.rows_.data() + old.starts_[c + 1];
            if (o != oEnd) {
                auto moved = std::upper_bound(movesFrom.begin(), movesFrom.end(), qsizetype(*o));
                for (; o != oEnd; ++o) {
                    while (moved != movesFrom.end() && *moved <= qsizetype(*o))
                        ++moved;
                    const auto row = static_cast<quint32>(qsizetype(*o) + (moved - movesFrom.begin()));
                    while (a != aEnd && *a < row)
                        *out++ = *a++;
                    *out++ = row;
                }
            }
        }
        out = std::copy(a, aEnd, out);
    }
    return index;
}

void indexAuditClients(AuditSnapshot& snapshot, const AuditSnapshot& previous, AuditKind kind,
                       const std::vector<qsizetype>* added)
{
    if (kind == AuditKind::Client)
        return;  // the client changes are shown whole, never looked up by client
    const auto k = static_cast<size_t>(kind);
    const AuditRecordList& list = snapshot.list(kind);
    const AuditRecordList& before = previous.list(kind);
    const std::shared_ptr<const AuditClientIndex>& old = previous.clientIndexes[k];
    // The same records: the same index. The old records with a few merged in: the old index with
    // its rows moved down and the new ones filed, which reads no record but the new. Otherwise one is
    // built afresh, which reads only the list's entries and folds each client's name once.
    if (old && added && list.size() == before.size() + static_cast<qsizetype>(added->size()))
        snapshot.clientIndexes[k] = AuditClientIndex::grown(*old, list, *added);
    else
        snapshot.clientIndexes[k] = old && list.sameRecordsAs(before) ? old : AuditClientIndex::build(list);
}

}  // namespace qmk
