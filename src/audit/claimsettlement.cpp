#include "audit/claimsettlement.h"

#include "audit/auditdir.h"
#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "platform/systemerror.h"

#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

namespace {

// The scope the settlements of this thread go by, if any.
thread_local SettlementScope* currentScope = nullptr;

// Before each piece read for a settlement: a run asked to stop ends here.
void stopPoint()
{
    if (currentScope)
        currentScope->stopPoint();
}

QString quoted(const QByteArray& rawName)
{
    return QStringLiteral("\"%1\"").arg(QString::fromUtf8(rawName));
}

// A child opened for reading, never through a link and never waiting on a FIFO; closed with it.
class OpenChild {
public:
    OpenChild(const QString& folder, const QByteArray& rawName)
        : fd_(auditat::open(auditChildNativePath(folder, rawName), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))
    {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = S_ISREG(st.st_mode) ? errno : EINVAL;
            ::close(fd_);
            fd_ = -1;
            return;
        }
        status_ = st;
    }
    ~OpenChild()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenChild(const OpenChild&) = delete;
    OpenChild& operator=(const OpenChild&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }
    const struct stat& status() const { return status_; }

private:
    int fd_ = -1;
    int error_ = 0;
    struct stat status_ {};
};

// The whole frames of a file from its start, by their lengths, read in large pieces: a consolidated
// file can be hundreds of megabytes, and is never held whole.
class FrameWalk {
public:
    FrameWalk(int fd, qint64 size) : fd_(fd), size_(size) {}

    struct Frame {
        qint64 start = 0;
        qint64 end = 0;
        quint64 hash = 0;
    };
    // False at the end, at a frame that is not whole, at a length no writer makes (a region of zeros is
    // no run of empty records), or when a read fails (failed() then).
    bool next(Frame& frame)
    {
        if (!have(kAuditLengthBytes))
            return false;
        const qint64 n = qFromBigEndian<qint64>(buffer_.constData() + (at_ - bufferAt_));
        if (!isPossibleAuditLength(n) || !have(kAuditLengthBytes + n))
            return false;
        frame.start = at_;
        frame.end = at_ + kAuditLengthBytes + n;
        frame.hash = auditRecordHash(QByteArrayView(buffer_.constData() + (at_ - bufferAt_) + kAuditLengthBytes, n));
        at_ = frame.end;
        return true;
    }
    bool failed() const { return failed_; }

private:
    static constexpr qint64 kPiece = qint64(1) << 20;

    bool have(qint64 n)
    {
        if (at_ + n > size_ || failed_)
            return false;
        if (at_ + n <= bufferAt_ + buffer_.size())
            return true;
        const qint64 want = std::min(std::max(kPiece, n), size_ - at_);
        stopPoint();
        buffer_.resize(want);
        bufferAt_ = at_;
        if (!preadFully(fd_, buffer_.data(), want, at_)) {
            failed_ = true;
            return false;
        }
        return true;
    }

    int fd_;
    qint64 size_;
    qint64 at_ = 0;
    qint64 bufferAt_ = 0;
    QByteArray buffer_;
    bool failed_ = false;
};

// Bytes of another file, compared with: [from, from + length) of the file open at `fd`.
struct Piece {
    int fd = -1;
    qint64 from = 0;
    qint64 length = 0;
};

// How many bytes of `fd` from `start` (up to `size`, its end) are, byte for byte, the pieces given, one
// after the other.
qint64 commonPrefix(int fd, qint64 start, qint64 size, const std::vector<Piece>& pieces)
{
    size -= start;
    constexpr qint64 kChunk = qint64(1) << 20;
    QByteArray x, y;
    qint64 done = 0;
    for (const Piece& p : pieces) {
        for (qint64 k = 0; k < p.length && done < size;) {
            const qint64 n = std::min({kChunk, p.length - k, size - done});
            stopPoint();
            x.resize(n);
            y.resize(n);
            if (!preadFully(fd, x.data(), n, start + done) || !preadFully(p.fd, y.data(), n, p.from + k))
                return done;
            if (x != y) {
                qint64 i = 0;
                while (x[i] == y[i])
                    ++i;
                return done + i;
            }
            k += n;
            done += n;
        }
        if (done >= size)
            break;
    }
    return done;
}

