#include "audit/consolidation.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/orderedworkers.h"
#include "platform/error.h"
#include "platform/safefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

QString consolidationPhaseText(int phase)
{
    switch (phase) {
    case 1: return QStringLiteral("Processing Database (1/3)\u2026");
    case 2: return QStringLiteral("Saving (2/3)\u2026");
    default: return QStringLiteral("Cleaning Up (3/3)\u2026");
    }
}

QString consolidatedFileName(const QDate& day, int number)
{
    return QStringLiteral("%1 %2.adbz").arg(day.toString(QStringLiteral("yyyy-MM-dd"))).arg(number, 2, 10, QLatin1Char('0'));
}

namespace {

QString sysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What a source was when it was read: it is deleted only while it still is exactly that.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

bool identityOf(const QString& path, FileIdentity& out, int* err = nullptr)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    out = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

// An order-free check of a set of records: their number and the sum of a hash of each one's bytes.
struct RecordSum {
    qint64 count = 0;
    quint64 sum = 0;
    void add(QByteArrayView bytes)
    {
        ++count;
        sum += static_cast<quint64>(qHashBits(bytes.data(), static_cast<size_t>(bytes.size()), 0x5eed));
    }
    void add(const RecordSum& o)
    {
        count += o.count;
        sum += o.sum;
    }
    bool operator==(const RecordSum&) const = default;
};

// Progress values are posted at most this often (the last one always), so a million records do not
// flood the user-interface thread.
constexpr qint64 kProgressIntervalMs = 30;

class Progress {
public:
    explicit Progress(const ConsolidationHooks& hooks) : hooks_(hooks) { clock_.start(); }
    void post(const QString& key, const QVariant& value)
    {
        if (hooks_.post) hooks_.post(key, value);
    }
    void value(qint64 v, bool last)
    {
        if (!last && clock_.elapsed() < kProgressIntervalMs) return;
        clock_.restart();
        post(QStringLiteral("barCombineValue"), v);
    }
    void phase(int phase, qint64 max)
    {
        post(QStringLiteral("barCombineValue"), 0);
        post(QStringLiteral("barCombineMax"), max);
        post(QStringLiteral("lblProcessingText"), consolidationPhaseText(phase));
        clock_.restart();
    }

private:
    const ConsolidationHooks& hooks_;
    QElapsedTimer clock_;
};

// The lock file, created exclusively in the audit folder and removed when the run ends however it
// ends. One left by a console that died is taken over: one of this host whose process is gone, or
// any one older than the stale age.
class FolderLock {
public:
    explicit FolderLock(const QString& folder) : path_(folder + QLatin1Char('/') + kConsolidationLockName) {}
    ~FolderLock()
    {
        if (held_) ::unlink(QFile::encodeName(path_).constData());
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool take()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const QByteArray owner = QSysInfo::machineHostName().toUtf8() + '\n' +
                                         QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
                // The lock is its name; the owner text only helps a person who finds it.
                [[maybe_unused]] const ssize_t written = ::write(fd, owner.constData(), static_cast<size_t>(owner.size()));
                ::close(fd);
                held_ = true;
                return true;
            }
            if (errno != EEXIST)
                throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(path_, sysError(errno)));
            if (!stale()) return false;
            ::unlink(QFile::encodeName(path_).constData());
        }
        return false;
    }

private:
    bool stale() const
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path_).constData(), &st) != 0) return errno == ENOENT;
        if (std::time(nullptr) - st.st_mtime > kConsolidationLockStaleSeconds) return true;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        if (lines.size() < 2 || QString::fromUtf8(lines[0]) != QSysInfo::machineHostName()) return false;
        bool ok = false;
        const qint64 pid = lines[1].toLongLong(&ok);
        return ok && pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }

    QString path_;
    bool held_ = false;
};

