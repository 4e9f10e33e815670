#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace qmk {

// The record lists an audit record can be filed into, by its change kind; Other is filed nowhere.
enum class AuditKind { Client = 0, Basic = 1, Slip = 2, Invoice = 3, Payment = 4, Other = 5 };
inline constexpr int kAuditKindCount = 5;  // the kinds that have a record list

// The five leading fields of an audit record. Fields after the fifth stay in the record's text only.
struct AuditFields {
    QString client;      // "--NC--" when the change concerns no client
    QString matter;      // "-.-CLIENT LEVEL-.-", "--NM--" or a matter name
    QString changeText;  // time text, " -- ", description
    QString changedBy;
    QString kind;
};

inline const QString kAuditFieldSeparator = QStringLiteral("{==}");
inline const QString kNoClient = QStringLiteral("--NC--");
inline const QString kClientLevelMatter = QStringLiteral("-.-CLIENT LEVEL-.-");
inline const QString kNoMatter = QStringLiteral("--NM--");

// The record's fields split at "{==}" (never escaped); a text of fewer than five fields is no record.
std::optional<AuditFields> splitAuditRecord(QStringView record);

// The record list a change kind is filed into, letter case ignored.
AuditKind auditKindOf(QStringView kind);

// The same on a record's UTF-8 text, without copying: views into the record.
// Where "{==}" next stands in a record's UTF-8 text from `from`, or -1. Faster than a general
// substring search, which costs more than the rest of a record's handling.
qsizetype auditSeparatorIndex(QByteArrayView record, qsizetype from = 0);
using AuditFieldViews = std::array<QByteArrayView, 5>;
std::optional<AuditFieldViews> splitAuditRecordUtf8(QByteArrayView record);
AuditKind auditKindOfUtf8(QByteArrayView kind);

}  // namespace qmk