// Bytes [0, length) of one file are bytes [at, at + length) of another.
bool sameBytes(int a, int b, qint64 at, qint64 length)
{
    return commonPrefix(a, 0, length, {{b, at, length}}) == length;
}

// A record of a consolidated file that holds the bytes of a record of a file being settled.
struct Hit {
    quint32 record = 0;  // of the file settled
    quint32 file = 0;    // of the consolidated files
    qint64 ordinal = 0;  // of the record in that file
    qint64 start = 0;    // of its frame there
    auto key() const { return std::tuple(file, ordinal, record); }
};

// The name of the first tail moved out of a claim from offset 0 (empty for no claim's name).
QByteArray firstMovedTailName(const QByteArray& claimedName)
{
    const QByteArray runId = claimRunId(claimedName);
    if (runId.isEmpty())
        return {};
    return movedTailName(runId, claimedInode(claimedName), 0);
}

// Bytes from offset 0 of a file that are, in order, the tails moved out of a claim from offset 0;
// `differs` tells of the first tail they are not.
qint64 matchMovedTails(const QString& folder, const OpenChild& child, const QByteArray& claimedName, QString& differs)
{
    const QByteArray runId = claimRunId(claimedName);
    if (runId.isEmpty())
        return 0;
    const quint64 inode = claimedInode(claimedName);
    qint64 upTo = 0;
    for (;;) {
        const QByteArray name = movedTailName(runId, inode, upTo);
        OpenChild moved(folder, name);
        if (moved.fd() < 0 || moved.status().st_size <= 0)
            break;
        const qint64 size = qint64(moved.status().st_size);
        if (child.fd() < 0 || qint64(child.status().st_size) < upTo + size || !sameBytes(moved.fd(), child.fd(), upTo, size)) {
            differs = QStringLiteral("its bytes from offset %1 are not the ones moved out of it to %2").arg(upTo).arg(quoted(name));
            break;
        }
        upTo += size;
    }
    return upTo;
}

// A claim none of whose records a consolidated file holds may still be stored: where its run merged
// it empty, what reached it after the merge was moved out to the run's moved tails, from offset 0 on.
// Those bytes are the claim's first ones, and it stands as merged with nothing in a file its run's
// other claims are in (any consolidated file holds an empty extent), so that it is completed as its
// run's, never given back for what a moved tail holds already. A claim made of a file named back from
// another run's (renamed to a claim as a stop on a damaged journal or mark tells) is known by the bytes
// of that run's tails.
void countMovedTails(const QString& folder, const std::vector<QByteArray>& files, ClaimsSettled& settled)
{
    std::optional<MovedTails> tails;  // the folder listed once, where needed
    for (size_t c = 0; c < files.size(); ++c) {
        ClaimSettlement& s = settled.claims[c];
        const QByteArray runId = claimRunId(files[c]);
        if (s.state != ClaimSettlement::State::NotStored || runId.isEmpty())
            continue;
        OpenChild child(folder, files[c]);
        QString differs;
        qint64 upTo = matchMovedTails(folder, child, files[c], differs);
        if (upTo == 0 && differs.isEmpty() && child.fd() >= 0) {
            if (!tails)
                tails.emplace(auditFolderNames(folder));
            upTo = tails->follow(folder, child.fd(), 0);
        }
        if (!differs.isEmpty()) {
            s = {ClaimSettlement::State::Unclear, -1, {}, differs};
            continue;
        }
        if (upTo == 0)
            continue;  // nothing moved out of it: it is an audit file still
        if (settled.files.empty()) {
            s = {ClaimSettlement::State::Unclear, -1, {},
                 QStringLiteral("its first %1 bytes were moved out of it by a compression whose compressed file stands "
                                "no more").arg(upTo)};
            continue;
        }
        s.state = ClaimSettlement::State::Published;
        s.file = 0;
        for (size_t k = 0; k < files.size(); ++k)
            if (settled.claims[k].state == ClaimSettlement::State::Published && settled.claims[k].extent.records > 0 &&
                claimRunId(files[k]) == runId)
                s.file = settled.claims[k].file;
        s.extent = MergedSource();
    }
}