// The file the merged records go to before they are published; its name holds no ".adb", so no
// reader ever opens it. Removed unless it was published.
class TempFile {
public:
    explicit TempFile(const QString& folder)
        : file_(folder + QStringLiteral("/.consolidating-%1.tmp").arg(static_cast<qint64>(::getpid())))
    {
    }
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    QFile& file() { return file_; }
    QString path() const { return file_.fileName(); }
    bool isOpen() const { return file_.isOpen(); }

    void create()
    {
        QFile::remove(file_.fileName());  // one a crashed run of this process left behind
        if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate))
            throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(file_.fileName(), file_.errorString()));
    }
    // Copies the first `bytes` bytes of a source as they stand; false when it has fewer now.
    bool append(const QString& path, qint64 bytes)
    {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        constexpr qint64 kPiece = 1 << 20;
        for (qint64 left = bytes; left > 0;) {
            const QByteArray piece = source.read(std::min(kPiece, left));
            if (piece.isEmpty())
                return false;
            if (file_.write(piece) != piece.size())
                throw FileError(QStringLiteral("Could not write \"%1\": %2").arg(file_.fileName(), file_.errorString()));
            left -= piece.size();
        }
        return true;
    }
    // Drops what was written from `position` on (a source that turned out not to be whole).
    void cutBackTo(qint64 position)
    {
        writeBackFrom_ = std::min(writeBackFrom_, position);
        if (!file_.flush() || !file_.resize(position) || !file_.seek(position))
            throw FileError(QStringLiteral("Could not write \"%1\": %2").arg(file_.fileName(), file_.errorString()));
    }
    // Starts writing what was collected so far to the disk without waiting for it, so that the sync
    // before publishing finds little left to do.
    void startWriteBack()
    {
#ifdef SYNC_FILE_RANGE_WRITE
        const qint64 end = file_.pos();
        if (end - writeBackFrom_ < kWriteBackBytes || !file_.flush())
            return;
        ::sync_file_range(file_.handle(), writeBackFrom_, end - writeBackFrom_, SYNC_FILE_RANGE_WRITE);
        writeBackFrom_ = end;
#endif
    }
    void sync()
    {
        if (!file_.flush() || ::fsync(file_.handle()) != 0)
            throw FileError(QStringLiteral("Could not save \"%1\": %2").arg(file_.fileName(), file_.errorString()));
    }
    void published()
    {
        file_.close();
        ::unlink(QFile::encodeName(file_.fileName()).constData());
        kept_ = true;
    }
    void discard()
    {
        if (kept_ || file_.fileName().isEmpty()) return;
        file_.close();
        QFile::remove(file_.fileName());
        kept_ = true;
    }

private:
    static constexpr qint64 kWriteBackBytes = 8 * 1024 * 1024;
    QFile file_;
    qint64 writeBackFrom_ = 0;
    bool kept_ = false;
};

// Walks the records as written, without deciphering them again: what is on the disk must be what
// was collected, record for record. Read in large pieces: the file can be hundreds of megabytes.
RecordSum readBack(QFile& file, Progress& progress, qint64 records)
{
    RecordSum sum;
    if (!file.seek(0)) throw FileError(QStringLiteral("Could not read back \"%1\".").arg(file.fileName()));
    constexpr qint64 kPiece = 1 << 20;
    const qint64 size = file.size();
    QByteArray buffer;
    qint64 bufferAt = 0;  // file position of buffer[0]
    qint64 position = 0;  // of the next record's length
    // Makes bytes [position, position + n) available in the buffer; false at the end of the file.
    const auto have = [&](qint64 n) {
        if (position + n > size) return false;
        while (position + n > bufferAt + buffer.size()) {
            buffer.remove(0, position - bufferAt);
            bufferAt = position;
            const QByteArray piece = file.read(std::max(kPiece, n));
            if (piece.isEmpty()) return false;
            buffer.append(piece);
        }
        return true;
    };
    while (position < size && have(kAuditLengthBytes)) {
        const qint64 n = qFromBigEndian<qint64>(buffer.constData() + (position - bufferAt));
        if (n < 0 || n > size - position - kAuditLengthBytes || !have(kAuditLengthBytes + n)) break;
        sum.add(QByteArrayView(buffer.constData() + (position - bufferAt) + kAuditLengthBytes, n));
        position += kAuditLengthBytes + n;
        progress.value(sum.count, sum.count == records);
    }
    if (position != size) sum.count = -1;  // a torn tail never matches
    return sum;
}

