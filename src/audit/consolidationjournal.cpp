#include "audit/consolidationjournal.h"

#include "audit/auditdir.h"
#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/claimsettlement.h"
#include "audit/consolidation.h"
#include "audit/consolidationlock.h"
#include "platform/error.h"
#include "platform/safefile.h"
#include "platform/sharedread.h"
#include "platform/systemerror.h"

#include <QFile>
#include <QScopeGuard>
#include <QLocale>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

namespace {

constexpr char kJournalMagicStem[] = "qmk consolidation journal ";
constexpr char kJournalMagic[] = "qmk consolidation journal 2";
constexpr char kMarkMagic[] = "qmk consolidation mark 1";
// Without hooks (a run completed by the reader): as a consolidation's defaults.
const ConsolidationHooks kDefaultHooks;

QByteArray native(const QString& folder, const QByteArray& rawName)
{
    return auditChildNativePath(folder, rawName);
}

QString shown(const QByteArray& rawName)
{
    return QString::fromUtf8(rawName);
}

QString journalPath(const QString& folder)
{
    return folder + QLatin1Char('/') + kConsolidationJournalName;
}

// The end of the last whole record from `from` on, by the lengths alone.
qint64 wholeRecordsEnd(int fd, qint64 from, qint64 size)
{
    return cutAuditRecords(fd, from, size, std::numeric_limits<qint64>::max(), {});
}

// Where the whole records from `from` on end, and whether what stands there is damage, as the codec
// tells it: a length no writer makes (zeros, as a region extended and never written reads), which no
// append can mend. A length that runs past the end, or fewer bytes than a length, is a record on its way.
struct RecordsEnd {
    qint64 end = 0;
    bool damaged = false;
};
RecordsEnd recordsEnd(int fd, qint64 from, qint64 size)
{
    RecordsEnd stop;
    stop.end = wholeRecordsEnd(fd, from, size);
    char length[kAuditLengthBytes];
    stop.damaged = size - stop.end >= kAuditLengthBytes && preadFully(fd, length, kAuditLengthBytes, stop.end) &&
                   !isPossibleAuditLength(qFromBigEndian<qint64>(length));
    return stop;
}

bool allZero(const char* bytes, qint64 n)
{
    return n == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size_t(n - 1)) == 0);
}

// 0, or the system's reason.
int pwriteFully(int fd, const char* bytes, qint64 n, qint64 at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, bytes, size_t(n), off_t(at));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : ENOSPC;
        bytes += w;
        at += w;
        n -= w;
    }
    return 0;
}

// Copies the bytes [from, to) of `in` to the start of `out`, a block at a time. A hole, or a stretch of
// zeros, stays a hole in the copy: a sparse gigabyte planted in a file costs the copy neither memory nor
// disk, and where the system tells where a file's data lies it is not even read. 0, or the system's
// reason; a file cut short meanwhile is an input/output error.
int copyKeepingHoles(int in, qint64 from, qint64 to, int out)
{
    constexpr qint64 kBlock = qint64(1) << 20;
    constexpr qint64 kStretch = qint64(64) << 10;  // zeros written as a hole; no record holds as many
    // Others read `in` at offsets and through its file: where it stands is put back.
    const off_t position = ::lseek(in, 0, SEEK_CUR);
    QByteArray piece;
    int err = 0;
    for (qint64 at = from; at < to && err == 0;) {
        // The next data from `at` on and the hole after it; a system that cannot tell has it all data.
        qint64 hole = to;
        const off_t data = ::lseek(in, off_t(at), SEEK_DATA);
        if (data >= 0) {
            at = std::min<qint64>(data, to);
            const off_t after = ::lseek(in, data, SEEK_HOLE);
            hole = after >= 0 ? std::min<qint64>(after, to) : to;
        } else if (errno == ENXIO) {
            break;  // a hole up to the end
        }
        if (hole <= at)
            hole = std::min(at + kBlock, to);  // the file changed between the looks: read on, as data
        for (; at < hole && err == 0;) {
            const qint64 n = std::min(kBlock, hole - at);
            piece.resize(n);
            errno = 0;
            if (!preadFully(in, piece.data(), n, at)) {
                err = errno != 0 ? errno : EIO;
                break;
            }
            for (qint64 k = 0; k < n && err == 0; k += kStretch) {
                const qint64 m = std::min(kStretch, n - k);
                if (!allZero(piece.constData() + k, m))
                    err = pwriteFully(out, piece.constData() + k, m, at + k - from);
            }
            at += n;
        }
    }
    struct stat st {};
    if (err == 0 && (::fstat(in, &st) != 0 || st.st_size < to))
        err = EIO;  // the hole it ended in was cut off
    if (err == 0 && ::ftruncate(out, off_t(to - from)) != 0)
        err = errno;
    if (position >= 0)
        ::lseek(in, position, SEEK_SET);
    return err;
}

// The stored bytes of the record whose frame is [start, end) hash to `hash`.
bool frameMatches(int fd, qint64 start, qint64 end, quint64 hash)
{
    if (end - start < kAuditLengthBytes || end - start > kAuditLengthBytes + kAuditMaxRecordBytes)
        return false;
    QByteArray frame(end - start, Qt::Uninitialized);
    if (!preadFully(fd, frame.data(), frame.size(), start))
        return false;
    return qFromBigEndian<qint64>(frame.constData()) == frame.size() - kAuditLengthBytes &&
           auditRecordHash(QByteArrayView(frame).sliced(kAuditLengthBytes)) == hash;
}

QByteArray hex(quint64 v)
{
    return QByteArray::number(v, 16);
}

int removeChild(const QString& folder, const QByteArray& name, const ConsolidationHooks& hooks)
{
    holdLease(&hooks);
    if (hooks.refused && hooks.refused(name))
        return EPERM;
    return auditat::unlink(native(folder, name)) == 0 ? 0 : errno;
}

}  // namespace

void reach(const ConsolidationHooks& hooks, ConsolidationPoint point)
{
    if (hooks.reached)
        hooks.reached(point);
}

void holdLease(const ConsolidationHooks* hooks, LeasedStep step)
{
    if (!hooks)
        return;
    if (hooks->lease)
        hooks->lease->hold();
    if (hooks->leaseHeld)
        hooks->leaseHeld(step);
}

