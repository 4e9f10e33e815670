#include "auditview/matterchangefill.h"

#include "audit/task.h"

#include <QElapsedTimer>

namespace qmk {

const std::array<MatterChangeKind, 4> kMatterChangeKinds{{
    {AuditKind::Basic, "boxMatterBasicChangesAddRow", "lblFilterFirstMattersVisible"},
    {AuditKind::Slip, "boxMatterSlipChangesAddRow", "lblFilterFirstSlipsVisible"},
    {AuditKind::Invoice, "boxMatterInvoiceChangesAddRow", "lblFilterFirstInvoicesVisible"},
    {AuditKind::Payment, "boxMatterPaymentChangesAddRow", "lblFilterFirstPaymentsVisible"},
}};

namespace {

bool same(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A batch goes out at this many rows or after this long, whichever comes first, so that the lists
// grow steadily while a sparse choice is walked.
constexpr size_t kBatchRows = 1000;
constexpr qint64 kBatchNs = 15'000'000;

}  // namespace

bool MatterChangeChoice::sameAs(const MatterChangeChoice& other) const
{
    return matters == other.matters && everyClient == other.everyClient &&
           (matters != Matters::One || same(matter, other.matter)) && (everyClient || same(client, other.client));
}

bool matterChangeShown(const AuditFields& record, AuditKind kind, const MatterChangeChoice& choice)
{
    if (!choice.everyClient && !same(record.client, choice.client))
        return false;
    switch (choice.matters) {
    case MatterChangeChoice::Matters::ClientLevel:
        // Only payments are ever tied to a client and no matter.
        return kind == AuditKind::Payment && same(record.matter, kClientLevelMatter);
    case MatterChangeChoice::Matters::All:
        return !same(record.matter, kClientLevelMatter);
    case MatterChangeChoice::Matters::One:
        return same(record.matter, choice.matter);
    }
    return false;
}

ListRow matterChangeRow(const AuditFields& record, const QString& sortKey)
{
    ListRow row;
    row.cells.resize(2);
    row.cells[0].text = record.changeText;
    row.cells[0].tag = record.matter;
    row.cells[0].helpTag = record.changeText;
    row.cells[1].text = record.changedBy;
    row.cells[1].tag = sortKey;
    return row;
}

void fillMatterChanges(Task& task, const AuditSnapshot& snapshot, const MatterChangeChoice& choice)
{
    const bool everything = choice.everyClient && choice.matters == MatterChangeChoice::Matters::All;
    for (const MatterChangeKind& k : kMatterChangeKinds) {
        const AuditRecordList& records = snapshot.list(k.kind);
        const bool guarded = everything && records.size() >= kMatterChangeGuard;
        task.UpdateUI({{QString::fromLatin1(k.noticeKey), guarded}});
        if (guarded)
            continue;
        if (choice.matters == MatterChangeChoice::Matters::ClientLevel && k.kind != AuditKind::Payment)
            continue;  // nothing of this kind can be shown

        auto batch = std::make_shared<std::vector<ListRow>>();
        QElapsedTimer sinceBatch;
        sinceBatch.start();
        auto post = [&] {
            if (batch->empty())
                return;
            task.UpdateUI({{QString::fromLatin1(k.rowKey), QVariant::fromValue(batch)}});
            batch = std::make_shared<std::vector<ListRow>>();
            sinceBatch.restart();
        };
        // The records are in ascending time: walking down lists the newest first.
        for (qsizetype i = records.size() - 1; i >= 0; --i) {
            task.yield();
            const std::optional<AuditFields> record = splitAuditRecord(records.text(i));
            if (record && matterChangeShown(*record, k.kind, choice)) {
                if (batch->empty())
                    batch->reserve(kBatchRows);
                batch->push_back(matterChangeRow(*record, records.key(i)));
            }
            if (batch->size() >= kBatchRows || (!batch->empty() && sinceBatch.nsecsElapsed() > kBatchNs))
                post();
        }
        post();
    }
}

}  // namespace qmk
