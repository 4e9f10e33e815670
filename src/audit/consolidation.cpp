#include "audit/consolidation.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidationjournal.h"
#include "audit/orderedworkers.h"
#include "platform/error.h"
#include "platform/systemerror.h"
#include "platform/safefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
#include <sys/resource.h>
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

// An order-free check of a set of records: their number and the sum of a hash of each one's bytes.
struct RecordSum {
    qint64 count = 0;
    quint64 sum = 0;
    void add(QByteArrayView bytes)
    {
        ++count;
        sum += auditRecordHash(bytes);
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

// The file the merged records go to before they are published; its name holds no ".adb", so no
// reader ever opens it. Written through its descriptor, so that every failure carries the system's
// reason. Removed unless it was published.
class TempFile {
public:
    explicit TempFile(const QString& folder)
        : path_(folder + QLatin1Char('/') + kConsolidationTempPrefix + QStringLiteral("%1.tmp").arg(::getpid())),
          native_(QFile::encodeName(path_))
    {
    }
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    QString path() const { return path_; }
    const QByteArray& nativePath() const { return native_; }
    bool isOpen() const { return fd_ >= 0; }
    qint64 pos() const { return pos_; }
    int fd() const { return fd_; }

    void create()
    {
        ::unlink(native_.constData());  // one a killed run of a process of this number left behind
        fd_ = ::open(native_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0)
            fail(QStringLiteral("Could not create"), errno);
    }
    // Copies bytes [from, to) of a source; false when the source has fewer now.
    bool copy(int source, qint64 from, qint64 to)
    {
        for (qint64 at = from; at < to;) {
            const qint64 n = std::min<qint64>(to - at, kPiece);
            buffer_.resize(n);
            if (!preadFully(source, buffer_.data(), n, at))
                return false;
            write(buffer_.constData(), n);
            at += n;
        }
        return true;
    }
    // Drops what was written from `position` on (a source that turned out not to be whole).
    void cutBackTo(qint64 position)
    {
        writeBackFrom_ = std::min(writeBackFrom_, position);
        if (::ftruncate(fd_, position) != 0)
            fail(QStringLiteral("Could not write"), errno);
        pos_ = position;
    }
    // Starts writing what was collected so far to the disk without waiting for it, so that the sync
    // before publishing finds little left to do.
    void startWriteBack()
    {
#ifdef SYNC_FILE_RANGE_WRITE
        if (pos_ - writeBackFrom_ < kWriteBackBytes)
            return;
        ::sync_file_range(fd_, writeBackFrom_, pos_ - writeBackFrom_, SYNC_FILE_RANGE_WRITE);
        writeBackFrom_ = pos_;
#endif
    }
    void sync()
    {
        if (::fsync(fd_) != 0)
            fail(QStringLiteral("Could not save"), errno);
    }
    void published()
    {
        ::close(fd_);
        fd_ = -1;
        ::unlink(native_.constData());
        kept_ = true;
    }
    void discard()
    {
        if (kept_)
            return;
        kept_ = true;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        ::unlink(native_.constData());
    }

    // Walks the records as written, without deciphering them again: what is on the disk must be what
    // was collected, record for record. Read in large pieces: the file can be hundreds of megabytes.
    RecordSum readBack(Progress& progress, qint64 records)
    {
        RecordSum sum;
        const qint64 size = pos_;
        qint64 bufferAt = 0;  // file position of buffer_[0]
        qint64 position = 0;  // of the next record's length
        buffer_.clear();
        // Makes bytes [position, position + n) available in the buffer; false past the end.
        const auto have = [&](qint64 n) {
            if (position + n > size) return false;
            if (position + n <= bufferAt + buffer_.size()) return true;
            buffer_.remove(0, position - bufferAt);
            bufferAt = position;
            const qint64 want = std::min(std::max(kPiece, n), size - position);
            const qsizetype held = buffer_.size();
            buffer_.resize(want);
            if (!preadFully(fd_, buffer_.data() + held, want - held, position + held))
                fail(QStringLiteral("Could not read back"), errno);
            return true;
        };
        while (position < size && have(kAuditLengthBytes)) {
            const qint64 n = qFromBigEndian<qint64>(buffer_.constData() + (position - bufferAt));
            if (n < 0 || n > size - position - kAuditLengthBytes || !have(kAuditLengthBytes + n)) break;
            sum.add(QByteArrayView(buffer_.constData() + (position - bufferAt) + kAuditLengthBytes, n));
            position += kAuditLengthBytes + n;
            progress.value(sum.count, sum.count == records);
        }
        if (position != size) sum.count = -1;  // a torn tail never matches
        buffer_ = QByteArray();
        return sum;
    }

private:
    static constexpr qint64 kPiece = 1 << 20;
    static constexpr qint64 kWriteBackBytes = 8 * 1024 * 1024;

    void write(const char* data, qint64 n)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                fail(QStringLiteral("Could not write"), w < 0 ? errno : ENOSPC);
            data += w;
            n -= w;
            pos_ += w;
        }
    }
    [[noreturn]] void fail(const QString& what, int err) const
    {
        throw FileError(QStringLiteral("%1 \"%2\": %3").arg(what, path_, systemErrorText(err)));
    }

