#include "audit/consolidationjournal.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "platform/error.h"
#include "platform/safefile.h"
#include "platform/systemerror.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

namespace {

constexpr char kJournalMagic[] = "qmk consolidation journal 1";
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

// The end of the last whole record from `from` on, by the lengths alone.
qint64 wholeRecordsEnd(int fd, qint64 from, qint64 size)
{
    return cutAuditRecords(fd, from, size, std::numeric_limits<qint64>::max(), {});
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

}  // namespace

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

// ---- the journal

QByteArray ConsolidationJournal::toBytes() const
{
    QByteArray out = QByteArray(kJournalMagic) + '\n';
    const auto line = [&out](const char* key, const QByteArray& value) { out += key + (' ' + value) + '\n'; };
    line("run", runId);
    line("host", host.toUtf8().toHex());
    line("pid", QByteArray::number(pid));
    line("temp", tempName.toHex());
    line("file", fileName.toHex());
    line("identity", QByteArray::number(fileDevice) + ' ' + QByteArray::number(fileInode));
    line("size", QByteArray::number(fileSize));
    line("records", QByteArray::number(records));
    line("sum", hex(recordSum));
    if (verified)
        line("verified", "1");
    for (const JournalSource& s : sources) {
        QByteArrayList names;
        for (const QByteArray& n : s.names)
            names << n.toHex();
        line("source", names.join(',') + ' ' + QByteArray::number(s.device) + ' ' + QByteArray::number(s.inode) + ' ' +
                           QByteArray::number(s.size) + ' ' + QByteArray::number(s.mergedLength) + ' ' +
                           QByteArray::number(s.records) + ' ' + QByteArray::number(s.firstEnd) + ' ' +
                           hex(s.firstHash) + ' ' + QByteArray::number(s.lastStart) + ' ' + hex(s.lastHash));
    }
    out += "end\n";
    return out;
}

std::optional<ConsolidationJournal> ConsolidationJournal::fromBytes(const QByteArray& bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 3 || lines[0] != kJournalMagic || !bytes.endsWith("\nend\n"))
        return std::nullopt;
    ConsolidationJournal j;
    bool ok = true;
    const auto number = [&ok](const QByteArray& v, int base = 10) {
        bool good = false;
        const quint64 n = v.toULongLong(&good, base);
        ok = ok && good;
        return n;
    };
    for (qsizetype i = 1; i < lines.size() && ok; ++i) {
        const QByteArray& l = lines[i];
        if (l.isEmpty() || l == "end")
            continue;
        const qsizetype space = l.indexOf(' ');
        if (space < 0)
            return std::nullopt;
        const QByteArray key = l.left(space);
        const QByteArray value = l.mid(space + 1);
        const QList<QByteArray> parts = value.split(' ');
        if (key == "run") {
            j.runId = value;
        } else if (key == "host") {
            j.host = QString::fromUtf8(QByteArray::fromHex(value));
        } else if (key == "pid") {
            j.pid = static_cast<qint64>(number(value));
        } else if (key == "temp") {
            j.tempName = QByteArray::fromHex(value);
        } else if (key == "file") {
            j.fileName = QByteArray::fromHex(value);
        } else if (key == "identity" && parts.size() == 2) {
            j.fileDevice = number(parts[0]);
            j.fileInode = number(parts[1]);
        } else if (key == "size") {
            j.fileSize = static_cast<qint64>(number(value));
        } else if (key == "records") {
            j.records = static_cast<qint64>(number(value));
        } else if (key == "sum") {
            j.recordSum = number(value, 16);
        } else if (key == "verified") {
            j.verified = value == "1";
        } else if (key == "source" && parts.size() == 10) {
            JournalSource s;
            for (const QByteArray& n : parts[0].split(','))
                s.names.push_back(QByteArray::fromHex(n));
            s.device = number(parts[1]);
            s.inode = number(parts[2]);
            s.size = static_cast<qint64>(number(parts[3]));
            s.mergedLength = static_cast<qint64>(number(parts[4]));
            s.records = static_cast<qint64>(number(parts[5]));
            s.firstEnd = static_cast<qint64>(number(parts[6]));
            s.firstHash = number(parts[7], 16);
            s.lastStart = static_cast<qint64>(number(parts[8]));
            s.lastHash = number(parts[9], 16);
            j.sources.push_back(std::move(s));
        } else {
            return std::nullopt;
        }
    }
    if (!ok || j.runId.isEmpty() || j.fileName.isEmpty())
        return std::nullopt;
    return j;
}

