#include "audit/claimsettlement.h"

#include "audit/auditdir.h"
#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "platform/systemerror.h"

#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include <cerrno>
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

// Bytes [0, length) of one file are bytes [at, at + length) of another.
bool sameBytes(int a, int b, qint64 at, qint64 length)
{
    constexpr qint64 kPiece = qint64(1) << 20;
    QByteArray x, y;
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(kPiece, length - done);
        stopPoint();
        x.resize(n);
        y.resize(n);
        if (!preadFully(a, x.data(), n, done) || !preadFully(b, y.data(), n, at + done) || x != y)
            return false;
        done += n;
    }
    return true;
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
    const QByteArray middle = claimedName.chopped(kConsolidationClaimSuffix.size());
    return movedTailName(runId, middle.sliced(middle.lastIndexOf('-') + 1).toULongLong(), 0);
}

// Bytes from offset 0 of a file that are, in order, the tails moved out of a claim from offset 0;
// `differs` tells of the first tail they are not.
qint64 matchMovedTails(const QString& folder, const OpenChild& child, const QByteArray& claimedName, QString& differs)
{
    const QByteArray runId = claimRunId(claimedName);
    if (runId.isEmpty())
        return 0;
    const QByteArray middle = claimedName.chopped(kConsolidationClaimSuffix.size());
    const quint64 inode = middle.sliced(middle.lastIndexOf('-') + 1).toULongLong();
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
// run's, never given back for what a moved tail holds already.
void countMovedTails(const QString& folder, const std::vector<QByteArray>& files, ClaimsSettled& settled)
{
    for (size_t c = 0; c < files.size(); ++c) {
        ClaimSettlement& s = settled.claims[c];
        const QByteArray runId = claimRunId(files[c]);
        if (s.state != ClaimSettlement::State::NotStored || runId.isEmpty())
            continue;
        OpenChild child(folder, files[c]);
        QString differs;
        const qint64 upTo = matchMovedTails(folder, child, files[c], differs);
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

// What a settlement of these files goes by, as they stand now: their status, and the first and last
// bytes of each file settled, which a change within one tick of the file system's clock may leave the
// status without.
SettlementCache::Key lookAt(const QString& folder, const std::vector<QByteArray>& files,
                            const std::vector<QByteArray>& consolidated)
{
    constexpr qint64 kEnd = 4096;
    SettlementCache::Key key;
    for (const QByteArray& name : files) {
        OpenChild child(folder, name);
        SettlementCache::Look& look = key.files.emplace_back();
        look.rawName = name;
        if (child.fd() < 0)
            continue;
        look = lookOf(child.status(), name);
        const qint64 head = std::min(kEnd, look.size), tail = std::min(kEnd, look.size - head);
        QByteArray bytes(head + tail, Qt::Uninitialized);
        if (!preadFully(child.fd(), bytes.data(), head, 0) || !preadFully(child.fd(), bytes.data() + head, tail, look.size - tail)) {
            look.size = -1;  // never the same as a look that read them
            continue;
        }
        const quint64 hashes[2] = {auditRecordHash(QByteArrayView(bytes).first(head)), auditRecordHash(QByteArrayView(bytes).sliced(head))};
        look.ends = QByteArray(reinterpret_cast<const char*>(hashes), sizeof hashes);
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

qint64 movedTailsAtStart(const QString& folder, const QByteArray& rawName, const QByteArray& claimedName)
{
    const QByteArray firstTail = firstMovedTailName(claimedName);
    if (firstTail.isEmpty() || rawName.startsWith(firstTail.chopped(QByteArrayView("0.adb").size())))
        return 0;  // a tail of its own starts with itself
    OpenChild child(folder, rawName);
    QString differs;
    return child.fd() < 0 ? 0 : matchMovedTails(folder, child, claimedName, differs);
}

std::vector<SourceFound> findSourcesByContent(const QString& folder, const std::vector<const MergedSource*>& sources,
                                              const std::vector<QByteArray>& publishedIn,
                                              const std::vector<FolderFile>& files, bool copied,
                                              const std::vector<bool>& claimStands)
{
    std::vector<SourceFound> found(sources.size());
    std::vector<bool> taken(files.size(), false);
    const auto stands = [&](size_t k) { return k < claimStands.size() && claimStands[k]; };
    // A copy no longer than what was merged, whose every byte stands where the source's records begin
    // in the published file.
    const auto shorterCopy = [&](size_t f, const MergedSource& s, const QByteArray& published) {
        if (files[f].size < s.firstEnd || files[f].size > s.mergedLength)
            return false;
        {
            // Its first record first: the published file is read through only for a file that begins
            // as the source did.
            OpenChild child(folder, files[f].rawName);
            FrameWalk walk(child.fd(), files[f].size);
            FrameWalk::Frame first;
            if (child.fd() < 0 || !walk.next(first) || first.end != s.firstEnd || first.hash != s.firstHash)
                return false;
        }
        const ClaimsSettled settled = settleByRecords(folder, {files[f].rawName}, {published});
        const ClaimSettlement& c = settled.claims.front();
        if (c.state != ClaimSettlement::State::Published || c.extent.firstEnd != s.firstEnd || c.extent.firstHash != s.firstHash)
            return false;
        OpenChild child(folder, files[f].rawName);
        OpenChild file(folder, published);
        return child.fd() >= 0 && file.fd() >= 0 && qint64(child.status().st_size) == files[f].size &&
               qint64(file.status().st_size) >= c.at + files[f].size && sameBytes(child.fd(), file.fd(), c.at, files[f].size);
    };
    // Of a claim that stands, a copy longer than what was merged, from its merged records on: one whose
    // every byte is the claim's holds nothing the claim's completion does not store (a further name of
    // it, copied); one that holds more than the claim cannot be told from a copy written to since.
    const auto longerCopy = [&](size_t f, const MergedSource& s) -> std::optional<bool> {
        OpenChild child(folder, files[f].rawName);
        if (child.fd() < 0 || qint64(child.status().st_size) != files[f].size || files[f].size <= s.mergedLength ||
            !mergedExtentChecks(child.fd(), s))
            return std::nullopt;
        OpenChild claim(folder, s.claimedName);
        const bool within = claim.fd() >= 0 && qint64(claim.status().st_size) >= files[f].size &&
                            sameBytes(child.fd(), claim.fd(), 0, files[f].size);
        return !within;
    };
    // Whether a file stands for a source, and how.
    const auto checks = [&](size_t f, size_t k) -> std::optional<SourceFound> {
        const MergedSource& s = *sources[k];
        const QByteArray& name = files[f].rawName;
        if (taken[f] || (stands(k) && s.records <= 0))
            return std::nullopt;
        if (stands(k)) {  // the claim is the source: a further file is a copy of it, or no file of its
            if (files[f].size > s.mergedLength) {
                const std::optional<bool> more = longerCopy(f, s);
                return more ? std::optional<SourceFound>({name, !*more, *more}) : std::nullopt;
            }
            return shorterCopy(f, s, publishedIn[k]) ? std::optional<SourceFound>({name, true}) : std::nullopt;
        }
        if (s.records <= 0)
            return s.mergedLength == 0 && movedTailsAtStart(folder, name, s.claimedName) > 0
                       ? std::optional<SourceFound>({name, false})
                       : std::nullopt;
        if (files[f].size >= s.mergedLength) {
            OpenChild child(folder, name);
            return child.fd() >= 0 && mergedExtentChecks(child.fd(), s) ? std::optional<SourceFound>({name, false}) : std::nullopt;
        }
        return shorterCopy(f, s, publishedIn[k]) ? std::optional<SourceFound>({name, true}) : std::nullopt;
    };
    const auto tryFile = [&](size_t k, size_t f) {
        const std::optional<SourceFound> how = checks(f, k);
        if (!how)
            return false;
        found[k] = *how;
        taken[f] = true;
        return true;
    };
    std::map<QByteArray, size_t> byName;
    for (size_t f = 0; f < files.size(); ++f)
        byName.emplace(files[f].rawName, f);
    if (!copied) {
        // The very file: while it stands its identity is no other file's.
        std::map<std::pair<quint64, quint64>, size_t> byIdentity;
        for (size_t f = 0; f < files.size(); ++f)
            byIdentity.emplace(std::pair{files[f].device, files[f].inode}, f);
        for (size_t k = 0; k < sources.size(); ++k)
            if (const auto it = byIdentity.find({sources[k]->device, sources[k]->inode}); !stands(k) && it != byIdentity.end())
                tryFile(k, it->second);
    }
    // Then the name it was listed under: a copy put back there, or the folder copied.
    for (size_t k = 0; k < sources.size(); ++k)
        if (const auto it = byName.find(sources[k]->rawName); found[k].rawName.isEmpty() && it != byName.end())
            tryFile(k, it->second);
    // One merged empty whose tail was moved out, copied back under another name (its own was taken by
    // a new file meanwhile): no other file starts with what was moved out of it.
    for (size_t k = 0; k < sources.size(); ++k)
        if (found[k].rawName.isEmpty() && !stands(k) && sources[k]->records <= 0 && byName.count(firstMovedTailName(sources[k]->claimedName)))
            for (size_t f = 0; f < files.size() && found[k].rawName.isEmpty(); ++f)
                tryFile(k, f);
    if (!copied)
        return found;
    // No identity holds: any file, each read at its first frame once.
    std::unordered_multimap<quint64, size_t> byFirst;
    for (size_t k = 0; k < sources.size(); ++k)
        if (found[k].rawName.isEmpty() && sources[k]->records > 0)
            byFirst.emplace(sources[k]->firstHash, k);
    for (size_t f = 0; f < files.size() && !byFirst.empty(); ++f) {
        if (taken[f] || files[f].size < kAuditLengthBytes)
            continue;
        quint64 hash = 0;
        {
            OpenChild child(folder, files[f].rawName);
            FrameWalk walk(child.fd(), files[f].size);
            FrameWalk::Frame first;
            if (child.fd() < 0 || !walk.next(first))
                continue;
            hash = first.hash;
        }
        const auto [from, to] = byFirst.equal_range(hash);
        for (auto it = from; it != to; ++it) {
            if (tryFile(it->second, f)) {
                byFirst.erase(it);
                break;
            }
        }
    }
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