void reach(const ConsolidationHooks& hooks, int point)
{
    if (hooks.reached) hooks.reached(point);
}

void yieldTo(const ConsolidationHooks& hooks)
{
    if (hooks.yield) hooks.yield();
}

// What a worker found in one source: whether every record deciphers, where its last whole record
// ends, and the check sum of its records as stored.
struct SourceCheck {
    bool opened = false;
    QString openError;
    AuditFileResult result;
    RecordSum sum;
};

SourceCheck checkSource(const QString& path, const std::atomic<bool>& stop)
{
    SourceCheck check;
    AuditFileReader reader;
    if (!reader.open(path)) {
        check.openError = reader.errorString();
        return check;
    }
    check.opened = true;
    AuditFileRecord record;
    for (qint64 n = 1; reader.next(record); ++n) {
        check.sum.add(record.cipherText);
        if (n % 1024 == 0 && stop.load())
            break;  // the run is ending; what was found is not used
    }
    check.result = reader.result();
    return check;
}

struct MergedSource {
    QString path;
    FileIdentity identity;
};

}  // namespace

ConsolidationOutcome consolidateAuditFolder(const QString& folder, const ConsolidationHooks& hooks)
{
    ConsolidationOutcome outcome;
    Progress progress(hooks);
    const auto today = [&hooks] { return hooks.today ? hooks.today() : QDate::currentDate(); };
    const auto sqlDate = [](const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); };

    if (!QFileInfo(folder).isDir()) {
        progress.phase(2, 0);
        progress.phase(3, 0);
        outcome.date = sqlDate(today());
        return outcome;
    }

    FolderLock lock(folder);
    if (!lock.take()) {
        outcome.lockedByOther = true;
        outcome.problems << QStringLiteral("Another console is compressing \"%1\".").arg(folder);
        return outcome;
    }
    reach(hooks, 1);

    // Phase 1: one listing, taken now. The sources are checked on worker threads (every record must
    // decipher, none may be still being written), then each one that is whole is copied as stored,
    // in listing order, and kept only while it is still the file that was checked.
    const AuditFolderListing listing = listAuditFolder(folder);
    progress.post(QStringLiteral("lblProcessingText"), consolidationPhaseText(1));
    progress.post(QStringLiteral("barCombineMax"), listing.childCount());
    std::vector<size_t> sources;
    for (size_t j = 0; j < listing.entries.size(); ++j)
        if (listing.entries[j].fileClass == AuditFileClass::Audit) sources.push_back(j);
    OrderedWorkers<SourceCheck> checks(
        sources.size(),
        [&](size_t k, const std::atomic<bool>& stop) { return checkSource(listing.entries[sources[k]].path, stop); },
        hooks.threads);
    TempFile temp(folder);
    RecordSum collected;
    std::vector<MergedSource> merged;
    size_t nextSource = 0;
    for (int j = 0; j < listing.childCount(); ++j) {
        const AuditFolderEntry& entry = listing.entries[static_cast<size_t>(j)];
        progress.value(j + 1, j + 1 == listing.childCount());
        if (entry.fileClass != AuditFileClass::Audit) {
            yieldTo(hooks);
            continue;
        }
        const SourceCheck check = checks.take(nextSource++, [&hooks] { yieldTo(hooks); });
        QString why;
        FileIdentity identity;
        if (!check.opened) {
            if (QFileInfo::exists(entry.path))
                why = check.openError;
        } else if (check.result.state == AuditFileState::Damaged) {
            why = QStringLiteral("it is damaged (%1)").arg(check.result.error);
        } else if (check.result.state == AuditFileState::IncompleteTail) {
            why = QStringLiteral("a record is still being written to it");
        } else {
            if (!temp.isOpen())
                temp.create();
            const qint64 start = temp.file().pos();
            if (!temp.append(entry.path, check.result.offset) || !identityOf(entry.path, identity) ||
                identity.size != check.result.offset) {
                why = QStringLiteral("it changed while it was read");
                temp.cutBackTo(start);
            }
        }
        if (!why.isEmpty()) {
            if (check.opened || QFileInfo::exists(entry.path))
                outcome.problems << QStringLiteral("\"%1\" was left in place: %2.").arg(entry.name, why);
        } else if (check.opened) {
            collected.add(check.sum);
            merged.push_back(MergedSource{entry.path, identity});
            outcome.sources.push_back({entry.rawName, quint64(identity.device), quint64(identity.inode),
                                       check.result.offset, check.result.recordsRead, false});
            temp.startWriteBack();
        }
        yieldTo(hooks);
    }

    // Phase 2: the collected records are checked on the disk and published under a free name.
    reach(hooks, 2);
    progress.phase(2, collected.count);
    if (collected.count == 0) {
        temp.discard();
    } else {
        temp.sync();
        if (readBack(temp.file(), progress, collected.count) != collected)
            throw FileError(QStringLiteral("\"%1\" did not read back as written; nothing was deleted.").arg(temp.path()));
        reach(hooks, 3);
        yieldTo(hooks);  // the last stop point: after it the file is published and the run goes to its end
        const QDate day = today();
        const QByteArray from = QFile::encodeName(temp.path());
        for (;;) {
            const int number = hooks.draw ? hooks.draw() : 1 + static_cast<int>(QRandomGenerator::global()->bounded(9999));
            const QString name = consolidatedFileName(day, number);
            const QString target = folder + QLatin1Char('/') + name;
            // A hard link never replaces an existing name: another console may have drawn the same.
            if (::link(from.constData(), QFile::encodeName(target).constData()) == 0) {
                outcome.written = name;
                outcome.writtenRaw = QFile::encodeName(name);
                struct stat st {};
                if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
                    outcome.writtenDevice = quint64(st.st_dev);
                    outcome.writtenInode = quint64(st.st_ino);
                    outcome.writtenSize = qint64(st.st_size);
                }
                break;
            }
            if (errno != EEXIST)
                throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(target, sysError(errno)));
            yieldTo(hooks);
        }
        temp.published();
        syncParentFolder(folder + QLatin1Char('/') + outcome.written);
        outcome.recordsMerged = collected.count;
        outcome.filesMerged = static_cast<int>(merged.size());
        outcome.childCountChange = 1;
    }

    // Phase 3: once the new file is published this runs to its end, with no stop point: a source is
    // deleted only while it is still exactly the file whose records were merged.
    reach(hooks, 4);
    progress.phase(3, static_cast<qint64>(merged.size()));
    if (!outcome.written.isEmpty()) {
        for (size_t i = 0; i < merged.size(); ++i) {
            progress.value(static_cast<qint64>(i + 1), i + 1 == merged.size());
            const MergedSource& source = merged[i];
            const QString name = QFileInfo(source.path).fileName();
            FileIdentity now;
            int err = 0;
            if (!identityOf(source.path, now, &err)) {
                if (err != ENOENT)
                    outcome.problems << QStringLiteral("\"%1\" could not be removed: %2").arg(name, sysError(err));
                continue;
            }
            if (!(now == source.identity)) {
                outcome.problems << QStringLiteral("\"%1\" was left in place: it changed after it was read.").arg(name);
                continue;
            }
            if (::unlink(QFile::encodeName(source.path).constData()) != 0) {
                if (errno != ENOENT)
                    outcome.problems << QStringLiteral("\"%1\" could not be removed: %2").arg(name, sysError(errno));
                continue;
            }
            ++outcome.filesDeleted;
            outcome.sources[i].deleted = true;
        }
        syncParentFolder(folder + QStringLiteral("/."));
        outcome.childCountChange -= outcome.filesDeleted;
    }
    outcome.date = sqlDate(today());
    return outcome;
}

}  // namespace qmk