void writeConsolidationJournal(const QString& folder, const ConsolidationJournal& journal)
{
    SafeWriteOptions options;
    options.tempPath = folder + QLatin1Char('/') + kConsolidationTempPrefix +
                       QStringLiteral("%1-journal.tmp").arg(static_cast<qint64>(::getpid()));
    writeFileSafely(folder + QLatin1Char('/') + kConsolidationJournalName, journal.toBytes(), options);
}

void finishConsolidationJournal(const QString& folder, ConsolidationJournal journal, std::vector<JournalSource> left)
{
    const QString path = folder + QLatin1Char('/') + kConsolidationJournalName;
    if (left.empty()) {
        // Not synced: should the removal be lost, the next completion finds every source gone.
        ::unlink(QFile::encodeName(path).constData());
        return;
    }
    journal.verified = true;
    journal.sources = std::move(left);
    try {
        writeConsolidationJournal(folder, journal);
    } catch (const FileError&) {
        // The journal as it stands names these sources too: the next completion tries them all.
    }
}

// ---- moving tails and removing sources

SourceRetirer::SourceRetirer(const QString& folder, const QByteArray& runId, const ConsolidationHooks* hooks)
    : folder_(folder), runId_(runId), hooks_(hooks ? hooks : &kDefaultHooks), waitBudgetMs_(hooks_->tailWaitMs)
{
}

QByteArray SourceRetirer::tailName(const QByteArray& runId, quint64 inode, qint64 from)
{
    return "Moved " + runId + '-' + QByteArray::number(inode) + '-' + QByteArray::number(from) + ".adb";
}

bool SourceRetirer::moveTail(RetiringSource& s, QStringList& problems, bool* moved)
{
    if (moved)
        *moved = false;
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) {
        problems << QStringLiteral("\"%1\" was left in place: %2").arg(s.shownName, systemErrorText(errno));
        return false;
    }
    qint64 size = st.st_size;
    if (size < s.kept) {
        problems << QStringLiteral("\"%1\" was left in place: it was cut short after it was read.").arg(s.shownName);
        return false;
    }
    if (size == s.kept)
        return true;
    // A record a writer is in the middle of is waited for; after the wait what stands is moved as it
    // is, so that nothing is lost and nothing stays behind to be merged twice.
    qint64 end = wholeRecordsEnd(s.fd, s.kept, size);
    while (end < size && waitBudgetMs_ > 0) {
        QThread::msleep(10);
        waitBudgetMs_ -= 10;
        if (::fstat(s.fd, &st) == 0)
            size = st.st_size;
        end = wholeRecordsEnd(s.fd, s.kept, size);
    }
    if (end < size)
        end = size;

    const QByteArray name = tailName(runId_, s.inode, s.kept);
    const QByteArray target = native(folder_, name);
    const QByteArray temp = native(folder_, (kConsolidationTempPrefix + QStringLiteral("%1-tail.tmp").arg(::getpid())).toUtf8());
    const auto fail = [&](const QString& what) {
        problems << QStringLiteral("\"%1\" was left in place: could not write \"%2\": %3")
                        .arg(s.shownName, shown(name), what);
        ::unlink(temp.constData());
        return false;
    };
    const int out = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return fail(systemErrorText(errno));
    QByteArray piece;
    for (qint64 at = s.kept; at < end;) {
        const qint64 n = std::min<qint64>(end - at, qint64(1) << 20);
        piece.resize(n);
        if (!preadFully(s.fd, piece.data(), n, at)) {
            const int err = errno;
            ::close(out);
            return fail(systemErrorText(err));
        }
        for (qint64 done = 0; done < n;) {
            const ssize_t w = ::write(out, piece.constData() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int err = errno;
                ::close(out);
                return fail(systemErrorText(err));
            }
            done += w;
        }
        at += n;
    }
    if (::fsync(out) != 0) {
        const int err = errno;
        ::close(out);
        return fail(systemErrorText(err));
    }
    if (::close(out) != 0)
        return fail(systemErrorText(errno));
    // Published without replacing anything; its name holds ".adb", so it is an audit file like any.
    if (::link(temp.constData(), target.constData()) != 0)
        return fail(systemErrorText(errno));
    ::unlink(temp.constData());
    syncParentFolder(QFile::decodeName(target));
    s.kept = end;
    ++s.filesMade;
    if (moved)
        *moved = true;
    if (hooks_->reached)
        hooks_->reached(10);
    return true;
}

