#include "audit/auditsnapshot.h"

#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qmk {

QByteArrayView AuditRecordList::textUtf8(qsizetype i) const {
    const Entry& e = entries_.at(static_cast<size_t>(i));
    return QByteArrayView(at(e), e.textBytes);
}

QByteArrayView AuditRecordList::keyUtf8(qsizetype i) const {
    const Entry& e = entries_.at(static_cast<size_t>(i));
    return QByteArrayView(at(e) + e.textBytes, e.keyBytes);
}

QString AuditRecordList::text(qsizetype i) const { return textFromUtf8(textUtf8(i)); }
QString AuditRecordList::key(qsizetype i) const { return textFromUtf8(keyUtf8(i)); }

void AuditRecordList::reserve(qsizetype records, qsizetype bytes) {
    entries_.reserve(static_cast<size_t>(records));
    if (chunks_.empty()) chunks_.emplace_back();
    chunks_.back().reserve(std::min(bytes, kChunkLimit));
}

void AuditRecordList::append(QStringView text, QStringView key) { appendUtf8(text.toUtf8(), key.toUtf8()); }

namespace {

// Numbers by exact bytes; only ever grows, as the names a firm's records use are few.
class ClientNames {
public:
    quint32 numberOf(QByteArrayView client) {
        const std::lock_guard lock(mutex_);
        const auto found = numbers_.find(std::string_view(client.data(), static_cast<size_t>(client.size())));
        if (found != numbers_.end()) return found->second;
        const auto number = static_cast<quint32>(names_.size());
        names_.emplace_back(client.data(), static_cast<size_t>(client.size()));
        numbers_.emplace(names_.back(), number);
        return number;
    }
    QByteArray nameOf(quint32 number) {
        const std::lock_guard lock(mutex_);
        return number < names_.size() ? QByteArray::fromStdString(names_[number]) : QByteArray();
    }

private:
    std::mutex mutex_;
    std::deque<std::string> names_;  // by number; a deque, so the map's views stay put
    std::unordered_map<std::string_view, quint32> numbers_;
};

ClientNames& clientNames() {
    static ClientNames names;
    return names;
}

}  // namespace

quint32 auditClientNumber(QByteArrayView client) { return clientNames().numberOf(client); }

QByteArray auditClientName(quint32 number) { return clientNames().nameOf(number); }

quint32 auditClientNumberOfText(QByteArrayView text) {
    const qsizetype at = auditSeparatorIndex(text);
    if (at < 0) return kAuditNoClientField;
    const QByteArrayView client = text.first(at);
    thread_local std::unordered_map<std::string, quint32> known;
    const std::string bytes(client.data(), static_cast<size_t>(client.size()));
    const auto found = known.find(bytes);
    if (found != known.end()) return found->second;
    const quint32 number = auditClientNumber(client);
    known.emplace(bytes, number);
    return number;
}

void AuditRecordList::appendUtf8(QByteArrayView text, QByteArrayView key) {
    appendUtf8(text, key, auditClientNumberOfText(text));
}

void AuditRecordList::appendUtf8(QByteArrayView text, QByteArrayView key, quint32 client) {
    prefixes_.clear();
    const qsizetype bytes = text.size() + key.size();
    if (chunks_.empty() || chunks_.back().size() + bytes > kChunkLimit) chunks_.emplace_back();
    QByteArray& chunk = chunks_.back();
    const qsizetype at = chunk.size();
    entries_.push_back(Entry{static_cast<quint32>(chunks_.size() - 1), static_cast<quint32>(at),
                             static_cast<qint32>(text.size()), static_cast<qint32>(key.size()), client});
    // One resize and two copies: appending each part on its own costs more than the copying.
    chunk.resize(at + bytes);
    char* to = chunk.data() + at;
    if (!text.isEmpty()) std::memcpy(to, text.data(), static_cast<size_t>(text.size()));
    if (!key.isEmpty()) std::memcpy(to + text.size(), key.data(), static_cast<size_t>(key.size()));
}

void AuditRecordList::sortByKey() {
    prefixes_.clear();
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        const QByteArrayView ka(at(a) + a.textBytes, a.keyBytes);
        const QByteArrayView kb(at(b) + b.textBytes, b.keyBytes);
        return ka.compare(kb) < 0;
    });
}

bool AuditRecordList::canonicalLess(QByteArrayView keyA, QByteArrayView textA, QByteArrayView keyB,
                                    QByteArrayView textB) {
    const int byKey = keyA.compare(keyB);
    if (byKey != 0) return byKey < 0;
    return textA.compare(textB) < 0;
}

