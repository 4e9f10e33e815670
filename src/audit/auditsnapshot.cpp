#include "audit/auditsnapshot.h"

#include <algorithm>

namespace qmk {

QByteArrayView AuditRecordList::textUtf8(qsizetype i) const {
    const Entry& e = entries_.at(static_cast<size_t>(i));
    return QByteArrayView(bytes_.constData() + e.offset, e.textBytes);
}

QByteArrayView AuditRecordList::keyUtf8(qsizetype i) const {
    const Entry& e = entries_.at(static_cast<size_t>(i));
    return QByteArrayView(bytes_.constData() + e.offset + e.textBytes, e.keyBytes);
}

QString AuditRecordList::text(qsizetype i) const { return QString::fromUtf8(textUtf8(i)); }
QString AuditRecordList::key(qsizetype i) const { return QString::fromUtf8(keyUtf8(i)); }

void AuditRecordList::reserve(qsizetype records, qsizetype bytes) {
    entries_.reserve(static_cast<size_t>(records));
    bytes_.reserve(bytes);
}

void AuditRecordList::append(QStringView text, QStringView key) { appendUtf8(text.toUtf8(), key.toUtf8()); }

void AuditRecordList::appendUtf8(QByteArrayView text, QByteArrayView key) {
    entries_.push_back(Entry{bytes_.size(), static_cast<qint32>(text.size()), static_cast<qint32>(key.size())});
    bytes_.append(text);
    bytes_.append(key);
}

void AuditRecordList::sortByKey() {
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        const QByteArrayView ka(bytes_.constData() + a.offset + a.textBytes, a.keyBytes);
        const QByteArrayView kb(bytes_.constData() + b.offset + b.textBytes, b.keyBytes);
        return ka.compare(kb) < 0;
    });
}

void AuditRecordList::squeeze() {
    bytes_.squeeze();
    entries_.shrink_to_fit();
}

qsizetype AuditRecordList::bytesHeld() const {
    return bytes_.capacity() + static_cast<qsizetype>(entries_.capacity() * sizeof(Entry));
}

}  // namespace qmk
