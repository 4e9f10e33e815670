#pragma once

#include "audit/auditrecord.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

namespace qmk {

// One kind's audit records: display texts and sort keys, held as UTF-8 in one buffer with no heap
// object per record. Built on the reader's thread, then only read once it is part of a snapshot.
// Unlike the lists it replaces, it has no empty element 0: row i is record i, from 0.
class AuditRecordList {
public:
    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool empty() const { return entries_.empty(); }

    QString text(qsizetype i) const;  // the display text
    QString key(qsizetype i) const;   // the sort key (SQL date-time text, or the stored time text)
    QByteArrayView textUtf8(qsizetype i) const;
    QByteArrayView keyUtf8(qsizetype i) const;

    void reserve(qsizetype records, qsizetype bytes);
    void append(QStringView text, QStringView key);
    void appendUtf8(QByteArrayView text, QByteArrayView key);
    // Ascending by key as text (UTF-8 byte order equals code-point order); equal keys keep their order.
    void sortByKey();
    // Drops the spare capacity left by appending.
    void squeeze();
    // Bytes held, for the benchmarks.
    qsizetype bytesHeld() const;

private:
    struct Entry {
        qint64 offset;     // of the text in bytes_; the key follows it
        qint32 textBytes;
        qint32 keyBytes;
    };
    QByteArray bytes_;
    std::vector<Entry> entries_;
};

// The record lists the audit browsing reads, as one immutable value: the reader builds a new one and
// hands it to the user-interface thread in one event; a fill keeps the snapshot it started with.
struct AuditSnapshot {
    std::array<AuditRecordList, kAuditKindCount> lists;

    const AuditRecordList& list(AuditKind kind) const { return lists[static_cast<size_t>(kind)]; }
    AuditRecordList& list(AuditKind kind) { return lists[static_cast<size_t>(kind)]; }
};

using AuditSnapshotPtr = std::shared_ptr<const AuditSnapshot>;

}  // namespace qmk