    QString path_;
    QByteArray native_;
    int fd_ = -1;
    qint64 pos_ = 0;
    qint64 writeBackFrom_ = 0;
    QByteArray buffer_;
    bool kept_ = false;
};

void reach(const ConsolidationHooks& hooks, int point)
{
    if (hooks.reached) hooks.reached(point);
}

void yieldTo(const ConsolidationHooks& hooks)
{
    if (hooks.yield) hooks.yield();
}

// Records of a source from one offset on: every one whole and deciphering, up to the first that is
// not (damage, or one still being written). The frames of the first and the last are remembered, so
// the source can be known again after a crash.
struct RecordRun {
    qint64 end = 0;
    RecordSum sum;
    qint64 firstEnd = 0;
    quint64 firstHash = 0;
    qint64 lastStart = 0;
    quint64 lastHash = 0;

    void add(const AuditFileRecord& r)
    {
        const quint64 h = auditRecordHash(r.cipherText);
        if (sum.count == 0) {
            firstEnd = r.end;
            firstHash = h;
        }
        sum.count += 1;
        sum.sum += h;
        lastStart = r.offset;
        lastHash = h;
        end = r.end;
    }
    // Adds the run that follows this one.
    void extend(const RecordRun& next)
    {
        if (next.sum.count == 0) return;
        if (sum.count == 0) {
            firstEnd = next.firstEnd;
            firstHash = next.firstHash;
        }
        sum.add(next.sum);
        lastStart = next.lastStart;
        lastHash = next.lastHash;
        end = next.end;
    }
};

RecordRun readRun(QFile& file, qint64 from, const std::atomic<bool>* stop = nullptr, AuditFileResult* result = nullptr)
{
    RecordRun run;
    run.end = from;
    AuditFileReader reader;
    reader.start(file, from);
    AuditFileRecord record;
    for (qint64 n = 1; reader.next(record); ++n) {
        if (record.offset != run.end)
            break;  // one before it did not decipher
        run.add(record);
        if (stop && n % 1024 == 0 && stop->load())
            break;  // the run is ending; what was found is not used
    }
    if (result) *result = reader.result();
    return run;
}

// What a worker found in one source, read through the descriptor the run keeps until its end.
struct SourceCheck {
    std::unique_ptr<QFile> file;
    QString openError;
    quint64 device = 0;
    quint64 inode = 0;
    AuditFileResult result;
    RecordRun run;
};