// Settles by reading everything (see settleByRecords). `whole`: every file given was read as far as it
// had to be, or stood nowhere (a failed read of one that stands may not fail the next time).
ClaimsSettled settleReading(const QString& folder, const std::vector<QByteArray>& files,
                            const std::vector<QByteArray>& consolidated, bool& whole)
{
    whole = true;
    ClaimsSettled settled;
    settled.claims.resize(files.size());
    std::vector<std::vector<FrameWalk::Frame>> frames(files.size());
    std::unordered_multimap<quint64, std::pair<quint32, quint32>> byHash;  // a record's hash: file, record
    for (size_t c = 0; c < files.size(); ++c) {
        ClaimSettlement& s = settled.claims[c];
        OpenChild child(folder, files[c]);
        if (child.fd() < 0) {
            whole = false;
            s.state = ClaimSettlement::State::Unclear;
            s.why = QStringLiteral("%1 could not be read: %2").arg(quoted(files[c]), systemErrorText(child.error()));
            continue;
        }
        FrameWalk walk(child.fd(), qint64(child.status().st_size));
        for (FrameWalk::Frame f; walk.next(f);)
            frames[c].push_back(f);
        if (walk.failed()) {
            whole = false;
            s.state = ClaimSettlement::State::Unclear;
            s.why = QStringLiteral("%1 could not be read: %2").arg(quoted(files[c]), systemErrorText(errno));
            continue;
        }
        for (size_t i = 0; i < frames[c].size(); ++i)
            byHash.emplace(frames[c][i].hash, std::pair{quint32(c), quint32(i)});
    }

    // Each consolidated file is read through once, for every file settled at a time.
    std::vector<std::vector<Hit>> hits(files.size());
    for (const QByteArray& name : consolidated) {
        OpenChild file(folder, name);
        if (file.fd() < 0) {
            whole = whole && (file.error() == ENOENT || file.error() == ELOOP || file.error() == EINVAL);
            continue;  // gone, or no file: it holds nothing
        }
        ConsolidatedFileRead read;
        read.rawName = name;
        read.device = quint64(file.status().st_dev);
        read.inode = quint64(file.status().st_ino);
        read.size = qint64(file.status().st_size);
        const auto index = quint32(settled.files.size());
        FrameWalk walk(file.fd(), read.size);
        for (FrameWalk::Frame f; walk.next(f); ++read.records) {
            read.recordSum += f.hash;
            const auto [from, to] = byHash.equal_range(f.hash);
            for (auto it = from; it != to; ++it)
                hits[it->second.first].push_back({it->second.second, index, read.records, f.start});
        }
        if (walk.failed()) {
            whole = false;
            // What it holds cannot be told: no file whose records may be in it is settled on a guess.
            const QString why = QStringLiteral("%1 could not be read through: %2").arg(quoted(name), systemErrorText(errno));
            for (ClaimSettlement& s : settled.claims)
                if (s.state != ClaimSettlement::State::Unclear)
                    s = {ClaimSettlement::State::Unclear, -1, {}, why};
        }
        settled.files.push_back(std::move(read));
    }

    for (size_t c = 0; c < files.size(); ++c) {
        ClaimSettlement& s = settled.claims[c];
        std::vector<Hit>& found = hits[c];
        if (s.state == ClaimSettlement::State::Unclear || found.empty())
            continue;  // NotStored when nothing of it is anywhere
        std::sort(found.begin(), found.end(), [](const Hit& a, const Hit& b) { return a.key() < b.key(); });
        const auto stands = [&](quint32 file, qint64 ordinal, quint32 record) {
            return std::binary_search(found.begin(), found.end(), Hit{record, file, ordinal, 0},
                                      [](const Hit& a, const Hit& b) { return a.key() < b.key(); });
        };
        // The longest run of its records from the first on, in order, in one file. Two runs as long
        // hold the same bytes: either tells the same.
        const Hit* best = nullptr;
        quint32 length = 0;
        for (const Hit& h : found) {
            if (h.record != 0)
                continue;
            quint32 k = 1;
            while (k < frames[c].size() && stands(h.file, h.ordinal + k, k))
                ++k;
            if (k > length) {
                best = &h;
                length = k;
            }
        }
        if (!best) {
            s.state = ClaimSettlement::State::Unclear;
            s.why = QStringLiteral("some of its records are in %1, but not its first one")
                        .arg(quoted(settled.files[found.front().file].rawName));
            continue;
        }
        const FrameWalk::Frame& first = frames[c].front();
        const FrameWalk::Frame& last = frames[c][length - 1];
        // The hashes found the run; the bytes prove it.
        const QByteArray& in = settled.files[best->file].rawName;
        OpenChild child(folder, files[c]);
        OpenChild file(folder, in);
        if (child.fd() < 0 || file.fd() < 0 || !sameBytes(child.fd(), file.fd(), best->start, last.end)) {
            whole = false;
            s.state = ClaimSettlement::State::Unclear;
            s.why = QStringLiteral("its records could not be compared with %1").arg(quoted(in));
            continue;
        }
        s.file = int(best->file);
        s.at = best->start;
        s.extent.mergedLength = last.end;
        s.extent.records = length;
        s.extent.firstEnd = first.end;
        s.extent.firstHash = first.hash;
        s.extent.lastStart = last.start;
        s.extent.lastHash = last.hash;
        // What follows the run reached it after its merge: stored nowhere yet, or this is no claim
        // that a run left as it was.
        const auto inBest = [&](const Hit& h) {
            return h.file == best->file && h.ordinal >= best->ordinal && h.ordinal < best->ordinal + length;
        };
        const auto later = std::find_if(found.begin(), found.end(), [&](const Hit& h) { return h.record >= length && !inBest(h); });
        if (later == found.end()) {
            s.state = ClaimSettlement::State::Published;
            continue;
        }
        s.state = ClaimSettlement::State::Unclear;
        s.why = QStringLiteral("its first %1 records are in %2, but a later one is in %3 too")
                    .arg(length)
                    .arg(quoted(in), quoted(settled.files[later->file].rawName));
    }
    countMovedTails(folder, files, settled);
    return settled;
}

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