void SourceRetirer::lastLook(std::vector<RetiringSource>& sources, QStringList& problems)
{
    if (std::none_of(sources.begin(), sources.end(), [](const RetiringSource& s) { return s.deleted; }))
        return;
    // A writer that opened a source before its name went may still append through its descriptor; a
    // few looks a moment apart catch what it adds in that moment.
    for (int pass = 0; pass < 3; ++pass) {
        if (hooks_->graceMs > 0)
            QThread::msleep(static_cast<unsigned long>(hooks_->graceMs));
        bool any = false;
        for (RetiringSource& s : sources) {
            bool moved = false;
            if (s.deleted)
                moveTail(s, problems, &moved);
            any = any || moved;
        }
        if (!any)
            break;
    }
}

void SourceRetirer::removeNames(RetiringSource& s, QStringList& problems)
{
    bool all = true;
    for (const QByteArray& name : s.names) {
        const QByteArray path = native(folder_, name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            if (errno != ENOENT) {
                problems << QStringLiteral("\"%1\" could not be removed: %2").arg(shown(name), systemErrorText(errno));
                all = false;
            }
            continue;
        }
        // While the file is held open its identity cannot pass to another file: a name that shows it
        // is a name of this very file.
        if (!S_ISREG(st.st_mode) || quint64(st.st_dev) != s.device || quint64(st.st_ino) != s.inode)
            continue;
        if (::unlink(path.constData()) != 0) {
            if (errno != ENOENT) {
                problems << QStringLiteral("\"%1\" could not be removed: %2").arg(shown(name), systemErrorText(errno));
                all = false;
            }
            continue;
        }
        ++s.namesRemoved;
    }
    s.deleted = all;
}

int removeConsolidationLeftovers(const QString& folder)
{
    int removed = 0;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    const QByteArray prefix = kConsolidationTempPrefix.toUtf8();
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.startsWith(prefix) && name.endsWith(".tmp"))
            names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names)
        if (::unlink(native(folder, name).constData()) == 0)
            ++removed;
    if (removed > 0)
        syncParentFolder(folder + QStringLiteral("/."));
    return removed;
}