SourceCheck checkSource(const QString& folder, const QByteArray& rawName, const std::atomic<bool>& stop)
{
    SourceCheck check;
    check.file = openAuditChild(folder, rawName, &check.openError);
    if (!check.file)
        return check;
    struct stat st {};
    if (::fstat(check.file->handle(), &st) == 0) {
        check.device = quint64(st.st_dev);
        check.inode = quint64(st.st_ino);
    }
    check.run = readRun(*check.file, 0, &stop, &check.result);
    return check;
}

struct MergedSource {
    std::vector<QByteArray> names;  // the first one, then its other names
    QString shownName;
    std::unique_ptr<QFile> file;
    quint64 device = 0;
    quint64 inode = 0;
    RecordRun run;  // from offset 0: run.end is the length merged
};

// Descriptors a run may hold at once; the soft limit is raised to the hard one where it is lower.
size_t heldFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 512;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(1) << 20);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur > 1024 ? static_cast<size_t>(limit.rlim_cur) - 512 : static_cast<size_t>(limit.rlim_cur) / 2;
}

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

    ConsolidationLock lock(folder);
    if (!lock.take()) {
        outcome.lockedByOther = true;
        outcome.lockHolder = lock.holder();
        if (outcome.lockHolder.isEmpty())
            outcome.lockHolder = QStringLiteral("?");
        outcome.problems << QStringLiteral("Another console is compressing \"%1\".").arg(folder);
        return outcome;
    }
    // A run that died is completed first: its sources must not be merged a second time.
    std::vector<std::pair<quint64, quint64>> standing;  // merged before, could not be removed since
    completeJournal(folder, outcome.problems, &hooks, &standing);
    removeConsolidationLeftovers(folder);
    reach(hooks, 1);

    // Phase 1: one listing, taken now. The sources are checked on worker threads (every record must
    // decipher, none may be still being written) through descriptors kept open to the end, then each
    // one that is whole is copied as stored, in listing order, with what reached it meanwhile.
    const AuditFolderListing listing = listAuditFolder(folder);
    progress.post(QStringLiteral("lblProcessingText"), consolidationPhaseText(1));
    progress.post(QStringLiteral("barCombineMax"), listing.childCount());
    std::vector<size_t> sources;
    bool allTaken = true;
    const size_t limit = heldFileLimit();
    for (size_t j = 0; j < listing.entries.size(); ++j) {
        const AuditFolderEntry& e = listing.entries[j];
        if (e.fileClass != AuditFileClass::Audit || e.sameFileAs >= 0 ||
            std::find(standing.begin(), standing.end(), std::pair{e.device, e.inode}) != standing.end())
            continue;
        if (sources.size() >= limit) {
            allTaken = false;  // the rest in a run of their own, soon
            break;
        }
        sources.push_back(j);
    }
    // The further names (hard links) of each file, by the index of its first name.
    std::vector<std::vector<size_t>> otherNames(listing.entries.size());
    for (size_t j = 0; j < listing.entries.size(); ++j)
        if (listing.entries[j].sameFileAs >= 0)
            otherNames[static_cast<size_t>(listing.entries[j].sameFileAs)].push_back(j);
    std::vector<int> sourceOf(listing.entries.size(), -1);
    for (size_t k = 0; k < sources.size(); ++k)
        sourceOf[sources[k]] = static_cast<int>(k);
    OrderedWorkers<SourceCheck> checks(
        sources.size(),
        [&](size_t k, const std::atomic<bool>& stop) {
            return checkSource(folder, listing.entries[sources[k]].rawName, stop);
        },
        hooks.threads);
    TempFile temp(folder);
    RecordSum collected;
    std::vector<MergedSource> merged;
    for (int j = 0; j < listing.childCount(); ++j) {
        progress.value(j + 1, j + 1 == listing.childCount());
        if (static_cast<size_t>(j) >= listing.entries.size() || sourceOf[static_cast<size_t>(j)] < 0) {
            yieldTo(hooks);
            continue;
        }
        const AuditFolderEntry& entry = listing.entries[static_cast<size_t>(j)];
        SourceCheck check = checks.take(static_cast<size_t>(sourceOf[static_cast<size_t>(j)]), [&hooks] { yieldTo(hooks); });
        QString why;
        if (!check.file) {
            if (auditChildExists(folder, entry.rawName))
                why = check.openError;
        } else if (check.device != entry.device || check.inode != entry.inode) {
            why = QStringLiteral("it changed while it was read");
        } else if (check.result.state == AuditFileState::Damaged) {
            why = QStringLiteral("it is damaged (%1)").arg(check.result.error);
        } else if (check.result.state == AuditFileState::IncompleteTail) {
            why = QStringLiteral("a record is still being written to it");
        } else {
            if (!temp.isOpen())
                temp.create();
            const qint64 start = temp.pos();
            // What was appended since the check goes in with it, as far as it is whole and deciphers.
            RecordRun run = check.run;
            run.extend(readRun(*check.file, run.end));
            if (!temp.copy(check.file->handle(), 0, run.end)) {
                why = QStringLiteral("it changed while it was read");
                temp.cutBackTo(start);
            } else {
                MergedSource m;
                m.names.push_back(entry.rawName);
                for (const size_t other : otherNames[static_cast<size_t>(j)])
                    m.names.push_back(listing.entries[other].rawName);
                m.shownName = entry.name;
                m.file = std::move(check.file);
                m.device = check.device;
                m.inode = check.inode;
                m.run = run;
                collected.add(run.sum);
                merged.push_back(std::move(m));
                temp.startWriteBack();
            }
        }
        if (!why.isEmpty())
            outcome.problems << QStringLiteral("\"%1\" was left in place: %2.").arg(entry.name, why);
        yieldTo(hooks);
    }

    // Phase 2: the collected records are checked on the disk and published under a free name.
    reach(hooks, 2);
    // What reached the last source copied since goes in right after it. What reached an earlier one
    // cannot (a source's records stand together in the new file): it moves to a file of its own once
    // the new file is published.
    if (!merged.empty()) {
        MergedSource& last = merged.back();
        for (int pass = 0; pass < 100; ++pass) {
            const RecordRun more = readRun(*last.file, last.run.end);
            if (more.sum.count == 0)
                break;
            if (!temp.copy(last.file->handle(), last.run.end, more.end))
                break;  // cut short meanwhile: it stays, see below
            last.run.extend(more);
            collected.add(more.sum);
        }
    }
    progress.phase(2, collected.count);
    ConsolidationJournal journal;
    QByteArray writtenRaw;
    if (collected.count == 0) {
        temp.discard();
    } else {
        temp.sync();
        if (temp.readBack(progress, collected.count) != collected)
            throw FileError(QStringLiteral("\"%1\" did not read back as written; nothing was deleted.").arg(temp.path()));
        reach(hooks, 3);
        yieldTo(hooks);  // the last stop point: after it the file is published and the run goes to its end

        // The journal names the new file and what of each source it holds before the file is
        // published, so a console that dies from here on is completed by the next run or reader.
        struct stat st {};
        if (::fstat(temp.fd(), &st) != 0)
            throw FileError(QStringLiteral("Could not save \"%1\": %2").arg(temp.path(), systemErrorText(errno)));
        journal.runId = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        journal.host = QSysInfo::machineHostName();
        journal.pid = ::getpid();
        journal.tempName = QFile::encodeName(QFileInfo(temp.path()).fileName());
        journal.fileDevice = quint64(st.st_dev);
        journal.fileInode = quint64(st.st_ino);
        journal.fileSize = temp.pos();
        journal.records = collected.count;
        journal.recordSum = collected.sum;
        for (const MergedSource& m : merged) {
            struct stat now {};
            ::fstat(m.file->handle(), &now);
            journal.sources.push_back(JournalSource{m.names, m.device, m.inode, qint64(now.st_size), m.run.end,
                                                    m.run.sum.count, m.run.firstEnd, m.run.firstHash,
                                                    m.run.lastStart, m.run.lastHash});
        }
        const QDate day = today();
        try {
            for (;;) {
                const int number = hooks.draw ? hooks.draw() : 1 + static_cast<int>(QRandomGenerator::global()->bounded(9999));
                const QString name = consolidatedFileName(day, number);
                const QByteArray raw = QFile::encodeName(name);
                const QByteArray target = auditChildNativePath(folder, raw);
                if (auditChildExists(folder, raw))
                    continue;
                journal.fileName = raw;
                writeConsolidationJournal(folder, journal);
                reach(hooks, 5);
                // A hard link never replaces an existing name: another console may have drawn the same.
                if (::link(temp.nativePath().constData(), target.constData()) == 0) {
                    outcome.written = name;
                    writtenRaw = raw;
                    break;
                }
                if (errno != EEXIST)
                    throw FileError(QStringLiteral("Could not create \"%1\": %2")
                                        .arg(QFile::decodeName(target), systemErrorText(errno)));
            }
        } catch (...) {
            // Not published: the journal must not send anyone to delete the sources.
            ::unlink(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationJournalName).constData());
            throw;
        }
        reach(hooks, 6);
        temp.published();
        syncParentFolder(folder + QStringLiteral("/."));
        outcome.writtenRaw = writtenRaw;
        outcome.writtenDevice = journal.fileDevice;
        outcome.writtenInode = journal.fileInode;
        outcome.writtenSize = journal.fileSize;
        outcome.recordsMerged = collected.count;
        outcome.filesMerged = static_cast<int>(merged.size());
        outcome.childCountChange = 1;
    }

    // Phase 3: once the new file is published this runs to its end, with no stop point. Each source
    // keeps only what the new file does not hold: what reached it since it was merged moves to a new
    // audit file, then every name of it goes; what a writer still adds through a descriptor it held
    // is looked for a moment later.
    reach(hooks, 4);
    progress.phase(3, static_cast<qint64>(merged.size()));
    if (!outcome.written.isEmpty()) {
        SourceRetirer retirer(folder, journal.runId, &hooks);
        std::vector<RetiringSource> retiring;
        retiring.reserve(merged.size());
        for (size_t i = 0; i < merged.size(); ++i) {
            progress.value(static_cast<qint64>(i + 1), i + 1 == merged.size());
            const MergedSource& m = merged[i];
            RetiringSource rs;
            rs.names = m.names;
            rs.shownName = m.shownName;
            rs.fd = m.file->handle();
            rs.device = m.device;
            rs.inode = m.inode;
            rs.kept = m.run.end;
            if (retirer.moveTail(rs, outcome.problems))
                retirer.removeNames(rs, outcome.problems);
            retiring.push_back(std::move(rs));
            reach(hooks, 7);
        }
        syncParentFolder(folder + QStringLiteral("/."));
        reach(hooks, 8);
        retirer.lastLook(retiring, outcome.problems);
        for (size_t i = 0; i < merged.size(); ++i) {
            const MergedSource& m = merged[i];
            const RetiringSource& rs = retiring[i];
            outcome.sources.push_back(
                ConsolidatedSource{m.names.front(), m.device, m.inode, m.run.end, m.run.sum.count, rs.deleted});
            if (rs.deleted)
                ++outcome.filesDeleted;
            outcome.childCountChange -= rs.namesRemoved;
            outcome.filesMoved += rs.filesMade;
        }
        reach(hooks, 9);
        std::vector<JournalSource> left;
        for (size_t i = 0; i < retiring.size(); ++i)
            if (!retiring[i].deleted)
                left.push_back(journal.sources[i]);
        finishConsolidationJournal(folder, journal, std::move(left));
    }
    outcome.date = allTaken ? sqlDate(today()) : QString();
    return outcome;
}

}  // namespace qmk