SettlementCache::Look lookOf(const struct stat& st, const QByteArray& rawName)
{
    SettlementCache::Look look;
    look.rawName = rawName;
    look.device = quint64(st.st_dev);
    look.inode = quint64(st.st_ino);
    look.size = qint64(st.st_size);
    look.modifiedNs = nanoseconds(st.st_mtim);
    look.changedNs = nanoseconds(st.st_ctim);
    return look;
}

// A hash of a file's first and last bytes, which a change within one tick of the file system's clock may
// leave its status without; empty when they cannot be read.
QByteArray endsOf(int fd, qint64 size)
{
    constexpr qint64 kEnd = 4096;
    const qint64 head = std::min(kEnd, size), tail = std::min(kEnd, size - head);
    QByteArray bytes(head + tail, Qt::Uninitialized);
    if (!preadFully(fd, bytes.data(), head, 0) || !preadFully(fd, bytes.data() + head, tail, size - tail))
        return {};
    const quint64 hashes[2] = {auditRecordHash(QByteArrayView(bytes).first(head)), auditRecordHash(QByteArrayView(bytes).sliced(head))};
    return QByteArray(reinterpret_cast<const char*>(hashes), sizeof hashes).toHex();
}

// What a settlement of these files goes by, as they stand now: their status, and the first and last
// bytes of each file settled, which a change within one tick of the file system's clock may leave the
// status without.
SettlementCache::Key lookAt(const QString& folder, const std::vector<QByteArray>& files,
                            const std::vector<QByteArray>& consolidated)
{
    SettlementCache::Key key;
    for (const QByteArray& name : files) {
        OpenChild child(folder, name);
        SettlementCache::Look& look = key.files.emplace_back();
        look.rawName = name;
        if (child.fd() < 0)
            continue;
        look = lookOf(child.status(), name);
        look.ends = endsOf(child.fd(), look.size);
        if (look.ends.isEmpty())
            look.size = -1;  // never the same as a look that read them
    }
    for (const QByteArray& name : consolidated) {
        struct stat st {};
        SettlementCache::Look& look = key.consolidated.emplace_back();
        look.rawName = name;
        if (auditat::lstat(auditChildNativePath(folder, name), &st) == 0 && S_ISREG(st.st_mode))
            look = lookOf(st, name);
    }
    return key;
}

}  // namespace