namespace {

bool isHexDigits(QByteArrayView v)
{
    return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isDigits(QByteArrayView v)
{
    return !v.isEmpty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What stands between the prefix and an ending, or null when the name has not that form. Asked for
// every child of a listing: the prefix and endings are the constants of the header as bytes.
std::optional<QByteArrayView> between(QByteArrayView name, QByteArrayView ending)
{
    constexpr QByteArrayView prefix(".consolidating-");
    if (name.size() <= prefix.size() + ending.size() || !name.startsWith(prefix) || !name.endsWith(ending))
        return std::nullopt;
    return name.sliced(prefix.size(), name.size() - prefix.size() - ending.size());
}

}  // namespace

QByteArray claimRunId(QByteArrayView claimedName)
{
    // The run and the inode, as claimedAuditName makes them: nothing else is the console's own.
    const std::optional<QByteArrayView> middle = between(claimedName, ".claimed");
    if (!middle)
        return {};
    const qsizetype dash = middle->lastIndexOf('-');
    if (dash < 0 || !isHexDigits(middle->first(dash)) || !isDigits(middle->sliced(dash + 1)))
        return {};
    return middle->first(dash).toByteArray();
}

QByteArray movedTailName(const QByteArray& runId, quint64 inode, qint64 from)
{
    return "Moved " + runId + '-' + QByteArray::number(inode) + '-' + QByteArray::number(from) + ".adb";
}

quint64 claimedInode(QByteArrayView claimedName)
{
    if (!isClaimedAuditName(claimedName))
        return 0;
    const QByteArrayView middle = claimedName.chopped(kConsolidationClaimSuffix.size());
    return middle.sliced(middle.lastIndexOf('-') + 1).toULongLong();
}

qint64 claimStoredUpTo(const MergedSource& claim, const std::function<qint64(const QByteArray&)>& sizeOf)
{
    const QByteArray runId = claimRunId(claim.claimedName);
    qint64 upTo = std::max(claim.mergedLength, claim.movedTo);
    if (runId.isEmpty())
        return upTo;  // no claim: no run moved anything out of it
    const quint64 inode = claimedInode(claim.claimedName);
    for (qint64 moved = 0; (moved = sizeOf(movedTailName(runId, inode, upTo))) > 0;)
        upTo += moved;
    return upTo;
}

bool isClaimedAuditName(QByteArrayView rawName)
{
    return !claimRunId(rawName).isEmpty();
}

bool isConsolidationTempName(QByteArrayView rawName)
{
    const std::optional<QByteArrayView> middle = between(rawName, ".tmp");
    // The safe write puts a drawn part after a dot; a name that holds ".adb" is an audit file whatever
    // else it looks like.
    return middle && !QByteArray(rawName.data(), rawName.size()).toLower().contains(".adb") &&
           std::all_of(middle->begin(), middle->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
           });
}

void syncFolder(const QString& folder)
{
    if (const std::shared_ptr<const AuditDir> dir = auditDir(folder))
        dir->sync();
}

int createConsolidationTemp(const QString& folder, const QString& kind, unsigned mode, QByteArray& nativePath)
{
    // A name drawn at random: whoever can write the folder could otherwise plant a link at a name
    // known beforehand, or take it first.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray name = kConsolidationTempPrefix.toLatin1() + QByteArray::number(qint64(::getpid())) + '-' +
                          QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        if (!kind.isEmpty())
            name += '-' + kind.toLatin1();
        nativePath = native(folder, name + ".tmp");
        const int fd = auditat::open(nativePath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        // The audit files' permissions, past the process's mask: every console that merges them must
        // be able to read what this one leaves.
        if (::fchmod(fd, (mode & 0666) | 0600) != 0) {
            const int err = errno;
            ::close(fd);
            auditat::unlink(nativePath);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

QByteArray claimedAuditName(const QByteArray& runId, quint64 inode)
{
    return kConsolidationTempPrefix.toLatin1() + runId + '-' + QByteArray::number(inode) + kConsolidationClaimSuffix.toLatin1();
}

int renameWithoutReplacing(const QString& folder, const QByteArray& from, const QByteArray& to,
                           const ConsolidationHooks* hooks)
{
    holdLease(hooks, LeasedStep::Rename);
    if (hooks && hooks->refused && hooks->refused(from))
        return EPERM;
    const QByteArray a = native(folder, from), b = native(folder, to);
    if (auditat::rename(a, b, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot rename without replacing: a second name, then the first one goes.
    if (auditat::link(a, b) != 0)
        return errno;
    if (auditat::unlink(a) != 0) {
        const int err = errno;
        auditat::unlink(b);
        return err;
    }
    return 0;
}

quint64 auditRecordHash(QByteArrayView bytes)
{
    constexpr quint64 k1 = 0x9E3779B97F4A7C15ull;
    constexpr quint64 k2 = 0xBF58476D1CE4E5B9ull;
    constexpr quint64 k3 = 0x94D049BB133111EBull;
    const auto mix = [](quint64 w) {
        w *= k2;
        return w ^ (w >> 31);
    };
    quint64 h = k1 ^ (static_cast<quint64>(bytes.size()) * k2);
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        h = (h ^ mix(qFromLittleEndian<quint64>(p))) * k3;
        h ^= h >> 29;
    }
    quint64 last = 0;
    for (qsizetype i = 0; i < n; ++i)
        last |= static_cast<quint64>(p[i]) << (8 * i);
    h = (h ^ mix(last)) * k3;
    h ^= h >> 30;
    h *= k2;
    h ^= h >> 27;
    h *= k3;
    return h ^ (h >> 31);
}

bool preadFully(int fd, char* into, qint64 bytes, qint64 at)
{
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, into, static_cast<size_t>(bytes), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        at += n;
        bytes -= n;
    }
    return true;
}

int giveBackClaim(const QString& folder, const QByteArray& runId, const MergedSource& s, const ConsolidationHooks* hooks)
{
    const int err = renameWithoutReplacing(folder, s.claimedName, s.rawName, hooks);
    if (err != EEXIST)
        return err;
    // A new file took its name meanwhile (the product writes by name).
    return renameWithoutReplacing(folder, s.claimedName,
                                  "Returned " + runId + '-' + QByteArray::number(s.inode) + ".adb", hooks);
}

// ---- the journal

namespace {

// The lines of a journal or a mark before its check line: null unless it begins with its format's
// first line and its checksum holds.
std::optional<QByteArray> checkedBody(const QByteArray& bytes, const char* magic)
{
    const qsizetype checkAt = bytes.lastIndexOf("check ");
    if (!bytes.startsWith(QByteArray(magic) + '\n') || checkAt < 0 || !bytes.endsWith('\n') ||
        (checkAt > 0 && bytes[checkAt - 1] != '\n'))
        return std::nullopt;
    bool good = false;
    const QByteArray body = bytes.left(checkAt);
    if (bytes.mid(checkAt + 6).chopped(1).toULongLong(&good, 16) != auditRecordHash(body) || !good)
        return std::nullopt;
    return body;
}

// The fields of a line, read as numbers or dotted hex; `ok` turns false at the first that is not.
struct Fields {
    bool ok = true;
    quint64 number(const QByteArray& v, int base = 10)
    {
        bool good = false;
        const quint64 n = v.toULongLong(&good, base);
        ok = ok && good;
        return n;
    }
    // Hex of possibly empty bytes after a dot, so that an empty field still reads as one.
    QByteArray dotted(const QByteArray& v)
    {
        ok = ok && v.startsWith('.');
        return QByteArray::fromHex(v.mid(1));
    }
};

}  // namespace

QByteArray ConsolidationJournal::toBytes() const
{
    QByteArray out = QByteArray(kJournalMagic) + '\n';
    const auto n = [](qint64 v) { return QByteArray::number(v); };
    for (const JournalEntry& e : entries) {
        out += "entry " + e.runId + ' ' + e.tempName.toHex() + " ." + e.fileName.toHex() + ' ' + n(qint64(e.fileDevice)) +
               ' ' + n(qint64(e.fileInode)) + ' ' + n(e.fileSize) + ' ' + n(e.records) + ' ' + hex(e.recordSum) + ' ' +
               char('0' + (e.verified ? 1 : 0) + (e.keptByItsRun ? 2 : 0)) + '\n';
        for (const MergedSource& s : e.sources) {
            QByteArrayList names{'.' + s.rawName.toHex()};
            for (const QByteArray& other : s.otherNames)
                names << other.toHex();
            out += "source " + names.join(',') + ' ' + s.claimedName.toHex() + ' ' + n(qint64(s.device)) + ' ' +
                   n(qint64(s.inode)) + ' ' + n(s.mergedLength) + ' ' + n(s.records) + ' ' + n(s.firstEnd) + ' ' +
                   hex(s.firstHash) + ' ' + n(s.lastStart) + ' ' + hex(s.lastHash) + ' ' + n(s.movedTo) + '\n';
        }
    }
    return out + "check " + hex(auditRecordHash(out)) + '\n';
}

std::optional<ConsolidationJournal> ConsolidationJournal::fromBytes(const QByteArray& bytes)
{
    Fields f;
    const std::optional<QByteArray> body = checkedBody(bytes, kJournalMagic);
    if (!body)
        return std::nullopt;
    bool& ok = f.ok;
    const auto number = [&f](const QByteArray& v, int base = 10) { return f.number(v, base); };
    const auto dotted = [&f](const QByteArray& v) { return f.dotted(v); };
    ConsolidationJournal j;
    const QList<QByteArray> lines = body->split('\n');
    for (qsizetype i = 1; i < lines.size() && ok; ++i) {
        const QList<QByteArray> p = lines[i].split(' ');
        if (p.size() == 1 && p[0].isEmpty())
            continue;
        if (p[0] == "entry" && p.size() == 10) {
            JournalEntry e;
            e.runId = p[1];
            e.tempName = QByteArray::fromHex(p[2]);
            e.fileName = dotted(p[3]);
            e.fileDevice = number(p[4]);
            e.fileInode = number(p[5]);
            e.fileSize = qint64(number(p[6]));
            e.records = qint64(number(p[7]));
            e.recordSum = number(p[8], 16);
            // 1: verified; 2 on top: kept by its run. A console that knows no 2 reads the entry as not
            // verified yet, and reads the published file through again.
            const int state = p[9].size() == 1 ? p[9][0] - '0' : -1;
            ok = ok && state >= 0 && state <= 3;
            e.verified = (state & 1) != 0;
            e.keptByItsRun = (state & 2) != 0;
            ok = ok && !e.runId.isEmpty();
            j.entries.push_back(std::move(e));
        } else if (p[0] == "source" && p.size() == 12 && !j.entries.empty()) {
            MergedSource s;
            const QList<QByteArray> names = p[1].split(',');
            s.rawName = dotted(names[0]);
            for (qsizetype k = 1; k < names.size(); ++k)
                s.otherNames.push_back(QByteArray::fromHex(names[k]));
            s.claimedName = QByteArray::fromHex(p[2]);
            s.device = number(p[3]);
            s.inode = number(p[4]);
            s.mergedLength = qint64(number(p[5]));
            s.records = qint64(number(p[6]));
            s.firstEnd = qint64(number(p[7]));
            s.firstHash = number(p[8], 16);
            s.lastStart = qint64(number(p[9]));
            s.lastHash = number(p[10], 16);
            s.movedTo = qint64(number(p[11]));
            ok = ok && isClaimedAuditName(s.claimedName) && (s.movedTo == 0 || s.movedTo >= s.mergedLength);
            j.entries.back().sources.push_back(std::move(s));
        } else {
            ok = false;
        }
    }
    if (!ok)
        return std::nullopt;
    return j;
}

bool ConsolidationJournal::holds(quint64 device, quint64 inode) const
{
    for (const JournalEntry& e : entries)
        for (const MergedSource& s : e.sources)
            if (s.device == device && s.inode == inode)
                return true;
    return false;
}

namespace {

// Reads a small file of a run whole, never through a link and never waiting on a FIFO. False, with
// the reason in `why` (empty when it does not exist), when it cannot be read; `mode` is its permissions.
bool readRunFile(const QString& path, QByteArray& bytes, QString& why, unsigned* mode = nullptr)
{
    using Found = SharedFileRead::Found;
    // Through the folder held open: never the folder's path again.
    QByteArray name;
    const std::shared_ptr<const AuditDir> dir = auditDirOfChild(QFile::encodeName(path), name);
    SharedFileRead read;
    if (dir) {
        read = readSharedFileAt(dir->fd(), name, path, {.limit = kConsolidationJournalMaxBytes + 1});
    } else {
        read.found = errno == ENOENT ? Found::Nothing : Found::Unreadable;
        read.why = systemErrorText(errno);
    }
    if (read.found == Found::Nothing)
        why.clear();
    else if (read.found == Found::Unreadable)
        why = read.why;
    else if (S_ISDIR(read.mode))
        why = systemErrorText(EISDIR);
    else if (read.found == Found::NotAFile)
        why = QStringLiteral("it is %1, not a file").arg(read.why);
    else if (read.bytes.size() > kConsolidationJournalMaxBytes)
        why = QStringLiteral("it is larger than any journal of a run (%1 bytes)").arg(read.size);
    else if (read.bytes.isEmpty())
        why = QStringLiteral("it is empty");
    else
        bytes = std::move(read.bytes);
    if (mode && read.mode != 0 && !S_ISLNK(read.mode))
        *mode = read.mode & 0777;
    return why.isEmpty() && read.isFile();
}

// A small file of a run, written whole and synced under a temporary name of the run's
// (createConsolidationTemp), then put in place at `path` over whatever stands there, right after
// `beforeRename`: it raises FileError, as everything else here, the temporary file removed. The name
// must hold the file written afterwards.
void writeRunFile(const QString& folder, const QString& path, const QString& kind, const QByteArray& bytes,
                  unsigned mode, const std::function<void()>& beforeRename)
{
    QByteArray staged;
    const int fd = createConsolidationTemp(folder, kind, mode, staged);
    if (fd < 0)
        throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(path, systemErrorText(errno)));
    auto dropStaged = qScopeGuard([&] {
        ::close(fd);
        auditat::unlink(staged);
    });
    if (const int err = pwriteFully(fd, bytes.constData(), bytes.size(), 0))
        throw FileError(QStringLiteral("Could not write \"%1\": %2").arg(path, systemErrorText(err)));
    if (::fsync(fd) != 0)
        throw FileError(QStringLiteral("Could not save \"%1\": %2").arg(path, systemErrorText(errno)));
    if (beforeRename)
        beforeRename();
    if (auditat::rename(staged, QFile::encodeName(path)) != 0)
        throw FileError(QStringLiteral("Could not replace \"%1\": %2").arg(path, systemErrorText(errno)));
    struct stat written {}, named {};
    if (::fstat(fd, &written) != 0 || auditat::lstat(QFile::encodeName(path), &named) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino)
        throw FileError(QStringLiteral("\"%1\" was not saved: once the new version was put in place, that name held "
                                       "something else instead of it.")
                            .arg(path));
    dropStaged.dismiss();
    ::close(fd);
    syncFolder(folder);
}

}  // namespace

JournalRead readConsolidationJournal(const QString& folder)
{
    JournalRead read;
    const QString path = journalPath(folder);
    const auto unusable = [&](const QString& why) {
        read.state = JournalRead::State::Unusable;
        read.problem = QStringLiteral("Nothing is compressed while the consolidation journal \"%1\" cannot be used: %2. "
                                      "It names files whose records may already be stored in a compressed file, "
                                      "and is kept as it is.")
                           .arg(path, why);
        return read;
    };
    QByteArray bytes;
    QString why;
    if (!readRunFile(path, bytes, why, &read.mode))
        return why.isEmpty() ? read : unusable(why);
    std::optional<ConsolidationJournal> journal = ConsolidationJournal::fromBytes(bytes);
    if (!journal) {
        const bool otherVersion = bytes.startsWith(kJournalMagicStem) && !bytes.startsWith(QByteArray(kJournalMagic) + '\n');
        return unusable(otherVersion ? QStringLiteral("it is of another format version")
                                     : QStringLiteral("it is damaged or cut short (its checksum does not hold)"));
    }
    read.state = JournalRead::State::Read;
    read.journal = std::move(*journal);
    return read;
}

void writeConsolidationJournal(const QString& folder, const ConsolidationJournal& journal, unsigned mode,
                               const ConsolidationHooks* hooks)
{
    const QByteArray path = QFile::encodeName(journalPath(folder));
    if (journal.entries.empty()) {
        holdLease(hooks, LeasedStep::JournalWrite);
        // Not synced: should the removal be lost, the next completion finds every source gone.
        if (auditat::unlink(path) != 0 && errno != ENOENT)
            throw FileError(QStringLiteral("Could not remove \"%1\": %2").arg(journalPath(folder), systemErrorText(errno)));
        return;
    }
    holdLease(hooks);
    // Written and synced under a name of its own, then put in place by a rename right after the lease's
    // last check: a console held up while it writes (a share that blocks on the sync) finds its lock
    // lost before the journal it wrote can replace the one of the console that took the lock over.
    // Whoever may merge the audit files must be able to read what a run of another account left.
    writeRunFile(folder, journalPath(folder), QStringLiteral("journal"), journal.toBytes(), mode,
                 [hooks] { holdLease(hooks, LeasedStep::JournalWrite); });
}

// ---- the mark of a run

QByteArray runMarkName(const QByteArray& runId)
{
    return kConsolidationTempPrefix.toLatin1() + runId + kConsolidationMarkSuffix.toLatin1();
}

QByteArray runMarkBytes(const JournalEntry& e)
{
    const auto n = [](qint64 v) { return QByteArray::number(v); };
    QByteArray out = QByteArray(kMarkMagic) + '\n';
    out += "run " + e.runId + " ." + e.fileName.toHex() + ' ' + n(e.fileSize) + ' ' + n(e.records) + ' ' + hex(e.recordSum) + '\n';
    for (const MergedSource& s : e.sources)
        out += "claim ." + s.rawName.toHex() + ' ' + s.claimedName.toHex() + ' ' + n(s.mergedLength) + ' ' + n(s.movedTo) + '\n';
    return out + "check " + hex(auditRecordHash(out)) + '\n';
}

std::optional<JournalEntry> runMarkFromBytes(const QByteArray& bytes)
{
    Fields f;
    const std::optional<QByteArray> body = checkedBody(bytes, kMarkMagic);
    if (!body)
        return std::nullopt;
    bool& ok = f.ok;
    const auto number = [&f](const QByteArray& v, int base = 10) { return f.number(v, base); };
    const auto dotted = [&f](const QByteArray& v) { return f.dotted(v); };
    const QList<QByteArray> lines = body->split('\n');
    JournalEntry e;
    for (qsizetype i = 1; i < lines.size() && ok; ++i) {
        const QList<QByteArray> p = lines[i].split(' ');
        if (p.size() == 1 && p[0].isEmpty())
            continue;
        if (p[0] == "run" && p.size() == 6 && e.runId.isEmpty()) {
            e.runId = p[1];
            e.fileName = dotted(p[2]);
            e.fileSize = qint64(number(p[3]));
            e.records = qint64(number(p[4]));
            e.recordSum = number(p[5], 16);
            ok = ok && isHexDigits(e.runId);
        } else if (p[0] == "claim" && p.size() == 5 && !e.runId.isEmpty()) {
            MergedSource s;
            s.rawName = dotted(p[1]);
            s.claimedName = QByteArray::fromHex(p[2]);
            s.mergedLength = qint64(number(p[3]));
            s.movedTo = qint64(number(p[4]));
            ok = ok && claimRunId(s.claimedName) == e.runId;
            e.sources.push_back(std::move(s));
        } else {
            ok = false;
        }
    }
    if (!ok || e.runId.isEmpty())
        return std::nullopt;
    return e;
}

std::optional<JournalEntry> readRunMark(const QString& folder, const QByteArray& runId, QString* unusable)
{
    QByteArray bytes;
    QString why;
    const auto fail = [&](const QString& reason) {
        if (unusable)
            *unusable = reason;
        return std::nullopt;
    };
    if (!readRunFile(QFile::decodeName(native(folder, runMarkName(runId))), bytes, why))
        return fail(why);
    std::optional<JournalEntry> mark = runMarkFromBytes(bytes);
    if (!mark)
        return fail(QStringLiteral("it is damaged or cut short (its checksum does not hold)"));
    if (mark->runId != runId)
        return fail(QStringLiteral("it names another compression than its name does"));
    return mark;
}

void writeRunMark(const QString& folder, const JournalEntry& entry, unsigned mode, const ConsolidationHooks* hooks)
{
    holdLease(hooks);
    writeRunFile(folder, QFile::decodeName(native(folder, runMarkName(entry.runId))), QStringLiteral("mark"),
                 runMarkBytes(entry), mode, {});
}

namespace {

// A claimed file as the administrator knows it: the name it was listed under, then the name it has now.
QString claimShown(const QByteArray& rawName, const QByteArray& claimedName)
{
    if (rawName.isEmpty())
        return QStringLiteral("\"%1\"").arg(shown(claimedName));
    return QStringLiteral("\"%1\" (now \"%2\")").arg(shown(rawName), shown(claimedName));
}

bool journalNames(const ConsolidationJournal& journal, QByteArrayView claimedName)
{
    for (const JournalEntry& e : journal.entries)
        for (const MergedSource& s : e.sources)
            if (s.claimedName == claimedName)
                return true;
    return false;
}

}  // namespace

namespace {

std::vector<QByteArray> folderNames(const QString& folder);
std::vector<FolderFile> auditFilesOf(const QString& folder, const std::vector<QByteArray>& names,
                                     std::vector<QByteArray>* consolidated = nullptr);

// Where the bytes of a file (open at `fd`) from `upTo` on are stored already: in tails moved out at that
// offset (any but the file itself, `self`), else, where they stand right after its records in the
// consolidated file `in` (from `at`), to its end (a file cut short within a record). `upTo` where
// neither.
qint64 storedBeyond(const QString& folder, const MovedTails& tails, int fd, qint64 upTo, const QByteArray& self,
                    const QByteArray& in, qint64 at)
{
    const qint64 moved = tails.follow(folder, fd, upTo, self);
    if (moved > upTo)
        return moved;
    struct stat st {};
    if (!in.isEmpty() && at >= 0 && restStandsAt(folder, fd, upTo, in, at) && ::fstat(fd, &st) == 0)
        return qint64(st.st_size);
    return upTo;
}

// Claims that nothing a run wrote accounts for, settled by their records: see settleUnaccountedClaims.
void settleClaims(const QString& folder, const std::vector<QByteArray>& names, const std::vector<QByteArray>& claims,
                  const std::vector<QByteArray>& consolidated, ConsolidationJournal& journal, const ConsolidationHooks& h,
                  unsigned mode, ClaimsSettling& out)
{
    const ClaimsSettled settled = settleByRecords(folder, claims, consolidated);
    QStringList unclear;
    for (size_t c = 0; c < claims.size(); ++c)
        if (settled.claims[c].state == ClaimSettlement::State::Unclear)
            unclear << QStringLiteral("\"%1\" (%2)").arg(shown(claims[c]), settled.claims[c].why);
    if (!unclear.isEmpty()) {
        out.stopped = true;
        const bool one = unclear.size() == 1;
        out.problems << QStringLiteral("Nothing is compressed while %1 that a compression claimed, and that no "
                                       "consolidation journal accounts for, cannot be told apart from what the compressed "
                                       "files hold: %2. To go on, move %3 out of the audit folder \"%4\" and keep %3 for "
                                       "your system administrator: what %5 that no compressed file holds goes out of the "
                                       "audit database with %3. Do not name %3 back as %6: the records stored already "
                                       "would be stored twice.")
                            .arg(one ? QStringLiteral("a file") : QStringLiteral("%1 files").arg(unclear.size()),
                                 namesInShort(unclear), one ? QStringLiteral("it") : QStringLiteral("them"), folder,
                                 one ? QStringLiteral("it holds") : QStringLiteral("they hold"),
                                 one ? QStringLiteral("an audit file") : QStringLiteral("audit files"));
        return;  // nothing is done on a guess, to these or to the others
    }
    std::map<QByteArray, std::optional<JournalEntry>> markOf;  // by run, once read
    const auto toldOf = [&](const QByteArray& claim) -> const MergedSource* {
        auto [at, first] = markOf.try_emplace(claimRunId(claim));
        if (first)
            at->second = readRunMark(folder, at->first);
        if (at->second)
            for (const MergedSource& s : at->second->sources)
                if (s.claimedName == claim)
                    return &s;
        return nullptr;
    };
    std::map<std::pair<QByteArray, int>, JournalEntry> published;  // by run and consolidated file
    // A file under further names (hard links) was merged under its first one: those go with it, as the
    // journal would have named them.
    std::multimap<std::pair<quint64, quint64>, QByteArray> audit;
    if (std::any_of(settled.claims.begin(), settled.claims.end(),
                    [](const ClaimSettlement& c) { return c.state == ClaimSettlement::State::Published; }))
        for (const QByteArray& name : names) {
            struct stat st {};
            if (classifyAuditName(QString::fromUtf8(name)) == AuditFileClass::Audit && !isClaimedAuditName(name) &&
                auditat::lstat(native(folder, name), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
                audit.emplace(std::pair{quint64(st.st_dev), quint64(st.st_ino)}, name);
        }
    QStringList stuck;
    const MovedTails tails(names);
    for (size_t c = 0; c < claims.size(); ++c) {
        const ClaimSettlement& settlement = settled.claims[c];
        const MergedSource* told = toldOf(claims[c]);
        MergedSource s = settlement.extent;
        s.claimedName = claims[c];
        s.inode = claimedInode(claims[c]);
        s.rawName = told ? told->rawName : QByteArray();
        struct stat st {};
        if (auditat::lstat(native(folder, claims[c]), &st) == 0) {
            s.device = quint64(st.st_dev);
            if (journal.entries.empty() && published.empty())
                mode = unsigned(st.st_mode) & 0777;  // the audit files' mode, there being no journal to keep it
            const auto [from, to] = audit.equal_range({quint64(st.st_dev), quint64(st.st_ino)});
            for (auto it = from; it != to; ++it)
                s.otherNames.push_back(it->second);
        }
        const QByteArray runId = claimRunId(claims[c]);
        if (settlement.state == ClaimSettlement::State::NotStored) {
            // Never stored elsewhere: the audit file it was, under its listed name where the mark tells it.
            if (s.rawName.isEmpty())
                s.rawName = "Returned " + runId + '-' + QByteArray::number(s.inode) + ".adb";
            const int err = giveBackClaim(folder, runId, s, &h);
            if (err == 0)
                out.changed = true;
            else if (err != ENOENT)
                stuck << QStringLiteral("%1 (%2)").arg(claimShown(QByteArray(), s.claimedName), systemErrorText(err));
            continue;
        }
        const ConsolidatedFileRead& file = settled.files[size_t(settlement.file)];
        if (told && told->movedTo >= s.mergedLength)
            s.movedTo = told->movedTo;  // tails moved out that a later run may have merged away since
        // And what follows its records that stands in tails moved out already: of its own run, or, for a
        // copy claimed again, of the source whose bytes it holds.
        if (const std::unique_ptr<QFile> claim = openAuditChild(folder, claims[c])) {
            const qint64 upTo = std::max(s.mergedLength, s.movedTo);
            const qint64 stored = storedBeyond(folder, tails, claim->handle(), upTo, claims[c],
                                               upTo == s.mergedLength ? file.rawName : QByteArray(), settlement.at + upTo);
            if (stored > upTo)
                s.movedTo = stored;
        }
        JournalEntry& entry = published[{runId, settlement.file}];
        entry.runId = runId;
        entry.fileName = file.rawName;
        entry.fileDevice = file.device;
        entry.fileInode = file.inode;
        entry.fileSize = file.size;
        entry.records = file.records;
        entry.recordSum = file.recordSum;
        entry.verified = true;
        entry.readJustNow = true;  // read through by the settlement
        entry.sources.push_back(std::move(s));
    }
    if (!stuck.isEmpty()) {
        out.stopped = true;
        out.problems << QStringLiteral("Nothing is compressed while %1 that a compression claimed and whose records are "
                                       "stored nowhere else could not be named back as audit files: %2.")
                            .arg(stuck.size() == 1 ? QStringLiteral("a file") : QStringLiteral("%1 files").arg(stuck.size()),
                                 namesInShort(stuck));
    }
    if (published.empty())
        return;
    // Journaled before anything is done to them: a completion that dies on the way is completed again.
    for (auto& [key, entry] : published)
        journal.entries.push_back(std::move(entry));
    try {
        writeConsolidationJournal(folder, journal, mode, &h);
    } catch (const FileError& e) {
        for (size_t k = 0; k < published.size(); ++k)
            journal.entries.pop_back();
        out.problems << e.message();
        out.stopped = true;
        return;
    }
    out.changed = true;
    const JournalCompletion done = completeConsolidationJournal(folder, journal, out.problems, &h, mode);
    out.stopped = out.stopped || done.stopped;
}

// The runs of the marks among these names that no entry of the journal accounts for.
std::vector<QByteArray> runsMarkedWithoutEntry(const std::vector<QByteArray>& names, const ConsolidationJournal& journal)
{
    std::vector<QByteArray> runs;
    for (const QByteArray& name : names) {
        const std::optional<QByteArrayView> middle = between(name, ".mark");
        if (!middle || !isHexDigits(*middle))
            continue;
        QByteArray runId = middle->toByteArray();
        if (std::none_of(journal.entries.begin(), journal.entries.end(), [&](const JournalEntry& e) { return e.runId == runId; }))
            runs.push_back(std::move(runId));
    }
    return runs;
}

}  // namespace

std::vector<JournalEntry> marksWithoutJournal(const QString& folder, const std::vector<QByteArray>& names,
                                              const ConsolidationJournal& journal)
{
    std::vector<JournalEntry> marks;
    for (const QByteArray& runId : runsMarkedWithoutEntry(names, journal)) {
        std::optional<JournalEntry> mark = readRunMark(folder, runId);
        struct stat st {};
        if (!mark || mark->fileName.isEmpty() || auditat::lstat(native(folder, mark->fileName), &st) != 0 ||
            !S_ISREG(st.st_mode) || qint64(st.st_size) != mark->fileSize)
            continue;  // nothing published that it tells of: its claims are audit files still
        // A mark that names every source its file holds tells where each one's records begin there.
        placeSources(*mark);
        std::erase_if(mark->sources, [&](const MergedSource& s) {
            struct stat claim {};
            return s.mergedLength < 0 || auditat::lstat(native(folder, s.claimedName), &claim) == 0 || errno != ENOENT;
        });
        if (!mark->sources.empty())
            marks.push_back(std::move(*mark));
    }
    return marks;
}

void takeRunsLife(const QString& folder, JournalEntry& entry, const std::vector<QByteArray>& names)
{
    // Not the journal's time: it is rewritten by whichever console completes any run.
    qint64 began = 0, alive = writtenNs(folder, runMarkName(entry.runId));
    const auto wrote = [&](const QByteArray& name) {
        const qint64 born = bornNs(folder, name);
        if (born > 0 && (began == 0 || born < began))
            began = born;
        alive = std::max(alive, writtenNs(folder, name));
    };
    for (const QByteArray& name : {entry.tempName, entry.fileName})
        if (!name.isEmpty())
            wrote(name);
    for (const QByteArray& name : names)
        if (isConsolidationTempName(name))
            wrote(name);
    entry.beganNs = began;
    entry.aliveUntilNs = began > 0 ? alive : 0;
}

MarkedSources findMarkedSources(const QString& folder, const std::vector<JournalEntry>& marks,
                                const std::vector<FolderFile>& auditFiles)
{
    MarkedSources out;
    std::vector<FolderFile> free = auditFiles;  // each file stands for one source at most
    for (const JournalEntry& mark : marks) {
        std::vector<SourceLook> looks;
        // Without the journal, nothing tells whether the folder was copied since (which makes every
        // file anew): the files' times tell nothing of the run's life.
        const JournalEntry life;
        for (const MergedSource& s : mark.sources)
            looks.push_back({&s, mark.fileName, s.publishedAt, false, true, life.beganNs, life.aliveUntilNs});
        const std::vector<std::vector<SourceFound>> found = findSourcesByContent(folder, looks, free, false);
        if (std::all_of(found.begin(), found.end(), [](const auto& f) { return f.empty(); }))
            continue;
        // Only the very file the run published tells that nothing else of its sources' is stored: the
        // lists read what of these files stands there from there (their bytes tell), but a completion
        // does nothing.
        const ClaimsSettled published = settleByRecords(folder, {}, {mark.fileName});
        if (published.files.size() != 1 || published.files[0].size != mark.fileSize ||
            published.files[0].records != mark.records || published.files[0].recordSum != mark.recordSum)
            out.altered << QStringLiteral("\"%1\" (its records are not the ones its mark \"%2\" says were compressed "
                                          "into it)")
                               .arg(shown(mark.fileName), shown(runMarkName(mark.runId)));
        for (size_t k = 0; k < found.size(); ++k)
            for (const SourceFound& one : found[k]) {
                out.found.push_back({one.rawName, mark.sources[k], one.stored, one.itself});
                std::erase_if(free, [&](const FolderFile& f) { return f.rawName == one.rawName; });
            }
    }
    return out;
}

std::vector<UnusableMark> unusableMarks(const QString& folder, const std::vector<QByteArray>& names,
                                        const ConsolidationJournal& journal)
{
    std::vector<UnusableMark> unusable;
    for (const QByteArray& runId : runsMarkedWithoutEntry(names, journal)) {
        QString why;
        if (!readRunMark(folder, runId, &why) && !why.isEmpty())
            unusable.push_back({runMarkName(runId), why});
    }
    return unusable;
}

std::vector<qint64> storedByBytes(const QString& folder, const std::vector<QByteArray>& names,
                                  const std::vector<QByteArray>& files, const std::vector<QByteArray>& consolidated)
{
    std::vector<qint64> stored(files.size(), 0);
    const ClaimsSettled settled = consolidated.empty() ? ClaimsSettled() : settleByRecords(folder, files, consolidated);
    const MovedTails tails(names);
    for (size_t k = 0; k < files.size(); ++k) {
        const std::unique_ptr<QFile> file = openAuditChild(folder, files[k]);
        if (!file)
            continue;
        const ClaimSettlement* c = settled.claims.empty() || settled.claims[k].file < 0 ? nullptr : &settled.claims[k];
        const qint64 upTo = c ? c->extent.mergedLength : 0;
        // A tail moved out is its own bytes' keeper, never a copy of them.
        stored[k] = storedBeyond(folder, tails, file->handle(), upTo, files[k],
                                 c && upTo > 0 ? settled.files[size_t(c->file)].rawName : QByteArray(), c ? c->at + upTo : -1);
    }
    return stored;
}

StoredAlready auditFilesStoredAlready(const QString& folder, const std::vector<QByteArray>& names)
{
    std::vector<QByteArray> audit, consolidated;
    const std::vector<FolderFile> files = auditFilesOf(folder, names, &consolidated);
    for (const FolderFile& f : files)
        audit.push_back(f.rawName);
    StoredAlready out;
    if (audit.empty())
        return out;
    // What a usable mark finds is claimed again by the next run, as it tells.
    const MarkedSources marked = findMarkedSources(folder, marksWithoutJournal(folder, names, ConsolidationJournal()), files);
    const std::vector<qint64> stored = storedByBytes(folder, names, audit, consolidated);
    for (size_t c = 0; c < audit.size(); ++c) {
        if (stored[c] <= 0)
            continue;
        if (std::any_of(marked.found.begin(), marked.found.end(), [&](const MarkedSources::Found& f) { return f.rawName == audit[c]; }))
            out.known.push_back(audit[c]);
        else
            out.files.push_back({audit[c], files[c].inode, stored[c], files[c].size});
    }
    return out;
}

QString wayOutOfUnusableRunFile(const QString& folder, const QString& damaged)
{
    return wayOutOfUnusableRunFile(folder, damaged, auditFilesStoredAlready(folder, folderNames(folder)));
}

QString wayOutOfUnusableRunFile(const QString& folder, const QString& damaged, const StoredAlready& stored)
{
    const auto quoted = [](const QByteArray& name) { return QStringLiteral("\"%1\"").arg(shown(name)); };
    QString known;
    if (!stored.known.empty()) {
        QStringList names;
        for (const QByteArray& name : stored.known)
            names << quoted(name);
        known = QStringLiteral(" %1 %2 with records that a compressed file holds already, but the mark of the "
                               "compression that took %3 tells what of %3 is stored, so that %4 never stored twice.")
                    .arg(namesInShort(names), stored.known.size() == 1 ? QStringLiteral("begins") : QStringLiteral("begin"),
                         stored.known.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                         stored.known.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"));
    }
    if (stored.files.empty())
        return QStringLiteral("To go on, move \"%1\" out of the audit folder and keep it for your system administrator.%2")
            .arg(damaged, known);
    // A few at a time, each one named: an administrator cannot move "and 40 more". Each goes out where
    // every byte of it is stored already; one that holds more is renamed to a claim instead, which the
    // next compression settles by its records: what no compressed file holds is kept.
    constexpr size_t kFew = 5;
    QStringList out, renamed;
    for (size_t k = 0; k < std::min(kFew, stored.files.size()); ++k) {
        const StoredAlready::File& f = stored.files[k];
        if (f.stored >= f.size)
            out << quoted(f.rawName);
        else
            renamed << QStringLiteral("\"%1\" to \"%2\"")
                           .arg(shown(f.rawName), shown(claimedAuditName(QByteArray::number(f.inode, 16), f.inode)));
    }
    QString first;
    if (!out.isEmpty())
        first = QStringLiteral(" First move %1 out of the audit folder \"%2\" and keep %3 for your system administrator: "
                               "every record %4 is stored already, and would be stored twice.")
                    .arg(QLocale::c().createSeparatedList(out), folder, out.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                         out.size() == 1 ? QStringLiteral("it holds") : QStringLiteral("they hold"));
    if (!renamed.isEmpty())
        first += QStringLiteral(" %1 rename %2 in the audit folder \"%3\": %4 with records stored already and %5 "
                                "records after them that are stored nowhere else. Renamed so, %6 compressed keeping only "
                                "what is not stored yet; moved out, those records would go out of the audit database "
                                "with %7.")
                     .arg(out.isEmpty() ? QStringLiteral("First") : QStringLiteral("Also"),
                          QLocale::c().createSeparatedList(renamed), folder,
                          renamed.size() == 1 ? QStringLiteral("it begins") : QStringLiteral("they begin"),
                          renamed.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold"),
                          renamed.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"),
                          renamed.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    const size_t left = stored.files.size() - std::min(kFew, stored.files.size());
    const QString last = left == 0
                             ? QStringLiteral(" Then move \"%1\" out of the audit folder too.").arg(damaged)
                             : QStringLiteral(" %1 named once these are done. Move \"%2\" out of the audit folder only "
                                              "once no file is named here any more.")
                                   .arg(left == 1 ? QStringLiteral("1 more such file is")
                                                  : QStringLiteral("%1 more such files are").arg(left),
                                        damaged);
    return QStringLiteral("To go on:") + first + last + known;
}

namespace {

// Where a run's journal is gone but its mark stands, the mark alone names what the run published: each
// source findMarkedSources finds is claimed again under its claimed name, to be settled with the claims
// that stand. Nothing is merged before: it would be stored twice. False when one that may be such a
// source cannot be told apart or claimed again: the run stops.
bool claimAgainByMarks(const QString& folder, const std::vector<QByteArray>& names, const ConsolidationJournal& journal,
                       const ConsolidationHooks& h, ClaimsSettling& out)
{
    const std::vector<JournalEntry> marks = marksWithoutJournal(folder, names, journal);
    if (marks.empty())
        return true;
    const MarkedSources sources = findMarkedSources(folder, marks, auditFilesOf(folder, names));
    if (!sources.altered.isEmpty()) {
        // Nothing is claimed again while what the run published cannot be told.
        out.problems << QStringLiteral("Nothing is compressed while %1 is not what the mark of the compression that "
                                       "wrote it says: %2. The mark and the files it names are kept as they are; "
                                       "restore the compressed file from a backup to go on.")
                            .arg(sources.altered.size() == 1 ? QStringLiteral("a compressed file")
                                                             : QStringLiteral("%1 compressed files").arg(sources.altered.size()),
                                 namesInShort(sources.altered));
        return false;
    }
    QStringList stuck;
    bool renamed = false;
    for (const MarkedSources::Found& f : sources.found) {
        // The very file under its claimed name; a copy under a claim of its own, its bytes known by the
        // settlement as they stand where its source's do.
        struct stat st {};
        const QByteArray to = f.itself || auditat::lstat(native(folder, f.rawName), &st) != 0
                                  ? f.source.claimedName
                                  : claimedAuditName(claimRunId(f.source.claimedName), quint64(st.st_ino));
        const int err = renameWithoutReplacing(folder, f.rawName, to, &h);
        if (err == 0)
            renamed = true;
        else if (err != ENOENT)
            stuck << QStringLiteral("\"%1\" (%2)").arg(shown(f.rawName), systemErrorText(err));
    }
    out.changed = out.changed || renamed;
    if (!stuck.isEmpty())
        out.problems << QStringLiteral("Nothing is compressed while %1 that %2 records already stored in a compressed file "
                                       "could not be claimed again: %3.")
                            .arg(stuck.size() == 1 ? QStringLiteral("a file") : QStringLiteral("%1 files").arg(stuck.size()),
                                 stuck.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold"), namesInShort(stuck));
    return stuck.isEmpty();
}

}  // namespace

ClaimsSettling settleUnaccountedClaims(const QString& folder, const std::vector<QByteArray>& listed,
                                       ConsolidationJournal& journal, const ConsolidationHooks* hooks, unsigned mode)
{
    ClaimsSettling settling;
    const ConsolidationHooks& h = hooks ? *hooks : kDefaultHooks;
    // A mark that cannot be read may name sources named back as audit files: removed, or gone by, it
    // would let them be merged a second time.
    if (const std::vector<UnusableMark> damaged = unusableMarks(folder, listed, journal); !damaged.empty()) {
        // The same files are named for each: the folder is read through once.
        const StoredAlready stored = auditFilesStoredAlready(folder, listed);
        for (const UnusableMark& mark : damaged) {
            const QString path = folder + QLatin1Char('/') + shown(mark.rawName);
            settling.problems << QStringLiteral("Nothing is compressed while the mark \"%1\" of a compression cannot be "
                                                "used: %2. It names files whose records may already be stored in a "
                                                "compressed file, and is kept as it is. %3")
                                     .arg(path, mark.why, wayOutOfUnusableRunFile(folder, path, stored));
        }
        settling.stopped = true;
        return settling;
    }
    if (!claimAgainByMarks(folder, listed, journal, h, settling)) {
        settling.stopped = true;
        return settling;  // nothing is done on a guess
    }
    // What was claimed again is settled with the claims that stood.
    const std::vector<QByteArray> names = settling.changed ? folderNames(folder) : listed;
    std::vector<QByteArray> unaccounted, consolidated;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (!isClaimedAuditName(name) || journalNames(journal, name) || auditat::lstat(native(folder, name), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;  // accounted for, gone, or nothing a run made
        unaccounted.push_back(name);
    }
    if (!unaccounted.empty()) {
        for (const QByteArray& name : names)
            if (classifyAuditName(QString::fromUtf8(name)) == AuditFileClass::Consolidated)
                consolidated.push_back(name);
        settleClaims(folder, names, unaccounted, consolidated, journal, h, mode, settling);
        if (settling.stopped)
            return settling;  // every mark is kept while a claim of its run may stand
    }
    // A mark goes with the last claim of its run: one that outlived them (a run that died in between)
    // is gone now.
    const std::vector<QByteArray> now = settling.changed ? folderNames(folder) : names;
    std::vector<QByteArray> claimedRuns;
    for (const QByteArray& name : now)
        if (const QByteArray runId = claimRunId(name); !runId.isEmpty())
            claimedRuns.push_back(runId);
    for (const QByteArray& runId : runsMarkedWithoutEntry(now, journal))
        if (std::find(claimedRuns.begin(), claimedRuns.end(), runId) == claimedRuns.end())
            removeChild(folder, runMarkName(runId), h);
    return settling;
}

// ---- retiring the sources of a journal

namespace {

// Differs: it stands but is not what the journal says, and nothing of its entry may be done.
enum class Known { Yes, No, Differs, CannotTell };

// The published file is the entry's: the same name, size and records (their count and sum); its
// identity only spares the read of one read back as written by the run completing it now (a claim
// goes only once its records are found in the file as it stands). A copy of the folder gives every
// file a new identity and keeps the rest. A failure to look (a share that errs, no descriptor left)
// proves nothing either way.
Known publishedFileVerifies(const QString& folder, JournalEntry& j, QString& why)
{
    if (j.fileName.isEmpty())
        return Known::No;
    const int fd = auditat::open(native(folder, j.fileName), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return Known::No;  // never published: the run died before it
        why = errno == ELOOP ? QStringLiteral("it is a symbolic link") : systemErrorText(errno);
        return errno == ELOOP ? Known::Differs : Known::CannotTell;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Known::CannotTell;
    }
    if (!S_ISREG(st.st_mode) || st.st_size != j.fileSize) {
        ::close(fd);
        why = S_ISREG(st.st_mode) ? QStringLiteral("it holds %1 bytes, not %2").arg(qint64(st.st_size)).arg(j.fileSize)
                                  : QStringLiteral("it is not a file");
        return Known::Differs;
    }
    if (j.verified && j.readJustNow && quint64(st.st_dev) == j.fileDevice && quint64(st.st_ino) == j.fileInode) {
        ::close(fd);
        return Known::Yes;
    }
    bool ok = true;
    qint64 records = 0;
    quint64 sum = 0;
    QByteArray buffer;
    bool readFailed = false;
    for (qint64 at = 0; ok && at < j.fileSize;) {
        char length[kAuditLengthBytes];
        if (j.fileSize - at < kAuditLengthBytes || !preadFully(fd, length, kAuditLengthBytes, at)) {
            readFailed = j.fileSize - at >= kAuditLengthBytes;
            ok = false;
            break;
        }
        const qint64 n = qFromBigEndian<qint64>(length);
        if (n < 0 || n > kAuditMaxRecordBytes || n > j.fileSize - at - kAuditLengthBytes) {
            ok = false;
            break;
        }
        buffer.resize(n);
        ok = preadFully(fd, buffer.data(), n, at + kAuditLengthBytes);
        readFailed = !ok;
        sum += auditRecordHash(buffer);
        ++records;
        at += kAuditLengthBytes + n;
    }
    ::close(fd);
    if (readFailed)
        return Known::CannotTell;
    if (!ok || records != j.records || sum != j.recordSum) {
        why = QStringLiteral("its records are not the ones compressed into it");
        return Known::Differs;
    }
    // Known again by its contents: from here on by its identity, as a file this run read back.
    j.fileDevice = quint64(st.st_dev);
    j.fileInode = quint64(st.st_ino);
    j.readJustNow = true;
    return Known::Yes;
}

// The merged extent is what the journal says: nothing, or frames from offset 0 whose first and last
// records are the ones merged. Nothing of a source is trusted on an extent that does not check.
bool extentChecks(int fd, const MergedSource& s)
{
    if (s.records == 0)
        return s.mergedLength == 0;
    if (s.firstEnd <= 0 || s.firstEnd > s.mergedLength || s.lastStart < 0 || s.lastStart >= s.mergedLength ||
        (s.records == 1) != (s.firstEnd == s.mergedLength && s.lastStart == 0) ||
        (s.records > 1 && s.lastStart < s.firstEnd))
        return false;
    return frameMatches(fd, 0, s.firstEnd, s.firstHash) && frameMatches(fd, s.lastStart, s.mergedLength, s.lastHash);
}

// One source of a published entry on its way out, held open to the end.
struct Retiring {
    MergedSource* source = nullptr;
    QByteArray runId;
    std::unique_ptr<QFile> file;
    quint64 device = 0;  // of the file as it stands now (a copy of the folder gave it a new one)
    quint64 inode = 0;
    qint64 kept = 0;  // bytes from offset 0 stored elsewhere: merged, or moved to new files
    bool stays = false;    // a move or a removal failed: kept for the next completion
    bool waiting = false;  // ends in a record still being written
};


class Retirer {
public:
    Retirer(const QString& folder, const ConsolidationHooks& hooks, QStringList& problems, JournalCompletion& done,
            unsigned mode)
        : folder_(folder), hooks_(hooks), problems_(problems), done_(done), waitBudgetMs_(hooks.tailWaitMs), mode_(mode)
    {
    }

    // Opens a claimed source and knows it again by its claimed name, size and merged records (its
    // identity is no proof either way: a copy of the folder changes it). No: it is gone. Differs: it
    // is not what was merged (`why` says how). CannotTell: it stands but cannot be opened now, and
    // stays as it is. What earlier completions moved out of it is recorded in its entry.
    Known open(Retiring& r, QString& why)
    {
        MergedSource& s = *r.source;
        QString error;
        r.file = openAuditChild(folder_, s.claimedName, &error);
        if (!r.file) {
            if (!auditChildExists(folder_, s.claimedName))
                return Known::No;
            problems_ << QStringLiteral("%1 was left in place: %2").arg(claimShown(s.rawName, s.claimedName), error);
            return Known::CannotTell;
        }
        struct stat st {};
        if (::fstat(r.file->handle(), &st) != 0) {
            problems_ << QStringLiteral("%1 was left in place: %2").arg(claimShown(s.rawName, s.claimedName), systemErrorText(errno));
            return Known::CannotTell;
        }
        r.device = quint64(st.st_dev);
        r.inode = quint64(st.st_ino);
        if (st.st_size < s.mergedLength || !extentChecks(r.file->handle(), s)) {
            why = st.st_size < s.mergedLength
                      ? QStringLiteral("it holds %1 bytes, fewer than the %2 compressed").arg(qint64(st.st_size)).arg(s.mergedLength)
                      : QStringLiteral("its records are not the ones compressed");
            return Known::Differs;
        }
        r.kept = std::max(s.mergedLength, s.movedTo);
        // What an earlier completion moved already (it died before its journal said so) is not moved
        // again, and the entry says so from now on: a tail of that name whose bytes are what the file
        // holds there. (A file of another's bytes under such a name is no tail of this one.)
        for (;;) {
            const qint64 after = MovedTails({movedTailName(r.runId, s.inode, r.kept)}).follow(folder_, r.file->handle(), r.kept);
            if (after <= r.kept)
                break;
            r.kept = after;
        }
        if (r.kept > std::max(s.mergedLength, s.movedTo)) {
            s.movedTo = r.kept;
            movedFound_ = true;
        }
        return Known::Yes;
    }

    // Whether an open found tails moved that its entry did not record.
    bool movedFound() const { return movedFound_; }
    unsigned mode() const { return mode_; }

    // Moves the whole records past `kept` to a new audit file. A record a writer is in the middle of is
    // waited for while the budget lasts, then left where it is: a record is never cut in two. Damage
    // after them moves with them, as it stands, and the new file is told as the damaged file it is.
    // True when anything was moved.
    bool moveTail(Retiring& r)
    {
        const MergedSource& s = *r.source;
        const int fd = r.file->handle();
        struct stat st {};
        const QString file = claimShown(s.rawName, s.claimedName);
        if (::fstat(fd, &st) != 0)
            return stay(r, QStringLiteral("%1 was left in place: %2").arg(file, systemErrorText(errno)));
        qint64 size = st.st_size;
        if (size < r.kept)
            return stay(r, QStringLiteral("%1 was left in place: it was cut short after it was read.").arg(file));
        RecordsEnd stop = recordsEnd(fd, r.kept, size);
        while (stop.end < size && !stop.damaged && waitBudgetMs_ > 0) {
            QThread::msleep(10);
            waitBudgetMs_ -= 10;
            if (::fstat(fd, &st) == 0)
                size = st.st_size;
            stop = recordsEnd(fd, r.kept, size);
        }
        // No append makes damage whole: a claim left to wait for it would wait for ever, and keep its
        // run's journal and mark with it. It goes out with the records before it, nothing dropped.
        r.waiting = stop.end < size && !stop.damaged;
        const qint64 end = stop.damaged ? size : stop.end;
        if (end == r.kept)
            return false;

        const QByteArray name = movedTailName(r.runId, s.inode, r.kept);
        const QByteArray target = native(folder_, name);
        QByteArray temp;
        const auto fail = [&](int err) {
            if (!temp.isEmpty())
                auditat::unlink(temp);
            return stay(r, QStringLiteral("%1 was left in place: could not write \"%2\": %3").arg(file, shown(name), systemErrorText(err)));
        };
        const int out = createConsolidationTemp(folder_, QStringLiteral("tail"), mode_, temp);
        if (out < 0) {
            const int err = errno;
            temp.clear();  // nothing of this call's stands there
            return fail(err);
        }
        if (const int err = copyKeepingHoles(fd, r.kept, end, out); err != 0) {
            ::close(out);
            return fail(err);
        }
        // Told in the words a compression tells the moved file in once it finds it damaged.
        QString damage;
        if (stop.damaged) {
            AuditFileReader reader;
            AuditFileRecord record;
            if (reader.open(out))
                while (reader.next(record)) {
                }
            damage = reader.result().state == AuditFileState::Damaged
                         ? reader.result().error
                         : QStringLiteral("The file holds no record at byte %1.").arg(stop.end - r.kept);
        }
        if (::fsync(out) != 0) {
            const int err = errno;
            ::close(out);
            return fail(err);
        }
        if (::close(out) != 0)
            return fail(errno);
        // Published without replacing anything; its name holds ".adb", so it is an audit file like any.
        holdLease(&hooks_);
        if (auditat::link(temp, target) != 0)
            return fail(errno);
        auditat::unlink(temp);
        syncFolder(folder_);
        r.kept = end;
        r.source->movedTo = end;
        ++done_.filesMoved;
        done_.folderChanged = true;
        if (stop.damaged)
            problems_ << QStringLiteral("\"%1\" was left in place: it is damaged (%2).").arg(shown(name), damage);
        reach(hooks_, ConsolidationPoint::TailMoved);
        return true;
    }

    // Removes every further name that still is this file (the one it was listed under included, should
    // it stand again).
    void removeOtherNames(Retiring& r)
    {
        const MergedSource& s = *r.source;
        std::vector<QByteArray> names = s.otherNames;
        names.insert(names.begin(), s.rawName);
        for (const QByteArray& name : names) {
            struct stat st {};
            // While the file is held open its identity cannot pass to another file: a name that shows
            // it is a name of this very file.
            if (auditat::lstat(native(folder_, name), &st) != 0 || !S_ISREG(st.st_mode) ||
                quint64(st.st_dev) != r.device || quint64(st.st_ino) != r.inode)
                continue;
            remove(r, name, QStringLiteral("\"%1\" (a further name of %2)").arg(shown(name), claimShown(s.rawName, s.claimedName)));
        }
    }

    // The claimed name goes last: until then the file and what a writer added can still be reached.
    void removeClaim(Retiring& r)
    {
        if (r.stays)
            return;
        if (r.waiting) {
            problems_ << QStringLiteral("\"%1\" waits as \"%2\": a record is still being written to it; a later "
                                        "compression moves it once it is whole.")
                             .arg(shown(r.source->rawName), shown(r.source->claimedName));
            return;
        }
        if (remove(r, r.source->claimedName, claimShown(r.source->rawName, r.source->claimedName))) {
            r.source->deleted = true;
            done_.removed.emplace_back(r.source->device, r.source->inode);
        }
        reach(hooks_, ConsolidationPoint::Removed);
    }

private:
    bool stay(Retiring& r, const QString& why)
    {
        problems_ << why;
        r.stays = true;
        return false;
    }
    bool remove(Retiring& r, const QByteArray& name, const QString& told)
    {
        const int err = removeChild(folder_, name, hooks_);
        if (err == 0) {
            ++done_.namesRemoved;
            done_.folderChanged = true;
            return true;
        }
        if (err == ENOENT)
            return true;
        stay(r, QStringLiteral("%1 could not be removed: %2").arg(told, systemErrorText(err)));
        return false;
    }

    QString folder_;
    const ConsolidationHooks& hooks_;
    QStringList& problems_;
    JournalCompletion& done_;
    qint64 waitBudgetMs_;
    unsigned mode_;
    bool movedFound_ = false;
};

// A run that never published gives its claims back: under the names they were listed under where
// these are free, else under names of their own, as audit files that the next run merges. A claim is
// known by its name, which holds the run; one that cannot go back stays in the entry, unless it is
// empty and can go away.
void giveBackClaims(const QString& folder, JournalEntry& entry, const ConsolidationHooks& hooks, JournalCompletion& done,
                    QStringList& problems)
{
    for (MergedSource& s : entry.sources) {
        struct stat st {};
        if (auditat::lstat(native(folder, s.claimedName), &st) != 0) {
            s.deleted = errno == ENOENT;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            s.deleted = true;  // nothing a run made
            continue;
        }
        const int err = giveBackClaim(folder, entry.runId, s, &hooks);
        if (err == 0 || err == ENOENT || (st.st_size == 0 && removeChild(folder, s.claimedName, hooks) == 0)) {
            s.deleted = true;
            done.folderChanged = done.folderChanged || err != ENOENT;
            continue;
        }
        problems << QStringLiteral("%1 could not be named back: %2").arg(claimShown(s.rawName, s.claimedName), systemErrorText(err));
    }
}

// The audit files of the folder, claims and further names of consolidated files aside, as
// findSourcesByContent takes them; and the consolidated files' names, where asked for.
std::vector<FolderFile> auditFilesOf(const QString& folder, const std::vector<QByteArray>& names,
                                     std::vector<QByteArray>* consolidated)
{
    std::vector<FolderFile> files;
    std::set<std::pair<quint64, quint64>> compressed;
    for (const QByteArray& name : names) {
        const AuditFileClass kind = classifyAuditName(QString::fromUtf8(name));
        struct stat st {};
        if (kind == AuditFileClass::Other || isClaimedAuditName(name) || auditat::lstat(native(folder, name), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (kind != AuditFileClass::Consolidated) {
            files.push_back({name, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size)});
            continue;
        }
        compressed.emplace(quint64(st.st_dev), quint64(st.st_ino));
        if (consolidated)
            consolidated->push_back(name);
    }
    std::erase_if(files, [&](const FolderFile& f) { return compressed.count({f.device, f.inode}) > 0; });
    return files;
}

// A file found standing for a source of a run, not the source itself (a copy put back, older or whole,
// maybe written to since): a source of that run of its own, to be claimed under its own name. The whole
// records of its first `stored` bytes, as far as the source's merged ones reach, are its merged extent
// (they stand where the source's do in the published file); the rest of those bytes stand in what was
// moved out of the source, and count as moved out of it.
std::optional<MergedSource> copyAsSource(const QString& folder, const FolderFile& f, const QByteArray& runId,
                                         qint64 stored, qint64 sourceMerged)
{
    const std::unique_ptr<QFile> file = openAuditChild(folder, f.rawName);
    if (!file)
        return std::nullopt;
    MergedSource c;
    c.rawName = f.rawName;
    c.device = f.device;
    c.inode = f.inode;
    c.claimedName = claimedAuditName(runId, f.inode);
    const qint64 upTo = std::min(stored, sourceMerged);
    char length[kAuditLengthBytes];
    for (qint64 at = 0; at + kAuditLengthBytes <= upTo && preadFully(file->handle(), length, kAuditLengthBytes, at);) {
        const qint64 n = qFromBigEndian<qint64>(length);
        if (!isPossibleAuditLength(n) || at + kAuditLengthBytes + n > upTo)
            break;
        QByteArray record(n, Qt::Uninitialized);
        if (!preadFully(file->handle(), record.data(), n, at + kAuditLengthBytes))
            return std::nullopt;
        const quint64 hash = auditRecordHash(record);
        if (c.records == 0) {
            c.firstEnd = at + kAuditLengthBytes + n;
            c.firstHash = hash;
        }
        c.lastStart = at;
        c.lastHash = hash;
        ++c.records;
        at += kAuditLengthBytes + n;
        c.mergedLength = at;
    }
    c.movedTo = stored > c.mergedLength ? stored : 0;
    return c;
}

// A source of a published entry whose claimed name is gone may stand under another name: named back
// as the audit file it was (as an administrator may do after a crash), or the claim copied to one.
// A source whose claim stands (`beside`: where it is in `retiring`) may have a copy put back beside it.
// Found as findSourcesByContent finds them, each is claimed again and retired like the others, never
// merged a second time: the very file under the source's claimed name, a copy under a claim of its own
// that the journal names first, so that only what it holds after what is stored is kept (moved out to
// an audit file of its own) however the completion ends. Copies are looked for only where a run died:
// what stands at a name of a run that completes (or completed) its own entry is the product's. One that
// stands nowhere is gone. False when one was found but could not be claimed again: nothing is done
// then, and the completion stops.
bool claimAgain(const QString& folder, const std::vector<QByteArray>& names, ConsolidationJournal& journal,
                const std::vector<std::pair<MergedSource*, JournalEntry*>>& elsewhere,
                const std::vector<std::pair<size_t, JournalEntry*>>& beside, bool copied, Retirer& retirer,
                std::vector<Retiring>& retiring, const ConsolidationHooks& h, JournalCompletion& done,
                QStringList& problems)
{
    const std::vector<FolderFile> files = auditFilesOf(folder, names);
    std::vector<SourceLook> looks;
    std::vector<MergedSource*> sourceOf;
    std::vector<JournalEntry*> entryOf;
    for (const auto& [source, entry] : elsewhere) {
        looks.push_back({source, entry->fileName, source->publishedAt, false, entry->copiesLookedFor(), entry->beganNs, entry->aliveUntilNs});
        sourceOf.push_back(source);
        entryOf.push_back(entry);
    }
    for (const auto& [at, entry] : beside)
        if (entry->copiesLookedFor()) {
            looks.push_back({retiring[at].source, entry->fileName, retiring[at].source->publishedAt, true, true, entry->beganNs, entry->aliveUntilNs});
            sourceOf.push_back(retiring[at].source);
            entryOf.push_back(entry);
        }
    const std::vector<std::vector<SourceFound>> found = findSourcesByContent(folder, looks, files, copied);
    struct Claim {
        QByteArray from;
        MergedSource* source = nullptr;
        const JournalEntry* entry = nullptr;
    };
    std::vector<Claim> claims;
    QStringList stuck;
    bool journalChanged = false;
    // Where its claim is gone and its very file stands nowhere, what stands for a source are copies,
    // each a source of its own: the source itself is gone, and its claimed name free.
    for (size_t k = 0; k < looks.size(); ++k)
        if (!looks[k].claimStands &&
            std::none_of(found[k].begin(), found[k].end(), [](const SourceFound& f) { return f.itself; }))
            sourceOf[k]->deleted = true;
    // As they were: a slot of a source that went may take a copy of another below.
    std::vector<qint64> mergedOf;
    for (const MergedSource* source : sourceOf)
        mergedOf.push_back(source->mergedLength);
    for (size_t k = 0; k < looks.size(); ++k) {
        MergedSource& s = *sourceOf[k];
        for (const SourceFound& one : found[k]) {
            if (one.itself) {
                claims.push_back({one.rawName, &s, entryOf[k]});
                continue;
            }
            const FolderFile& f = *std::find_if(files.begin(), files.end(), [&](const FolderFile& x) { return x.rawName == one.rawName; });
            std::optional<MergedSource> copy = copyAsSource(folder, f, entryOf[k]->runId, one.stored, mergedOf[k]);
            // Its further names (hard links of it) go with it: each only while it still is this very file.
            if (copy)
                for (const FolderFile& other : files)
                    if (other.rawName != f.rawName && other.device == f.device && other.inode == f.inode)
                        copy->otherNames.push_back(other.rawName);
            // In the place of a source of the run that went under the same claimed name (its inode passed
            // on to the copy); else one more source of the run, under a claimed name nothing else has.
            MergedSource* gone = nullptr;
            if (copy)
                for (MergedSource& other : entryOf[k]->sources)
                    if (other.deleted && other.claimedName == copy->claimedName)
                        gone = &other;
            struct stat st {};
            if (!copy || (!gone && journalNames(journal, copy->claimedName)) ||
                auditat::lstat(native(folder, copy->claimedName), &st) == 0 || errno != ENOENT) {
                stuck << QStringLiteral("\"%1\" (%2)").arg(shown(f.rawName), copy ? systemErrorText(EEXIST) : QStringLiteral("it could not be read"));
                continue;
            }
            MergedSource* into = gone;
            if (gone) {
                *gone = std::move(*copy);
            } else {
                // Room was made for every name of every source: those held as retiring stay where they are.
                Q_ASSERT(entryOf[k]->sources.size() < entryOf[k]->sources.capacity());
                entryOf[k]->sources.push_back(std::move(*copy));
                into = &entryOf[k]->sources.back();
            }
            journalChanged = true;
            claims.push_back({f.rawName, into, entryOf[k]});
        }
    }
    if (!stuck.isEmpty()) {
        problems << QStringLiteral("Nothing is compressed while %1 that %2 records already stored in a compressed file "
                                   "could not be claimed again: %3.")
                        .arg(stuck.size() == 1 ? QStringLiteral("a file") : QStringLiteral("%1 files").arg(stuck.size()),
                             stuck.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold"), namesInShort(stuck));
        done.stopped = true;
        return false;
    }
    if (journalChanged) {
        // Named before they are claimed: a completion that dies on the way finds them by their claims.
        try {
            writeConsolidationJournal(folder, journal, retirer.mode(), &h);
        } catch (const FileError& e) {
            problems << e.message();
            done.stopped = true;
            return false;
        }
    }
    for (const Claim& c : claims) {
        const int err = renameWithoutReplacing(folder, c.from, c.source->claimedName, &h);
        if (err != 0 && err != ENOENT) {
            stuck << QStringLiteral("\"%1\" (%2)").arg(shown(c.from), systemErrorText(err));
            continue;
        }
        done.folderChanged = done.folderChanged || err == 0;
        Retiring r;
        r.source = c.source;
        r.runId = c.entry->runId;
        QString why;
        const Known known = err == 0 ? retirer.open(r, why) : Known::No;
        if (known == Known::Yes)
            retiring.push_back(std::move(r));
        else
            c.source->deleted = known == Known::No;  // else it stays, as it is, for the next completion
    }
    if (stuck.isEmpty())
        return true;
    problems << QStringLiteral("Nothing is compressed while %1 that %2 records already stored in a compressed file "
                               "could not be claimed again: %3.")
                    .arg(stuck.size() == 1 ? QStringLiteral("a file") : QStringLiteral("%1 files").arg(stuck.size()),
                         stuck.size() == 1 ? QStringLiteral("holds") : QStringLiteral("hold"), namesInShort(stuck));
    done.stopped = true;
    return false;
}

// A run that died before it published gives its claims back; beside one, under the name it was listed
// under, a file may stand that begins with the claim's records (a copy put back from a backup, or the
// product logging the same change again: bytes cannot tell). Given back beside it, both would be
// compressed, so nothing is done while one stands, and each is named with both ways on: moved out as
// the copy it is, or renamed to be compressed as any audit file. What the product makes there that
// begins otherwise is an audit file like any, and the claim goes back as "Returned ...". The names told.
QStringList copiesOfUnpublishedClaims(const QString& folder, const std::vector<QByteArray>& names,
                                      const std::vector<JournalEntry*>& unpublished, QStringList& problems)
{
    std::vector<SourceLook> looks;
    for (const JournalEntry* entry : unpublished)
        if (entry->copiesLookedFor())
            for (const MergedSource& s : entry->sources)
                if (!s.rawName.isEmpty() && auditChildExists(folder, s.claimedName))
                    looks.push_back({&s, QByteArray(), -1, true, true, entry->beganNs, entry->aliveUntilNs});
    if (looks.empty())
        return {};
    const std::vector<std::vector<SourceFound>> found = findSourcesByContent(folder, looks, auditFilesOf(folder, names), false);
    QStringList told;
    for (size_t k = 0; k < looks.size(); ++k)
        for (const SourceFound& one : found[k]) {
            const MergedSource& s = *looks[k].source;
            struct stat st {};
            const qint64 size = auditat::lstat(native(folder, one.rawName), &st) == 0 ? qint64(st.st_size) : 0;
            told << shown(one.rawName);
            problems << QStringLiteral("Nothing is compressed while \"%1\" begins with the same records as \"%2\", the file a "
                                       "compression that was cut short took from that name, which it gives back as an audit "
                                       "file: were both compressed, those records would be stored twice. If \"%1\" is a "
                                       "copy put back from a backup, move it out of the audit folder \"%3\"%4. If it is not "
                                       "(Quillmark logged the same change again), rename it to another name that ends in "
                                       "\".adb\": it is then compressed as any audit file.")
                            .arg(shown(one.rawName), shown(s.claimedName), folder,
                                 one.stored < size
                                     ? QStringLiteral(" and keep it for your system administrator: the records it holds "
                                                      "after those go out of the audit database with it; to keep them "
                                                      "there, rename it instead, which stores the copied records twice")
                                     : QString());
        }
    return told;
}

// The sources of every published entry, known again and held open; the claims of every entry that
// was never published given back. Nothing is done when a file is not what the journal says: that is
// told, and the completion stops.
std::vector<Retiring> knowSourcesAgain(const QString& folder, ConsolidationJournal& journal, Retirer& retirer,
                                       const ConsolidationHooks& h, JournalCompletion& done, QStringList& problems)
{
    std::vector<Retiring> retiring;
    std::vector<JournalEntry*> unpublished;
    QStringList differ;
    // Listed once: a name removed below fails its look. Before anything of a run is removed, what it
    // wrote tells when it lived (where copies of its sources are looked for at all).
    const std::vector<QByteArray> names = folderNames(folder);
    for (JournalEntry& entry : journal.entries)
        if (entry.copiesLookedFor())
            takeRunsLife(folder, entry, names);
    // A run found unpublished loses its temporary file before anything of it is given back: its
    // console, held up just before its link, can then publish nothing late. One that published just
    // before is found published below.
    for (const JournalEntry& entry : journal.entries) {
        struct stat st {};
        if (!isConsolidationTempName(entry.tempName) ||
            (!entry.fileName.isEmpty() && (auditat::lstat(native(folder, entry.fileName), &st) == 0 || errno != ENOENT)))
            continue;
        const int err = removeChild(folder, entry.tempName, h);
        if (err != 0 && err != ENOENT) {
            problems << QStringLiteral("The unfinished compressed file \"%1\" could not be removed: %2. The files it "
                                       "was made from stay as they are until it can be.")
                            .arg(shown(entry.tempName), systemErrorText(err));
            done.stopped = true;
            return {};
        }
        done.folderChanged = done.folderChanged || err == 0;
    }
    const QString stop = QStringLiteral("Nothing is compressed while %1 is not what the consolidation journal \"%2\" "
                                        "says: %3. The journal and the files it names are kept as they are.");
    std::vector<std::pair<MergedSource*, JournalEntry*>> elsewhere;  // gone from their claimed names
    std::vector<std::pair<size_t, JournalEntry*>> beside;            // standing: where in `retiring`
    bool copied = false;
    for (JournalEntry& entry : journal.entries) {
        // Room for a copy under each name of each source (claimAgain): the sources are held by address.
        size_t room = entry.sources.size();
        for (const MergedSource& s : entry.sources)
            room += 1 + s.otherNames.size();
        entry.sources.reserve(room);
        QString why;
        const std::pair identity{entry.fileDevice, entry.fileInode};
        const Known published = publishedFileVerifies(folder, entry, why);
        if (published == Known::CannotTell) {
            problems << QStringLiteral("\"%1\" could not be read now; the files compressed into it stay until it "
                                            "can be.").arg(shown(entry.fileName));
            continue;  // the entry stays as it is for the next completion
        }
        if (published == Known::Differs) {
            differ << stop.arg(QStringLiteral("\"%1\"").arg(shown(entry.fileName)), journalPath(folder), why);
            continue;
        }
        if (published == Known::No) {
            unpublished.push_back(&entry);
            continue;
        }
        entry.verified = true;
        if (identity != std::pair{entry.fileDevice, entry.fileInode}) {
            copied = true;  // known again by its records
            // Every file of a copied folder was made anew: their times tell nothing of the run's life.
            entry.beganNs = entry.aliveUntilNs = 0;
        }
        placeSources(entry);
        for (MergedSource& s : entry.sources) {
            Retiring r;
            r.source = &s;
            r.runId = entry.runId;
            const Known known = retirer.open(r, why);
            if (known == Known::Yes) {
                beside.emplace_back(retiring.size(), &entry);
                retiring.push_back(std::move(r));
            } else if (known == Known::No)
                elsewhere.emplace_back(&s, &entry);  // gone, unless it stands under another name
            else if (known == Known::Differs)
                differ << stop.arg(claimShown(s.rawName, s.claimedName), journalPath(folder), why);
        }
    }
    if (!differ.isEmpty()) {
        constexpr int kFew = 5;  // a message about thousands of files still fits the screen
        if (differ.size() > kFew)
            differ = differ.mid(0, kFew) << QStringLiteral("And %1 more files are not what the consolidation journal "
                                                           "\"%2\" says.").arg(differ.size() - kFew).arg(journalPath(folder));
        problems << differ;
        done.stopped = true;
        return {};
    }
    if (!copiesOfUnpublishedClaims(folder, names, unpublished, problems).isEmpty()) {
        done.stopped = true;
        return {};
    }
    if ((!elsewhere.empty() || !beside.empty()) &&
        !claimAgain(folder, names, journal, elsewhere, beside, copied, retirer, retiring, h, done, problems))
        return {};
    if (retirer.movedFound()) {
        // Recorded before anything else is done to those entries: no later completion moves them again.
        try {
            writeConsolidationJournal(folder, journal, retirer.mode(), &h);
        } catch (const FileError& e) {
            problems << e.message();
            done.stopped = true;
            return {};
        }
    }
    for (JournalEntry* entry : unpublished)
        giveBackClaims(folder, *entry, h, done, problems);
    return retiring;
}

// What reached each source since its merge moves out; then its further names go.
void moveTailsAndLetGo(const QString& folder, std::vector<Retiring>& retiring, Retirer& retirer, const ConsolidationHooks& h)
{
    reach(h, ConsolidationPoint::Retiring);
    for (Retiring& r : retiring) {
        retirer.moveTail(r);
        if (!r.stays)
            retirer.removeOtherNames(r);
        reach(h, ConsolidationPoint::LetGo);
    }
    syncFolder(folder);
}

// A writer that opened a source before its claim may still append through its descriptor: a few
// looks a moment apart catch what it adds.
void lookLast(std::vector<Retiring>& retiring, Retirer& retirer, const ConsolidationHooks& h)
{
    reach(h, ConsolidationPoint::LastLook);
    for (int pass = 0; pass < 3 && !retiring.empty(); ++pass) {
        if (h.graceMs > 0)
            QThread::msleep(static_cast<unsigned long>(h.graceMs));
        bool moved = false;
        for (Retiring& r : retiring)
            if (!r.stays)
                moved = retirer.moveTail(r) || moved;
        if (!moved)
            break;
    }
}

// Only after the last look do the claimed names go.
void removeClaims(const QString& folder, std::vector<Retiring>& retiring, Retirer& retirer, const JournalCompletion& done)
{
    for (Retiring& r : retiring)
        retirer.removeClaim(r);
    if (done.namesRemoved > 0)
        syncFolder(folder);
}

// An entry stays for as long as one of its files does; the journal goes with the last one.
void keepWhatStands(const QString& folder, ConsolidationJournal& journal, unsigned mode, QStringList& problems,
                    const ConsolidationHooks& h)
{
    reach(h, ConsolidationPoint::Completing);
    std::vector<QByteArray> spent;  // runs with no claim left
    for (JournalEntry& entry : journal.entries) {
        std::erase_if(entry.sources, [](const MergedSource& s) { return s.deleted; });
        if (entry.sources.empty())
            spent.push_back(entry.runId);
    }
    std::erase_if(journal.entries, [](const JournalEntry& e) { return e.sources.empty(); });
    // What its own run keeps, it keeps alive: the files at its sources' names are the product's.
    for (JournalEntry& entry : journal.entries)
        entry.keptByItsRun = entry.keptByItsRun || entry.ownRun;
    try {
        writeConsolidationJournal(folder, journal, mode, &h);
    } catch (const FileError& e) {
        // The journal as it stands names these sources too: the next completion tries them all.
        problems << e.message();
        return;
    }
    // A run's mark goes after its last claim, and after the journal that named them. One whose claims
    // stay with tails moved out says so, before a later run can merge the moved files away.
    for (const QByteArray& runId : spent)
        if (std::none_of(journal.entries.begin(), journal.entries.end(), [&](const JournalEntry& e) { return e.runId == runId; }))
            removeChild(folder, runMarkName(runId), h);
    for (const JournalEntry& entry : journal.entries) {
        if (!entry.verified ||
            std::none_of(entry.sources.begin(), entry.sources.end(), [](const MergedSource& s) { return s.movedTo > 0; }))
            continue;
        try {
            writeRunMark(folder, entry, mode, &h);
        } catch (const FileError& e) {
            problems << e.message();
        }
    }
}

}  // namespace

JournalCompletion completeConsolidationJournal(const QString& folder, ConsolidationJournal& journal, QStringList& problems,
                                               const ConsolidationHooks* hooks, unsigned mode)
{
    const ConsolidationHooks& h = hooks ? *hooks : kDefaultHooks;
    JournalCompletion done;
    Retirer retirer(folder, h, problems, done, mode);
    std::vector<Retiring> retiring = knowSourcesAgain(folder, journal, retirer, h, done, problems);
    if (done.stopped)
        return done;
    moveTailsAndLetGo(folder, retiring, retirer, h);
    lookLast(retiring, retirer, h);
    removeClaims(folder, retiring, retirer, done);
    keepWhatStands(folder, journal, mode, problems, h);
    return done;
}

namespace {

std::vector<QByteArray> folderNames(const QString& folder)
{
    return auditFolderNames(folder);
}

}  // namespace

int removeConsolidationLeftovers(const QString& folder)
{
    int removed = 0;
    for (const QByteArray& name : folderNames(folder))
        if (isConsolidationTempName(name) && auditat::unlink(native(folder, name)) == 0)
            ++removed;
    if (removed > 0)
        syncFolder(folder);
    return removed;
}

QStringList completeInterruptedConsolidation(const QString& folder)
{
    QStringList problems;
    try {
        struct stat st {};
        const bool lockThere =
            auditat::lstat(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationLockName), &st) == 0;
        const bool journalThere = auditat::lstat(QFile::encodeName(journalPath(folder)), &st) == 0;
        // Every leftover of a run is made while it holds the lock, which only a dead run leaves behind.
        if (!lockThere && !journalThere)
            return problems;
        ConsolidationLock lock(folder);
        if (!lock.take())
            return problems;  // a live console is at it: it completes its own run
        // Every step from here on goes through the folder the lock was taken in.
        const AuditDirScope inFolder(lock.folder());
        ConsolidationHooks leased;
        leased.lease = &lock;
        JournalRead read = readConsolidationJournal(folder);
        if (read.state == JournalRead::State::Unusable)
            return {read.problem + QLatin1Char(' ') + wayOutOfUnusableRunFile(folder, journalPath(folder))};
        if (read.state == JournalRead::State::Read &&
            completeConsolidationJournal(folder, read.journal, problems, &leased, read.mode).stopped)
            return problems;
        holdLease(&leased);
        removeConsolidationLeftovers(folder);
        problems << settleUnaccountedClaims(folder, folderNames(folder), read.journal, &leased, read.mode).problems;
    } catch (const ConsolidationLeaseLost& lost) {
        problems << lost.message();  // the console that took the lock over completes the rest
    } catch (...) {
        problems << describeCurrentException(QStringLiteral("completeInterruptedConsolidation")).message;
    }
    return problems;
}

}  // namespace qmk
