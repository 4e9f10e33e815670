#include "audit/auditrecord.h"

#include <array>

namespace qmk {

std::optional<AuditFields> splitAuditRecord(QStringView record) {
    std::array<QStringView, 5> fields;
    qsizetype from = 0;
    for (int i = 0; i < 5; ++i) {
        const qsizetype at = record.indexOf(kAuditFieldSeparator, from);
        if (i < 4 && at < 0) return std::nullopt;
        const qsizetype end = at < 0 ? record.size() : at;
        fields[i] = record.mid(from, end - from);
        from = end + kAuditFieldSeparator.size();
    }
    return AuditFields{fields[0].toString(), fields[1].toString(), fields[2].toString(),
                       fields[3].toString(), fields[4].toString()};
}

AuditKind auditKindOf(QStringView kind) {
    static const std::array<QString, kAuditKindCount> names{
        QStringLiteral("System Client"), QStringLiteral("Matter Basic"), QStringLiteral("Matter Slip"),
        QStringLiteral("Matter Invoice"), QStringLiteral("Payment")};
    for (int i = 0; i < kAuditKindCount; ++i) {
        if (kind.compare(names[static_cast<size_t>(i)], Qt::CaseInsensitive) == 0) return static_cast<AuditKind>(i);
    }
    return AuditKind::Other;
}

}  // namespace qmk
