#pragma once

#include "audit/auditrecord.h"
#include "audit/largeblocks.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace qmk {

// One kind's audit records: display texts and sort keys, held as UTF-8 in a few large buffers with no
// heap object per record. Built on the reader's thread, then only read once it is part of a snapshot.
// Unlike the lists it replaces, it has no empty element 0: row i is record i, from 0.
//
// The buffers are shared, never copied, between lists: the records of one audit file, the snapshot
// built from many files and the next snapshot all point at the same bytes, so a reload that adds one
// file copies no record text.
// The clients named at the start of record texts, numbered by their exact bytes for the life of the
// process: every list and every thread gives one name the same number, so that records are told
// apart by client without a look at their bytes. Safe to call from any thread.
inline constexpr quint32 kAuditNoClientField = 0xffffffffu;  // a text with no field separator
quint32 auditClientNumber(QByteArrayView client);
QByteArray auditClientName(quint32 number);
// The number of the client field of a record's text; kAuditNoClientField for a text with no
// separator. Numbers met before on the calling thread are found without a lock.
quint32 auditClientNumberOfText(QByteArrayView text);

class AuditRecordList {
public:
    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool empty() const { return entries_.empty(); }

    QString text(qsizetype i) const;  // the display text
    QString key(qsizetype i) const;   // the sort key (SQL date-time text, or the stored time text)
    QByteArrayView textUtf8(qsizetype i) const;
    QByteArrayView keyUtf8(qsizetype i) const;
    // auditClientNumberOfText() of the record's text, as it was added.
    quint32 clientNumber(qsizetype i) const { return entries_[static_cast<size_t>(i)].client; }

    void reserve(qsizetype records, qsizetype bytes);
    void append(QStringView text, QStringView key);
    void appendUtf8(QByteArrayView text, QByteArrayView key);
    // The same where the caller knows the number of the text's client field.
    void appendUtf8(QByteArrayView text, QByteArrayView key, quint32 client);
    // Ascending by key as text (UTF-8 byte order equals code-point order); equal keys keep their order.
    void sortByKey();
    // Drops the spare capacity the texts' buffers have left after appending (the entries keep theirs:
    // a list that is appended to is mostly picked from and dropped).
    void squeeze();
    // The same records, in the same order, held in the same bytes (a copy of the list).
    bool sameRecordsAs(const AuditRecordList& other) const;
    // Bytes held, for the benchmarks (a buffer shared with other lists counts in each of them).
    qsizetype bytesHeld() const;

    // The order in which a snapshot holds its records: by key, and records with equal keys by text,
    // so that the same records give the same list however they were gathered.
    static bool canonicalLess(QByteArrayView keyA, QByteArrayView textA, QByteArrayView keyB,
                              QByteArrayView textB);
    void sortCanonically();
    // The records of both lists, each already in canonical order, in canonical order, sharing their
    // buffers. placedB, when given, receives where each record of b ended up.
    static AuditRecordList mergeCanonical(const AuditRecordList& a, const AuditRecordList& b,
                                          std::vector<qsizetype>* placedB = nullptr);
    // The records of every part, in canonical order, sharing their buffers.
    static AuditRecordList gatherCanonical(const std::vector<const AuditRecordList*>& parts);
    // The same for parts that are each in canonical order already: merged, not sorted again.
    static AuditRecordList mergeCanonicalRuns(const std::vector<const AuditRecordList*>& runs);
    // The given rows of another list, in the order given, sharing its buffers.
    static AuditRecordList pick(const AuditRecordList& from, const std::vector<quint32>& rows);
    // Adds the records of another list after this list's own, sharing its buffers.
    void appendList(const AuditRecordList& other);

    // The buffers themselves, for counting shared bytes once.
    const std::vector<QByteArray>& buffers() const { return chunks_; }
    qsizetype entryBytes() const { return static_cast<qsizetype>(entries_.capacity() * sizeof(Entry)); }
    // What a list of `count` records asks for its entries when it is made by a merge.
    static std::size_t entryBytesFor(qsizetype count) { return static_cast<std::size_t>(count) * sizeof(Entry); }

private:
    struct Entry {
        quint32 chunk;   // index into chunks_
        quint32 offset;  // of the text in its chunk; the key follows it
        qint32 textBytes;
        qint32 keyBytes;
        quint32 client;  // auditClientNumberOfText() of the text
    };
    // One buffer stays below this, so an offset fits its 32 bits.
    static constexpr qsizetype kChunkLimit = qsizetype(1) << 30;

    const char* at(const Entry& e) const { return chunks_[e.chunk].constData() + e.offset; }
    quint32 adoptChunks(const AuditRecordList& other);

    std::vector<QByteArray> chunks_;
    LargeVector<Entry> entries_;
    // The first 16 bytes of every key, beside entries_, as sortCanonically() left them; empty once
    // the list changed otherwise. Merging sorted lists then reads no record's bytes to order them.
    LargeVector<std::pair<quint64, quint64>> prefixes_;
};

class AuditClientIndex;

// The record lists the audit browsing reads, as one immutable value: the reader builds a new one and
// hands it to the user-interface thread in one event; a fill keeps the snapshot it started with.
struct AuditSnapshot {
    std::array<AuditRecordList, kAuditKindCount> lists;
    // Each list's records by client (auditclientindex.h), where the reader has made one.
    std::array<std::shared_ptr<const AuditClientIndex>, kAuditKindCount> clientIndexes;

    const AuditRecordList& list(AuditKind kind) const { return lists[static_cast<size_t>(kind)]; }
    AuditRecordList& list(AuditKind kind) { return lists[static_cast<size_t>(kind)]; }
    const AuditClientIndex* clientIndex(AuditKind kind) const { return clientIndexes[static_cast<size_t>(kind)].get(); }
};

using AuditSnapshotPtr = std::shared_ptr<const AuditSnapshot>;

}  // namespace qmk
