/*
 * Splits an audit record's text into its five leading fields at "{==}" and names the record list
 * its kind field is filed into. It does this in two forms: one for QString text, and one for UTF-8
 * bytes that hands back views instead of copies. The UTF-8 kind check compares plain ASCII bytes
 * itself and passes any text with a byte of 0x80 or more to the QString comparison.
 */
#include "audit/auditrecord.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qmk {

std::optional<AuditFields> splitAuditRecord(QStringView record) {
    std::array<QStringView, 5> fields;
    qsizetype from = 0;
    // A record with exactly four separators ends its fifth field at the record's end. With more
    // separators, everything after the fifth field is left out, so "a{==}b{==}c{==}d{==}e{==}f"
    // gives "e" as the kind.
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

qsizetype auditSeparatorIndex(QByteArrayView record, qsizetype from) {
    // memchr itself: the view's search adds a call and checks of its own for every field of every record.
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    // memchr jumps to each '{'. When fewer than four bytes remain, no separator can fit. A '{'
    // that isn't followed by "==}" is stepped past, so in "{{==}" the match is found at 1.
    for (const char* p = begin + std::max<qsizetype>(from, 0); end - p >= 4; ++p) {
        p = static_cast<const char*>(std::memchr(p, '{', static_cast<size_t>(end - p)));
        if (!p || end - p < 4) return -1;
        if (p[1] == '=' && p[2] == '=' && p[3] == '}') return p - begin;
    }
    return -1;
}

std::optional<AuditFieldViews> splitAuditRecordUtf8(QByteArrayView record) {
    // The byte length of "{==}".
    constexpr qsizetype separator = 4;
    AuditFieldViews fields;
    qsizetype from = 0;
    for (int i = 0; i < 5; ++i) {
        const qsizetype at = auditSeparatorIndex(record, from);
        if (i < 4 && at < 0) return std::nullopt;
        const qsizetype end = at < 0 ? record.size() : at;
        // The views point into `record`, whose bytes must outlive the result.
        fields[static_cast<size_t>(i)] = record.sliced(from, end - from);
        from = end + separator;
    }
    return fields;
}

AuditKind auditKindOfUtf8(QByteArrayView kind) {
    static constexpr std::array<QByteArrayView, kAuditKindCount> names{"System Client", "Matter Basic", "Matter Slip",
                                                                       "Matter Invoice", "Payment"};
    for (char c : kind) {
        // Letter case beyond ASCII (a long s, a Kelvin sign) needs the full comparison.
        if (static_cast<unsigned char>(c) >= 0x80) return auditKindOf(textFromUtf8(kind));
    }
    // Nearly every record writes its kind as the product does: that form is compared byte for byte.
    for (int i = 0; i < kAuditKindCount; ++i) {
        if (kind == names[static_cast<size_t>(i)]) return static_cast<AuditKind>(i);
    }
    for (int i = 0; i < kAuditKindCount; ++i) {
        // Once the text is known to be ASCII, case folding keeps lengths, so a size mismatch rules
        // a name out before comparing.
        if (kind.size() == names[static_cast<size_t>(i)].size() &&
            kind.compare(names[static_cast<size_t>(i)], Qt::CaseInsensitive) == 0)
            return static_cast<AuditKind>(i);
    }
    return AuditKind::Other;
}

}  // namespace qmk