namespace {

// The published file is the journal's: same identity and size, and every record there as counted.
bool publishedFileVerifies(const QString& folder, const ConsolidationJournal& j)
{
    const int fd = ::open(native(folder, j.fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == j.fileDevice &&
              quint64(st.st_ino) == j.fileInode && st.st_size == j.fileSize;
    if (j.verified) {
        ::close(fd);
        return ok;
    }
    qint64 records = 0;
    quint64 sum = 0;
    QByteArray buffer;
    for (qint64 at = 0; ok && at < j.fileSize;) {
        char length[kAuditLengthBytes];
        if (j.fileSize - at < kAuditLengthBytes || !preadFully(fd, length, kAuditLengthBytes, at)) {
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
        sum += auditRecordHash(buffer);
        ++records;
        at += kAuditLengthBytes + n;
    }
    ::close(fd);
    return ok && records == j.records && sum == j.recordSum;
}

}  // namespace

bool completeJournal(const QString& folder, QStringList& problems, const ConsolidationHooks* hooks,
                     std::vector<std::pair<quint64, quint64>>* standing)
{
    const QString path = folder + QLatin1Char('/') + kConsolidationJournalName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A journal names each source in a line; one larger than this is no journal of a run.
    constexpr qint64 kMaxJournalBytes = qint64(64) << 20;
    const std::optional<ConsolidationJournal> journal =
        file.size() > kMaxJournalBytes ? std::nullopt : ConsolidationJournal::fromBytes(file.readAll());
    file.close();
    std::vector<JournalSource> left;
    if (journal && publishedFileVerifies(folder, *journal)) {
        SourceRetirer retirer(folder, journal->runId, hooks);
        std::vector<RetiringSource> retiring;
        std::vector<const JournalSource*> retiringFrom;
        std::vector<std::unique_ptr<QFile>> held;
        for (const JournalSource& js : journal->sources) {
            std::unique_ptr<QFile> f;
            for (const QByteArray& name : js.names) {
                f = openAuditChild(folder, name);
                struct stat st {};
                if (f && ::fstat(f->handle(), &st) == 0 && quint64(st.st_dev) == js.device &&
                    quint64(st.st_ino) == js.inode)
                    break;
                f.reset();
            }
            if (!f)
                continue;  // gone already
            const int fd = f->handle();
            struct stat st {};
            // Still the file that was merged: long enough, and its first and last merged records are
            // the ones merged. Otherwise it is another file on a reused identity, and it stays.
            if (::fstat(fd, &st) != 0 || st.st_size < js.mergedLength ||
                (js.records > 0 && (!frameMatches(fd, 0, js.firstEnd, js.firstHash) ||
                                    !frameMatches(fd, js.lastStart, js.mergedLength, js.lastHash))))
                continue;
            RetiringSource rs;
            rs.names = js.names;
            rs.shownName = shown(js.names.empty() ? QByteArray() : js.names.front());
            rs.fd = fd;
            rs.device = js.device;
            rs.inode = js.inode;
            rs.kept = js.mergedLength;
            // What the dead run moved already is not moved again.
            for (;;) {
                struct stat moved {};
                if (::lstat(native(folder, SourceRetirer::tailName(journal->runId, js.inode, rs.kept)).constData(),
                            &moved) != 0 ||
                    !S_ISREG(moved.st_mode) || moved.st_size <= 0)
                    break;
                rs.kept += moved.st_size;
            }
            if (retirer.moveTail(rs, problems))
                retirer.removeNames(rs, problems);
            retiring.push_back(std::move(rs));
            retiringFrom.push_back(&js);
            held.push_back(std::move(f));
        }
        syncParentFolder(folder + QStringLiteral("/."));
        retirer.lastLook(retiring, problems);
        for (size_t i = 0; i < retiring.size(); ++i)
            if (!retiring[i].deleted)
                left.push_back(*retiringFrom[i]);
    }
    if (standing)
        for (const JournalSource& js : left)
            standing->emplace_back(js.device, js.inode);
    if (journal)
        finishConsolidationJournal(folder, *journal, std::move(left));
    else
        finishConsolidationJournal(folder, {}, {});
    return true;
}

QStringList completeInterruptedConsolidation(const QString& folder)
{
    QStringList problems;
    try {
        struct stat st {};
        const bool lockThere =
            ::lstat(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationLockName).constData(), &st) == 0;
        const bool journalThere =
            ::lstat(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationJournalName).constData(), &st) == 0;
        // Every leftover of a run is made while it holds the lock, which only a dead run leaves behind.
        if (!lockThere && !journalThere)
            return problems;
        ConsolidationLock lock(folder);
        if (!lock.take())
            return problems;  // a live console is at it: it completes its own run
        completeJournal(folder, problems);
        removeConsolidationLeftovers(folder);
    } catch (...) {
        problems << describeCurrentException(QStringLiteral("completeInterruptedConsolidation")).message;
    }
    return problems;
}

}  // namespace qmk
