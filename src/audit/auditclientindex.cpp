#include "audit/auditclientindex.h"

#include "audit/auditsnapshot.h"

#include <limits>

namespace qmk {

namespace {

// The client number of a text that is no record.
constexpr quint32 kUnfiled = std::numeric_limits<quint32>::max();

// Numbers clients by their folded names, from the client numbers the records were added with: a
// name is folded once, and no record's bytes are looked at.
class ClientNumbers {
public:
    ClientNumbers(QHash<QString, quint32>& folded, std::vector<QString>& names) : folded_(folded), names_(names) {}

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
            if (found == folded_.constEnd()) {
                found = folded_.insert(name, static_cast<quint32>(names_.size()));
                names_.push_back(name);
            }
            number = *found;
        }
        return number;
    }

private:
    QHash<QString, quint32>& folded_;
    std::vector<QString>& names_;
    std::vector<quint32> byClient_;  // by the records' client number
};

}  // namespace

std::span<const quint32> AuditClientIndex::rowsOf(const QString& client) const
{
    const auto found = clients_.constFind(client.toCaseFolded());
    if (found == clients_.constEnd())
        return {};
    const quint32 c = *found;
    return std::span<const quint32>(rows_).subspan(starts_[c], starts_[c + 1] - starts_[c]);
}

void AuditClientIndex::fill(const std::vector<quint32>& clientOfRow, std::vector<QString> names)
{
    starts_.assign(names.size() + 1, 0);
    for (quint32 c : clientOfRow)
        if (c != kUnfiled)
            ++starts_[c + 1];
    for (size_t c = 1; c < starts_.size(); ++c)
        starts_[c] += starts_[c - 1];
    rows_.resize(starts_.back());
    std::vector<quint32> next(starts_.begin(), starts_.end() - 1);
    for (size_t row = 0; row < clientOfRow.size(); ++row)
        if (const quint32 c = clientOfRow[row]; c != kUnfiled)
            rows_[next[c]++] = static_cast<quint32>(row);
}

std::shared_ptr<const AuditClientIndex> AuditClientIndex::build(const AuditRecordList& list)
{
    auto index = std::make_shared<AuditClientIndex>();
    std::vector<QString> names;
    ClientNumbers numbers(index->clients_, names);
    std::vector<quint32> clientOfRow(static_cast<size_t>(list.size()), kUnfiled);
    for (qsizetype i = 0; i < list.size(); ++i)
        clientOfRow[static_cast<size_t>(i)] = numbers.of(list.clientNumber(i));
    index->fill(clientOfRow, std::move(names));
    return index;
}

void indexAuditClients(AuditSnapshot& snapshot, const AuditSnapshot& previous, AuditKind kind)
{
    if (kind == AuditKind::Client)
        return;  // the client changes are shown whole, never looked up by client
    const auto k = static_cast<size_t>(kind);
    const AuditRecordList& list = snapshot.list(kind);
    const AuditRecordList& before = previous.list(kind);
    const std::shared_ptr<const AuditClientIndex>& old = previous.clientIndexes[k];
    // The same records: the same index. Otherwise one is built afresh, which reads only the list's
    // entries and folds each client's name once.
    snapshot.clientIndexes[k] = old && list.sameRecordsAs(before) ? old : AuditClientIndex::build(list);
}

}  // namespace qmk