namespace {

// The first 16 bytes of a key as two big-endian numbers, zero-filled: ordering these orders the keys
// as far as they reach ("2021-03-14 09:05" of an SQL key), without a look at the record's bytes.
std::pair<quint64, quint64> keyPrefix(QByteArrayView key) {
    unsigned char bytes[16] = {};
    std::memcpy(bytes, key.data(), static_cast<size_t>(std::min<qsizetype>(key.size(), 16)));
    quint64 hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) lo = (lo << 8) | bytes[i];
    return {hi, lo};
}

// Merges two ascending runs of records keyed by their prefixes into `to`, stably. Neighbours in a
// merge differ in their prefixes nearly always, and which way is as good as random: that choice is
// made without a branch, and only equal prefixes go to tieLess.
template <typename Keyed, typename TieLess>
void mergeKeyed(const Keyed* a, const Keyed* aEnd, const Keyed* b, const Keyed* bEnd, Keyed* to,
                const TieLess& tieLess) {
    while (a != aEnd && b != bEnd) {
        const auto [ah, al] = a->prefix;
        const auto [bh, bl] = b->prefix;
        bool takeB = (bh < ah) | ((bh == ah) & (bl < al));
        if (ah == bh && al == bl) [[unlikely]]
            takeB = tieLess(*b, *a);
        *to++ = takeB ? *b : *a;
        b += takeB;
        a += !takeB;
    }
    to = std::copy(a, aEnd, to);
    std::copy(b, bEnd, to);
}

}  // namespace

void AuditRecordList::sortCanonically() {
    // Sorting many records through their bytes, scattered over large buffers, is slow; most pairs
    // differ within the first 16 bytes of their keys, which are sorted beside the entries.
    struct Keyed {
        std::pair<quint64, quint64> prefix;
        Entry entry;
    };
    LargeVector<Keyed> keyed;
    keyed.reserve(entries_.size());
    for (const Entry& e : entries_) keyed.push_back({keyPrefix(QByteArrayView(at(e) + e.textBytes, e.keyBytes)), e});
    std::stable_sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const Entry& x = a.entry;
        const Entry& y = b.entry;
        return canonicalLess(QByteArrayView(at(x) + x.textBytes, x.keyBytes), QByteArrayView(at(x), x.textBytes),
                             QByteArrayView(at(y) + y.textBytes, y.keyBytes), QByteArrayView(at(y), y.textBytes));
    });
    prefixes_.resize(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
        entries_[i] = keyed[i].entry;
        prefixes_[i] = keyed[i].prefix;
    }
}

quint32 AuditRecordList::adoptChunks(const AuditRecordList& other) {
    const auto base = static_cast<quint32>(chunks_.size());
    chunks_.insert(chunks_.end(), other.chunks_.begin(), other.chunks_.end());
    return base;
}

void AuditRecordList::appendList(const AuditRecordList& other) {
    if (other.entries_.empty()) return;
    prefixes_.clear();
    const quint32 base = adoptChunks(other);
    entries_.reserve(entries_.size() + other.entries_.size());
    for (Entry e : other.entries_) {
        e.chunk += base;
        entries_.push_back(e);
    }
}

AuditRecordList AuditRecordList::mergeCanonical(const AuditRecordList& a, const AuditRecordList& b,
                                                std::vector<qsizetype>* placedB) {
    AuditRecordList out;
    out.chunks_.reserve(a.chunks_.size() + b.chunks_.size());
    out.adoptChunks(a);
    const quint32 baseB = out.adoptChunks(b);
    // Filled in order, without a first pass that zeroes what the copies then overwrite.
    out.entries_.reserve(a.entries_.size() + b.entries_.size());
    auto less = [&](const Entry& x, const AuditRecordList& lx, const Entry& y, const AuditRecordList& ly) {
        return canonicalLess(QByteArrayView(lx.at(x) + x.textBytes, x.keyBytes), QByteArrayView(lx.at(x), x.textBytes),
                             QByteArrayView(ly.at(y) + y.textBytes, y.keyBytes), QByteArrayView(ly.at(y), y.textBytes));
    };
    // A reload merges a few new records into many: each new one finds its place by binary search and
    // the old ones between are copied in one block.
    auto from = a.entries_.begin();
    for (Entry e : b.entries_) {
        const auto place = std::upper_bound(from, a.entries_.end(), e, [&](const Entry& x, const Entry& y) {
            return less(x, b, y, a);
        });
        out.entries_.insert(out.entries_.end(), from, place);
        from = place;
        e.chunk += baseB;
        if (placedB) placedB->push_back(static_cast<qsizetype>(out.entries_.size()));
        out.entries_.push_back(e);
    }
    out.entries_.insert(out.entries_.end(), from, a.entries_.end());
    return out;
}