const ClaimsSettled* SettlementCache::find(const Key& key) const
{
    for (const auto& [k, settled] : entries_)
        if (k == key)
            return &settled;
    return nullptr;
}

void SettlementCache::keep(Key key, ClaimsSettled settled)
{
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
    if (entries_.size() >= kKept)
        entries_.erase(entries_.begin());
    entries_.emplace_back(std::move(key), std::move(settled));
}

std::optional<qint64> SettlementCache::findStored(const QByteArray& key) const
{
    const auto it = stored_.find(key);
    return it == stored_.end() ? std::nullopt : std::optional<qint64>(it->second);
}

void SettlementCache::keepStored(QByteArray key, qint64 stored)
{
    if (stored_.size() >= kStoredKept)
        stored_.clear();  // a folder that changed past recognition: measured afresh
    stored_.insert_or_assign(std::move(key), stored);
}

SettlementScope::SettlementScope(SettlementCache* cache, std::function<void()> stopPoint)
    : cache_(cache), stopPoint_(std::move(stopPoint)), outer_(currentScope)
{
    currentScope = this;
}

SettlementScope::~SettlementScope()
{
    currentScope = outer_;
}

void settlementStopPoint()
{
    stopPoint();
}

ClaimsSettled settleByRecords(const QString& folder, const std::vector<QByteArray>& files,
                              const std::vector<QByteArray>& consolidated)
{
    bool whole = true;
    SettlementCache* cache = currentScope ? currentScope->cache() : nullptr;
    if (!cache)
        return settleReading(folder, files, consolidated, whole);
    SettlementCache::Key before = lookAt(folder, files, consolidated);
    if (const ClaimsSettled* kept = cache->find(before))
        return *kept;
    ClaimsSettled settled = settleReading(folder, files, consolidated, whole);
    // Kept only when nothing changed while it read: what it found is then what these files hold.
    if (whole && lookAt(folder, files, consolidated) == before)
        cache->keep(std::move(before), settled);
    return settled;
}