AuditRecordList AuditRecordList::pick(const AuditRecordList& from, const std::vector<quint32>& rows) {
    AuditRecordList out;
    if (rows.empty()) return out;
    out.chunks_ = from.chunks_;
    out.entries_.reserve(rows.size());
    for (quint32 row : rows) out.entries_.push_back(from.entries_.at(row));
    return out;
}

AuditRecordList AuditRecordList::gatherCanonical(const std::vector<const AuditRecordList*>& parts) {
    AuditRecordList out;
    size_t total = 0;
    for (const AuditRecordList* part : parts) total += part->entries_.size();
    out.entries_.reserve(total);
    for (const AuditRecordList* part : parts) out.appendList(*part);
    out.sortCanonically();
    LargeVector<std::pair<quint64, quint64>>().swap(out.prefixes_);  // a snapshot's list is not merged again
    return out;
}

AuditRecordList AuditRecordList::mergeCanonicalRuns(const std::vector<const AuditRecordList*>& runs) {
    // Merged pairwise, a level at a time, over the entries with the first 16 bytes of their keys
    // beside them: every pass walks memory in order, and only ties look at the records' bytes.
    struct Keyed {
        std::pair<quint64, quint64> prefix;
        Entry entry;
    };
    AuditRecordList out;
    size_t total = 0;
    for (const AuditRecordList* run : runs) total += run->entries_.size();
    LargeVector<Keyed> from;
    from.reserve(total);
    std::vector<size_t> bounds{0};
    for (const AuditRecordList* run : runs) {
        if (run->entries_.empty()) continue;
        const quint32 base = out.adoptChunks(*run);
        const bool known = run->prefixes_.size() == run->entries_.size();
        for (size_t i = 0; i < run->entries_.size(); ++i) {
            Entry e = run->entries_[i];
            e.chunk += base;
            from.push_back({known ? run->prefixes_[i] : keyPrefix(QByteArrayView(out.at(e) + e.textBytes, e.keyBytes)), e});
        }
        bounds.push_back(from.size());
    }
    // Only called for records whose first 16 bytes of key are equal.
    auto less = [&out](const Keyed& a, const Keyed& b) {
        const Entry& x = a.entry;
        const Entry& y = b.entry;
        return canonicalLess(QByteArrayView(out.at(x) + x.textBytes, x.keyBytes), QByteArrayView(out.at(x), x.textBytes),
                             QByteArrayView(out.at(y) + y.textBytes, y.keyBytes), QByteArrayView(out.at(y), y.textBytes));
    };
    // Depth first: the runs of a few neighbouring files are merged to the end while their entries are
    // still in the cache, and only the last few levels walk all of them from memory. Runs [r0, r1)
    // merged into `into` at their own place; each half is merged into the other buffer first, and a
    // single run is copied there only where that other buffer is not where it stands.
    LargeVector<Keyed> to(from.size());
    Keyed* const start = from.data();
    Keyed* const spare = to.data();
    auto mergeRuns = [&](auto& self, size_t r0, size_t r1, Keyed* into) -> void {
        if (r1 - r0 == 1) {
            if (into != start) std::copy(start + bounds[r0], start + bounds[r1], into + bounds[r0]);
            return;
        }
        Keyed* const other = into == start ? spare : start;
        const size_t mid = (r0 + r1) / 2;
        self(self, r0, mid, other);
        self(self, mid, r1, other);
        mergeKeyed(other + bounds[r0], other + bounds[mid], other + bounds[mid], other + bounds[r1], into + bounds[r0],
                   less);
    };
    const size_t runCount = bounds.size() - 1;
    if (runCount > 1) mergeRuns(mergeRuns, 0, runCount, spare);
    const Keyed* const merged = runCount > 1 ? spare : start;
    out.entries_.reserve(from.size());
    for (size_t i = 0; i < from.size(); ++i) out.entries_.push_back(merged[i].entry);
    return out;
}

void AuditRecordList::squeeze() {
    for (QByteArray& chunk : chunks_) chunk.squeeze();
}

bool AuditRecordList::sameRecordsAs(const AuditRecordList& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& a = entries_[i];
        const Entry& b = other.entries_[i];
        if (at(a) != other.at(b) || a.textBytes != b.textBytes || a.keyBytes != b.keyBytes) return false;
    }
    return true;
}

qsizetype AuditRecordList::bytesHeld() const {
    qsizetype bytes = entryBytes();
    for (const QByteArray& chunk : chunks_) bytes += chunk.capacity();
    return bytes;
}

}  // namespace qmk