namespace {


// See SourceFound::stored: 0 where not even its first record is the source's.
qint64 measureStoredPrefix(const QString& folder, const FolderFile& f, const SourceLook& look)
{
    const MergedSource& s = *look.source;
    OpenChild child(folder, f.rawName);
    if (child.fd() < 0)
        return 0;
    const qint64 size = qint64(child.status().st_size);
    FrameWalk walk(child.fd(), size);
    FrameWalk::Frame first;
    if (!walk.next(first))
        return 0;
    std::vector<Piece> pieces;
    std::vector<std::unique_ptr<OpenChild>> open;  // held for the pieces
    const auto piece = [&](const QByteArray& name, qint64 from, qint64 length) {
        auto file = std::make_unique<OpenChild>(folder, name);
        if (file->fd() < 0 || qint64(file->status().st_size) < from + length)
            return false;
        pieces.push_back({file->fd(), from, length});
        open.push_back(std::move(file));
        return true;
    };
    if (look.claimStands) {
        // The claim's own bytes: merged, moved out, or to be moved out by its completion.
        OpenChild claim(folder, s.claimedName);
        if (claim.fd() < 0 || !piece(s.claimedName, 0, qint64(claim.status().st_size)))
            return 0;
    } else {
        if (s.mergedLength > 0) {
            // Its first record first: the published file is searched only for a file that begins as the
            // source did.
            if (s.firstEnd > 0 && (first.end != s.firstEnd || first.hash != s.firstHash))
                return 0;
            qint64 at = look.publishedAt;
            if (at < 0) {
                const ClaimsSettled settled = settleByRecords(folder, {f.rawName}, {look.publishedIn});
                if (settled.claims.front().file < 0 || settled.claims.front().at < 0)
                    return 0;
                at = settled.claims.front().at;
            }
            if (!piece(look.publishedIn, at, s.mergedLength))
                return 0;
        }
        // Then what its run moved out of it, in order, as far as those files stand.
        const QByteArray runId = claimRunId(s.claimedName);
        if (!runId.isEmpty())
            for (qint64 upTo = s.mergedLength;;) {
                const QByteArray name = movedTailName(runId, claimedInode(s.claimedName), upTo);
                OpenChild tail(folder, name);
                if (tail.fd() < 0 || tail.status().st_size <= 0 || !piece(name, 0, qint64(tail.status().st_size)))
                    break;
                upTo += qint64(tail.status().st_size);
            }
    }
    const qint64 same = commonPrefix(child.fd(), 0, size, pieces);
    qint64 stored = 0;
    if (same >= size) {
        stored = size;
    } else if (same >= first.end) {
        stored = first.end;
        for (FrameWalk::Frame frame; walk.next(frame) && frame.end <= same;)
            stored = frame.end;
    }
    return stored;
}

// The same, measured once while nothing of what it looks at changes: the lists look at every reload.
qint64 storedPrefix(const QString& folder, const FolderFile& f, const SourceLook& look)
{
    SettlementCache* cache = currentScope ? currentScope->cache() : nullptr;
    if (!cache)
        return measureStoredPrefix(folder, f, look);
    const MergedSource& s = *look.source;
    QByteArray key;
    const auto add = [&key](const struct stat* st, const QByteArray& name) {
        key += name.toHex();
        if (st) {
            const SettlementCache::Look seen = lookOf(*st, name);
            key += ' ' + QByteArray::number(seen.device) + ' ' + QByteArray::number(seen.inode) + ' ' +
                   QByteArray::number(seen.size) + ' ' + QByteArray::number(seen.modifiedNs) + ' ' +
                   QByteArray::number(seen.changedNs);
        }
        key += ';';
    };
    const auto addNamed = [&](const QByteArray& name) {
        struct stat st {};
        const bool there = auditat::lstat(auditChildNativePath(folder, name), &st) == 0 && S_ISREG(st.st_mode);
        add(there ? &st : nullptr, name);
        return there ? qint64(st.st_size) : qint64(0);
    };
    {
        OpenChild child(folder, f.rawName);
        if (child.fd() < 0)
            return 0;
        add(&child.status(), f.rawName);
        key += endsOf(child.fd(), qint64(child.status().st_size)) + ';';
    }
    key += s.claimedName.toHex() + ' ' + QByteArray::number(s.mergedLength) + ' ' + QByteArray::number(s.firstEnd) + ' ' +
           QByteArray::number(s.firstHash) + ' ' + QByteArray::number(look.publishedAt) + ' ' + (look.claimStands ? '1' : '0') + ';';
    if (look.claimStands) {
        addNamed(s.claimedName);
    } else {
        if (s.mergedLength > 0)
            addNamed(look.publishedIn);
        if (const QByteArray runId = claimRunId(s.claimedName); !runId.isEmpty())
            for (qint64 upTo = s.mergedLength, n = 0; (n = addNamed(movedTailName(runId, claimedInode(s.claimedName), upTo))) > 0;)
                upTo += n;
    }
    if (const std::optional<qint64> kept = cache->findStored(key))
        return *kept;
    const qint64 stored = measureStoredPrefix(folder, f, look);
    // Kept only where the file measured did not change meanwhile.
    OpenChild again(folder, f.rawName);
    if (again.fd() >= 0) {
        QByteArray now;
        std::swap(now, key);
        const qsizetype firstPart = now.indexOf(';');
        add(&again.status(), f.rawName);
        if (key == now.first(firstPart + 1))
            cache->keepStored(std::move(now), stored);
    }
    return stored;
}

}  // namespace

bool restStandsAt(const QString& folder, int fd, qint64 from, const QByteArray& in, qint64 at)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || qint64(st.st_size) <= from)
        return false;
    const qint64 length = qint64(st.st_size) - from;
    const OpenChild other(folder, in);
    return other.fd() >= 0 && qint64(other.status().st_size) >= at + length &&
           commonPrefix(fd, from, qint64(st.st_size), {{other.fd(), at, length}}) == length;
}

std::vector<QByteArray> auditFolderNames(const QString& folder)
{
    std::vector<QByteArray> names;
    const std::shared_ptr<const AuditDir> open = auditDir(folder);
    DIR* dir = open ? open->openListing() : nullptr;
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir))
        names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

qint64 bornNs(const QString& folder, const QByteArray& rawName)
{
#ifdef STATX_BTIME
    OpenChild child(folder, rawName);
    struct statx stx {};
    if (child.fd() < 0 || ::statx(child.fd(), "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return 0;
    return qint64(stx.stx_btime.tv_sec) * 1'000'000'000 + stx.stx_btime.tv_nsec;
#else
    Q_UNUSED(folder);
    Q_UNUSED(rawName);
    return 0;
#endif
}

qint64 writtenNs(const QString& folder, const QByteArray& rawName)
{
    struct stat st {};
    if (auditat::lstat(auditChildNativePath(folder, rawName), &st) != 0)
        return 0;
    return nanoseconds(st.st_mtim);
}

void placeSources(JournalEntry& entry)
{
    qint64 at = 0;
    for (const MergedSource& s : entry.sources)
        at += s.mergedLength;
    const bool told = at == entry.fileSize;
    at = 0;
    for (MergedSource& s : entry.sources) {
        s.publishedAt = told ? at : -1;
        at += s.mergedLength;
    }
}

MovedTails::MovedTails(const std::vector<QByteArray>& names)
{
    for (const QByteArray& name : names) {
        if (!name.startsWith("Moved ") || !name.endsWith(".adb"))
            continue;
        const QList<QByteArray> parts = name.sliced(6).chopped(4).split('-');
        bool offset = false;
        const qint64 from = parts.size() == 3 ? parts[2].toLongLong(&offset) : 0;
        if (offset && QByteArray::number(from) == parts[2] && QByteArray::number(parts[1].toULongLong()) == parts[1] &&
            claimRunId(claimedAuditName(parts[0], parts[1].toULongLong())) == parts[0])
            byOffset_.emplace(from, name);
    }
}

qint64 MovedTails::follow(const QString& folder, int fd, qint64 from, const QByteArray& except) const
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return from;
    const qint64 size = qint64(st.st_size);
    for (bool more = true; more && from < size;) {
        more = false;
        const auto [first, last] = byOffset_.equal_range(from);
        for (auto it = first; it != last; ++it) {
            if (it->second == except)
                continue;
            const OpenChild tail(folder, it->second);
            const qint64 n = tail.fd() < 0 ? 0 : qint64(tail.status().st_size);
            if (n <= 0 || from + n > size)
                continue;
            if (commonPrefix(fd, from, size, {{tail.fd(), 0, n}}) == n) {
                from += n;
                more = true;
                break;
            }
        }
    }
    return from;
}

std::vector<std::vector<SourceFound>> findSourcesByContent(const QString& folder, const std::vector<SourceLook>& looks,
                                                           const std::vector<FolderFile>& files, bool copied)
{
    std::vector<std::vector<SourceFound>> found(looks.size());
    std::vector<bool> taken(files.size(), false);
    // A standing claim's further names (hard links) are the claim itself, never a copy beside it.
    std::vector<std::pair<quint64, quint64>> claimOf(looks.size());
    for (size_t k = 0; k < looks.size(); ++k) {
        struct stat st {};
        if (looks[k].claimStands && auditat::lstat(auditChildNativePath(folder, looks[k].source->claimedName), &st) == 0)
            claimOf[k] = {quint64(st.st_dev), quint64(st.st_ino)};
    }
    const auto tryFile = [&](size_t k, size_t f, bool byIdentity) {
        if (taken[f] || (looks[k].claimStands && claimOf[k] == std::pair{files[f].device, files[f].inode}))
            return false;
        if (!byIdentity && looks[k].beganNs > 0) {
            const qint64 born = bornNs(folder, files[f].rawName);
            if (born >= looks[k].beganNs && born <= looks[k].aliveUntilNs)
                return false;  // made while its run was alive: the product's
        }
        const MergedSource& s = *looks[k].source;
        const qint64 stored = storedPrefix(folder, files[f], looks[k]);
        if (stored <= 0)
            return false;
        found[k].push_back({files[f].rawName, stored, byIdentity && stored >= s.mergedLength});
        // Its further names (hard links) are this same file, never one more.
        for (size_t other = 0; other < files.size(); ++other)
            if (files[other].device == files[f].device && files[other].inode == files[f].inode)
                taken[other] = true;
        return true;
    };
    if (!copied) {
        // The very file: while it stands its identity is no other file's. A source known only by its
        // inode (a mark tells no device) is matched by that.
        std::map<std::pair<quint64, quint64>, size_t> byIdentity;
        std::map<quint64, size_t> byInode;
        for (size_t f = 0; f < files.size(); ++f) {
            byIdentity.emplace(std::pair{files[f].device, files[f].inode}, f);
            byInode.emplace(files[f].inode, f);
        }
        for (size_t k = 0; k < looks.size(); ++k) {
            const MergedSource& s = *looks[k].source;
            if (looks[k].claimStands)
                continue;
            const quint64 inode = s.inode != 0 ? s.inode : claimedInode(s.claimedName);
            if (s.device != 0) {
                if (const auto it = byIdentity.find({s.device, inode}); it != byIdentity.end())
                    tryFile(k, it->second, true);
            } else if (const auto it = byInode.find(inode); it != byInode.end()) {
                tryFile(k, it->second, true);
            }
        }
    }
    std::map<QByteArray, size_t> byName;
    for (size_t f = 0; f < files.size(); ++f)
        byName.emplace(files[f].rawName, f);
    // Then every name it was listed under, the first and its further ones: a copy put back there, or
    // the folder copied. Each file found so is one more file of it.
    for (size_t k = 0; k < looks.size(); ++k) {
        if (!looks[k].copies)
            continue;
        std::vector<QByteArray> names = looks[k].source->otherNames;
        names.insert(names.begin(), looks[k].source->rawName);
        for (const QByteArray& name : names)
            if (const auto it = byName.find(name); it != byName.end())
                tryFile(k, it->second, false);
    }
    // One merged empty whose tail was moved out, copied back under another name (its own was taken by
    // a new file meanwhile): no other file starts with what was moved out of it.
    for (size_t k = 0; k < looks.size(); ++k)
        if (looks[k].copies && found[k].empty() && !looks[k].claimStands && looks[k].source->records <= 0 &&
            byName.count(firstMovedTailName(looks[k].source->claimedName)))
            for (size_t f = 0; f < files.size() && found[k].empty(); ++f)
                tryFile(k, f, false);
    return found;
}

QString namesInShort(const QStringList& quotedNames, int few)
{
    if (quotedNames.size() <= few)
        return QLocale::c().createSeparatedList(quotedNames);
    return QStringLiteral("%1 and %2 more")
        .arg(quotedNames.mid(0, few).join(QStringLiteral(", ")), QLocale::c().toString(quotedNames.size() - few));
}

}  // namespace qmk
