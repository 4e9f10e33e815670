#include "audit/consolidation.h"

#include "audit/auditfile.h"
#include "audit/auditdir.h"
#include "audit/auditfolder.h"
#include "audit/consolidationlock.h"
#include "audit/consolidationjournal.h"
#include "audit/orderedworkers.h"
#include "platform/error.h"
#include "platform/hostidentity.h"
#include "platform/systemerror.h"
#include "platform/safefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>

#include <cerrno>
#include <cstring>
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
// reader ever opens it. Made afresh under a name nobody can take first, with the audit files'
// permissions. Written through its descriptor, so that every failure carries the system's reason.
// Removed unless it was published.
class TempFile {
public:
    explicit TempFile(const QString& folder) : folder_(folder) {}
    ~TempFile() { discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    QString path() const { return path_; }
    const QByteArray& nativePath() const { return native_; }
    bool isOpen() const { return fd_ >= 0; }
    qint64 pos() const { return pos_; }
    int fd() const { return fd_; }

    void create(unsigned mode)
    {
        fd_ = createConsolidationTemp(folder_, QString(), mode, native_);
        const int err = errno;
        path_ = QFile::decodeName(native_);
        if (fd_ < 0)
            fail(QStringLiteral("Could not create"), err);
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
        auditat::unlink(native_);
        kept_ = true;
    }
    void discard()
    {
        if (kept_)
            return;
        kept_ = true;
        if (fd_ < 0)
            return;  // nothing of this run's stands at that name
        // Only while the name is still this file: a console that took the lock over removed it as a
        // leftover, and a run of its own may use the name by now.
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && auditat::lstat(native_, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            auditat::unlink(native_);
        ::close(fd_);
        fd_ = -1;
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

    QString folder_;
    QString path_;
    QByteArray native_;
    int fd_ = -1;
    qint64 pos_ = 0;
    qint64 writeBackFrom_ = 0;
    QByteArray buffer_;
    bool kept_ = false;
};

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

// One run over the folder, step by step.
class Run {
public:
    Run(const QString& folder, const ConsolidationHooks& hooks)
        : folder_(folder), hooks_(hooks), progress_(hooks_), temp_(folder)
    {
        entry_.runId = QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    }

    ConsolidationOutcome go()
    {
        // A link at the folder's name is never followed, whatever it points at; nor is anything else
        // that stands there taken for an empty folder. The lock checks again as it is taken, and the
        // lease that every lasting step checks holds only while the folder it was taken in stands there.
        outcome_.folderRefused = auditFolderRefusal(folder_);
        if (!outcome_.folderRefused.isEmpty())
            return outcome_;
        if (!QFileInfo(folder_).isDir()) {
            progress_.phase(2, 0);
            progress_.phase(3, 0);
            outcome_.date = sqlDate(today());
            return outcome_;
        }
        ConsolidationLock lock(folder_, hostIdentity(), hooks_.leaseTimes);
        if (!lock.take()) {
            if (!lock.refusal().isEmpty()) {
                // A link put at the folder's name meanwhile is told as the reader tells it.
                outcome_.folderRefused = auditFolderRefusal(folder_);
                if (outcome_.folderRefused.isEmpty())
                    outcome_.problems << lock.refusal();
                return outcome_;
            }
            return lock.obstacle().isEmpty() ? lockedByOther(lock) : notALock(lock);
        }
        hooks_.lease = &lock;
        // Every step from here on goes through the folder the lock was taken in, whatever is put at the
        // folder's name meanwhile; the temporary file too, which is discarded before the scope ends.
        const AuditDirScope inFolder(lock.folder());
        try {
            ConsolidationOutcome done = goHolding();
            temp_.discard();
            return done;
        } catch (const AuditFolderReplaced&) {
            return folderReplaced();
        } catch (const ConsolidationLeaseLost&) {
            return lockLost(lock);
        } catch (const Error&) {
            // A step that failed because another console took the lock over meanwhile (and removed
            // this run's temporary file as a leftover) is told as the lost lock it is.
            if (!lock.folderAtName())
                return folderReplaced();
            if (!lock.stillHeld())
                return lockLost(lock);
            temp_.discard();
            throw;
        }
    }

    ConsolidationOutcome goHolding()
    {
        if (!completeEarlierRuns())
            return outcome_;
        holdLease(&hooks_);
        removeConsolidationLeftovers(folder_);
        reach(hooks_, ConsolidationPoint::Reading);
        if (!listSources())
            return outcome_;
        try {
            announceClaims();
            claimAndCopySources();
            copyWhatReachedTheLast();
            publish();
        } catch (const ConsolidationLeaseLost&) {
            throw;  // the claims are the new holder's to give back
        } catch (const RunEnds& ends) {
            // Nothing was published: the claims go back, and the run ends with its reason.
            giveBackClaims();
            outcome_.problems << ends.why;
            return outcome_;
        } catch (...) {
            if (!published_)
                giveBackClaims();
            throw;
        }
        retire();
        outcome_.date = allTaken_ ? sqlDate(today()) : QString();
        return outcome_;
    }

private:
    // Ends a run before it publishes, for a reason of the folder that the administrator is told.
    struct RunEnds {
        QString why;
    };

    QDate today() const { return hooks_.today ? hooks_.today() : QDate::currentDate(); }
    static QString sqlDate(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); }

    ConsolidationOutcome lockedByOther(const ConsolidationLock& lock)
    {
        outcome_.lockedByOther = true;
        outcome_.lockHolder = lock.holder();
        if (outcome_.lockHolder.isEmpty()) {
            outcome_.lockHolder = QStringLiteral("?");
            outcome_.problems << QStringLiteral("Another console is compressing \"%1\"; its lock \"%2\" does not say which.")
                                     .arg(folder_, lock.path());
        } else {
            outcome_.problems << QStringLiteral("\"%1\" is being compressed by %2; it is compressed here again once "
                                                "that console is done.")
                                     .arg(folder_, outcome_.lockHolder);
        }
        return outcome_;
    }

    // Something that is no console's lock stands at its name: no run can take it, however old it is.
    ConsolidationOutcome notALock(const ConsolidationLock& lock)
    {
        outcome_.problems << QStringLiteral("Nothing is compressed while \"%1\" is %2: the compression keeps its lock "
                                            "under that name, and what stands there must be removed.")
                                 .arg(lock.path(), lock.obstacle());
        return outcome_;
    }

    // The run stopped at the first step it could no longer be sure of: whatever it left is completed by
    // the console that holds the lock now, as a dead run's is. Only its own unpublished file goes. What
    // it says is what it did: a completion removes an unpublished run's temporary file before it gives
    // anything back, so a publish that landed after the takeover is one the new holder goes by, and one
    // that came later found nothing to publish.
    ConsolidationOutcome lockLost(const ConsolidationLock& lock)
    {
        temp_.discard();
        ConsolidationOutcome lost;
        lost.lockLost = true;
        lost.reloadNeeded = true;
        lost.problems = outcome_.problems;
        const QString stopped = QStringLiteral("The compression of \"%1\" stopped: this console was held up for so long "
                                               "that its lock \"%2\" may have been taken over by another console.")
                                    .arg(folder_, lock.path());
        if (published_)
            lost.problems << stopped + QStringLiteral(" It had published \"%1\" and changed nothing after that; the "
                                                      "console holding the lock completes the compression from that "
                                                      "file and removes the files whose records it holds, so no record "
                                                      "is stored twice.")
                                           .arg(outcome_.written);
        else
            lost.problems << stopped + QStringLiteral(" It published nothing, so no record was stored twice, and changed "
                                                      "nothing more; the console holding the lock gives back the files "
                                                      "it had taken.");
        if (!lateClaim_.isEmpty())
            lost.problems << lateClaim_;
        return lost;
    }

    // Something else was put at the folder's name while the run held the folder open: it stopped at its
    // next step, everything it did having gone into the folder it holds. It lets go of its lock there
    // and leaves the rest, which its journal names, to the next compression that finds the folder at its
    // name, as a dead run's; nothing was or will be stored twice.
    ConsolidationOutcome folderReplaced()
    {
        temp_.discard();
        ConsolidationOutcome stopped;
        stopped.reloadNeeded = true;
        stopped.problems = outcome_.problems;
        if (published_)
            stopped.problems << auditFolderReplacedText(folder_) +
                                    QStringLiteral(" The compression stopped after it had published \"%1\" and "
                                                   "changed nothing after that; the next compression of the folder "
                                                   "completes it from that file, so no record is stored twice.")
                                        .arg(outcome_.written);
        else
            stopped.problems << auditFolderReplacedText(folder_) +
                                    QStringLiteral(" The compression stopped before it published anything, so no "
                                                   "record was stored twice; the next compression of the folder "
                                                   "gives back the files it had taken.");
        return stopped;
    }

    // A run that died is completed first: its sources must not be merged a second time. What still
    // stands of it stays in the journal, which this run adds to. A journal that cannot be used stops
    // the run: the sources it may name must not be merged a second time either.
    bool completeEarlierRuns()
    {
        JournalRead read = readConsolidationJournal(folder_);
        if (read.state == JournalRead::State::Unusable) {
            outcome_.problems << read.problem + QLatin1Char(' ') +
                                     wayOutOfUnusableRunFile(folder_, folder_ + QLatin1Char('/') + kConsolidationJournalName);
            return false;
        }
        if (read.state == JournalRead::State::Read) {
            mode_ = read.mode;
            modeKnown_ = true;
            const JournalCompletion done =
                completeConsolidationJournal(folder_, read.journal, outcome_.problems, &hooks_, mode_);
            outcome_.reloadNeeded = done.folderChanged;
            if (done.stopped)
                return false;
        }
        journal_ = std::move(read.journal);
        return true;
    }

    // One listing, taken now: every audit file under its first name that no journal entry holds and
    // no run claimed, as many as descriptors can be held for at once. False when a claim stands that
    // no journal entry accounts for: nothing is merged then, as on a journal that cannot be used.
    bool listSources()
    {
        listing_ = listAuditFolder(folder_);
        std::vector<QByteArray> names;
        std::vector<std::pair<quint64, quint64>> claimed;
        const auto namesOfListing = [&] {
            names.clear();
            claimed.clear();
            for (const AuditFolderEntry& e : listing_.entries) {
                names.push_back(e.rawName);
                if (e.regular && isClaimedAuditName(e.rawName))
                    claimed.emplace_back(e.device, e.inode);
            }
        };
        namesOfListing();
        const ClaimsSettling settling = settleUnaccountedClaims(folder_, names, journal_, &hooks_, mode_);
        outcome_.problems << settling.problems;
        if (settling.stopped)
            return false;
        if (settling.changed) {
            // Claims went back as audit files or were completed: the folder is listed again.
            outcome_.reloadNeeded = true;
            listing_ = listAuditFolder(folder_);
            namesOfListing();
        }
        // A claimed file, under any of its names, is never an ordinary source again.
        std::sort(claimed.begin(), claimed.end());
        const auto isClaimed = [&](const AuditFolderEntry& e) {
            return !claimed.empty() && (isClaimedAuditName(e.rawName) ||
                                        std::binary_search(claimed.begin(), claimed.end(), std::pair{e.device, e.inode}));
        };
        progress_.post(QStringLiteral("lblProcessingText"), consolidationPhaseText(1));
        progress_.post(QStringLiteral("barCombineMax"), listing_.childCount());
        const size_t limit = heldFileLimit();
        sourceOf_.assign(listing_.entries.size(), -1);
        otherNames_.assign(listing_.entries.size(), {});
        for (size_t j = 0; j < listing_.entries.size(); ++j) {
            const AuditFolderEntry& e = listing_.entries[j];
            if (e.sameFileAs >= 0)
                otherNames_[static_cast<size_t>(e.sameFileAs)].push_back(e.rawName);
            if (e.fileClass != AuditFileClass::Audit || e.sameFileAs >= 0 || journal_.holds(e.device, e.inode) || isClaimed(e))
                continue;
            if (sources_.size() >= limit) {
                allTaken_ = false;  // the rest in a run of their own, soon
                continue;
            }
            sourceOf_[j] = static_cast<int>(sources_.size());
            sources_.push_back(j);
        }
        return true;
    }

    // Every source this run may claim is named in the journal before the first claim, so that the
    // claims of a run that dies before it publishes are given back.
    void announceClaims()
    {
        for (const size_t j : sources_) {
            const AuditFolderEntry& e = listing_.entries[j];
            MergedSource s;
            s.rawName = e.rawName;
            s.otherNames = otherNames_[j];
            s.claimedName = claimedAuditName(entry_.runId, e.inode);
            s.device = e.device;
            s.inode = e.inode;
            entry_.sources.push_back(std::move(s));
            if (!modeKnown_) {
                struct stat st {};
                if (auditat::lstat(auditChildNativePath(folder_, e.rawName), &st) == 0) {
                    mode_ = unsigned(st.st_mode) & 0777;
                    modeKnown_ = true;
                }
            }
        }
        if (entry_.sources.empty())
            return;
        writeJournalWithEntry();
        announced_ = true;
        // Made before the first claim: its birth tells, should the run die, from when on a file at a
        // claimed name may be one the product made while the run was alive.
        temp_.create(mode_);
        entry_.tempName = QFile::encodeName(QFileInfo(temp_.path()).fileName());
    }

    // The sources are checked on worker threads (every record must decipher, none may be still being
    // written); each one that is whole is claimed and copied as stored, in listing order, with what
    // reached it until its claim.
    void claimAndCopySources()
    {
        OrderedWorkers<SourceCheck> checks(
            sources_.size(),
            [&](size_t k, const std::atomic<bool>& stop) { return checkSource(folder_, listing_.entries[sources_[k]].rawName, stop); },
            hooks_.threads);
        for (int j = 0; j < listing_.childCount(); ++j) {
            progress_.value(j + 1, j + 1 == listing_.childCount());
            if (static_cast<size_t>(j) < listing_.entries.size() && sourceOf_[static_cast<size_t>(j)] >= 0) {
                const size_t k = static_cast<size_t>(sourceOf_[static_cast<size_t>(j)]);
                SourceCheck check = checks.take(k, [this] { yieldTo(hooks_); });
                const QString why = claimAndCopy(listing_.entries[static_cast<size_t>(j)], entry_.sources[k], check);
                // A damaged tail the completion before moved out is told by it already, in these words.
                const QString told =
                    QStringLiteral("\"%1\" was left in place: %2.").arg(listing_.entries[static_cast<size_t>(j)].name, why);
                if (!why.isEmpty() && !outcome_.problems.contains(told))
                    outcome_.problems << told;
            }
            yieldTo(hooks_);
        }
    }

    // Why the source was not merged; empty when it was.
    QString claimAndCopy(const AuditFolderEntry& entry, MergedSource& source, SourceCheck& check)
    {
        if (!check.file)
            return auditChildExists(folder_, entry.rawName) ? check.openError : QString();
        if (check.device != entry.device || check.inode != entry.inode)
            return QStringLiteral("it changed while it was read");
        if (check.result.state == AuditFileState::Damaged)
            return QStringLiteral("it is damaged (%1)").arg(check.result.error);
        if (check.result.state == AuditFileState::IncompleteTail)
            return QStringLiteral("a record is still being written to it");
        const int err = renameWithoutReplacing(folder_, entry.rawName, source.claimedName, &hooks_);
        if (err == ENOENT)
            return QString();  // gone meanwhile
        if (err != 0)
            return QStringLiteral("it could not be renamed for the compression (%1)").arg(systemErrorText(err));
        if (hooks_.lease && !hooks_.lease->stillHeld()) {
            if (!hooks_.lease->folderAtName())
                throw AuditFolderReplaced(auditFolderReplacedText(folder_));  // the claim is journaled
            giveBackLateClaim(entry.name, source);
        }
        struct stat st {};
        if (auditat::lstat(auditChildNativePath(folder_, source.claimedName), &st) != 0 ||
            quint64(st.st_dev) != check.device || quint64(st.st_ino) != check.inode) {
            giveBack(source);
            return QStringLiteral("it changed while it was read");
        }
        reach(hooks_, ConsolidationPoint::Claimed);
        const qint64 start = temp_.pos();
        // What was appended until the claim goes in with it, as far as it is whole and deciphers.
        RecordRun run = check.run;
        run.extend(readRun(*check.file, run.end));
        if (!temp_.copy(check.file->handle(), 0, run.end)) {
            temp_.cutBackTo(start);
            giveBack(source);
            return QStringLiteral("it changed while it was read");
        }
        setExtent(source, run);
        lastRun_ = run;
        collected_.add(run.sum);
        merged_.push_back(&source);
        files_.push_back(std::move(check.file));
        temp_.startWriteBack();
        return QString();
    }

    static void setExtent(MergedSource& s, const RecordRun& run)
    {
        s.mergedLength = run.end;
        s.records = run.sum.count;
        s.firstEnd = run.firstEnd;
        s.firstHash = run.firstHash;
        s.lastStart = run.lastStart;
        s.lastHash = run.lastHash;
    }

    void giveBack(const MergedSource& s)
    {
        giveBackClaim(folder_, entry_.runId, s, &hooks_);
    }

    // A claim made after the lock was lost (the run held up between the lease's check and the rename):
    // the console that took the lock over may have completed this run without it, and no journal would
    // account for it. It goes back at once, the one step taken without the lock, and the run stops.
    [[noreturn]] void giveBackLateClaim(const QString& name, const MergedSource& s)
    {
        const int err = giveBackClaim(folder_, entry_.runId, s, nullptr);
        if (err == 0 || err == ENOENT)
            lateClaim_ = QStringLiteral("\"%1\", which it renamed for the compression just as it lost the lock, was "
                                        "given back as an audit file.")
                             .arg(name);
        else
            lateClaim_ = QStringLiteral("\"%1\", which it renamed for the compression just as it lost the lock, could "
                                        "not be given back (%2) and stands as \"%3\"; rename it back to \"%1\" while "
                                        "no console is compressing.")
                             .arg(name, systemErrorText(err), QString::fromUtf8(s.claimedName));
        throw ConsolidationLeaseLost(lateClaim_);
    }

    // What a writer that held the last source open added since goes in right after it. What reached
    // an earlier one cannot (a source's records stand together in the new file): it moves to a file of
    // its own once the new file is published.
    void copyWhatReachedTheLast()
    {
        reach(hooks_, ConsolidationPoint::Writing);
        if (merged_.empty())
            return;
        MergedSource& last = *merged_.back();
        QFile& file = *files_.back();
        for (int pass = 0; pass < 100; ++pass) {
            const RecordRun more = readRun(file, lastRun_.end);
            if (more.sum.count == 0 || !temp_.copy(file.handle(), lastRun_.end, more.end))
                break;  // cut short meanwhile: the completion finds it is not what was merged
            lastRun_.extend(more);
            collected_.add(more.sum);
        }
        setExtent(last, lastRun_);
    }

    // The collected records are checked on the disk, the journal names the new file and what of each
    // source it holds, and the file is published under a free name.
    void publish()
    {
        progress_.phase(2, collected_.count);
        std::erase_if(entry_.sources, [this](const MergedSource& s) {
            return std::find(merged_.begin(), merged_.end(), &s) == merged_.end();
        });
        merged_.clear();  // the erase moved them: the entry holds them from here on
        if (collected_.count == 0) {
            temp_.discard();
            return;  // claims of empty sources are given back as the run ends
        }
        temp_.sync();
        if (temp_.readBack(progress_, collected_.count) != collected_)
            throw FileError(QStringLiteral("\"%1\" did not read back as written; nothing was deleted.").arg(temp_.path()));
        reach(hooks_, ConsolidationPoint::Written);
        yieldTo(hooks_);  // the last stop point: after it the file is published and the run goes to its end

        struct stat st {};
        if (::fstat(temp_.fd(), &st) != 0)
            throw FileError(QStringLiteral("Could not save \"%1\": %2").arg(temp_.path(), systemErrorText(errno)));
        entry_.fileDevice = quint64(st.st_dev);
        entry_.fileInode = quint64(st.st_ino);
        entry_.fileSize = temp_.pos();
        entry_.records = collected_.count;
        entry_.recordSum = collected_.sum;
        const QDate day = today();
        // A few names drawn at random, then every one in turn from the first drawn: once all are taken
        // (files, or links planted at each), the run ends and says so instead of drawing for ever.
        int firstDrawn = 1;
        for (int attempt = 0;; ++attempt) {
            const int inTurn = attempt - kDrawnNames;
            if (inTurn >= kNames)
                throw RunEnds{noNameFree(day)};
            const int number = inTurn >= 0 ? 1 + (firstDrawn - 1 + inTurn) % kNames
                               : hooks_.draw ? hooks_.draw()
                                             : 1 + static_cast<int>(QRandomGenerator::global()->bounded(kNames));
            if (number < 1 || number > kNames)
                continue;
            if (attempt == 0)
                firstDrawn = number;
            yieldTo(hooks_);  // still nothing published: a stop gives the claims back
            const QString name = consolidatedFileName(day, number);
            const QByteArray raw = QFile::encodeName(name);
            if (auditChildExists(folder_, raw) || reservedByJournal(raw))
                continue;
            entry_.fileName = raw;
            writeJournalWithEntry();
            // The folder itself tells, beside the journal, what the run publishes: the lists go by it,
            // and it names the claims should the journal be lost.
            writeRunMark(folder_, entry_, mode_, &hooks_);
            reach(hooks_, ConsolidationPoint::Journaled);
            // A hard link never replaces an existing name: another console may have drawn the same.
            const QByteArray target = auditChildNativePath(folder_, raw);
            holdLease(&hooks_, LeasedStep::Publish);
            if (auditat::link(temp_.nativePath(), target) == 0) {
                bool removed = false;
                if (!linkedNameHoldsFile(*hooks_.lease->folder(), temp_.fd(), temp_.nativePath(), target, &removed))
                    throw RunEnds{QStringLiteral("\"%1\" was not published: the file this console wrote (\"%2\") "
                                                 "was replaced by something else before it was put in place%3. "
                                                 "Nothing was compressed; see who else can write to \"%4\", then "
                                                 "compress again.")
                                      .arg(QFile::decodeName(target), temp_.path(),
                                           removed ? QString() : QStringLiteral(", and what stands at that name now was left as it is"),
                                           folder_)};
                published_ = true;
                outcome_.written = name;
                outcome_.writtenRaw = raw;
                // Held up between the check and the link, the run may have published after another
                // console took the lock over: it goes no further, and says what it published.
                holdLease(&hooks_);
                break;
            }
            if (errno != EEXIST)
                throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(QFile::decodeName(target), systemErrorText(errno)));
        }
        reach(hooks_, ConsolidationPoint::Published);
        temp_.published();
        syncFolder(folder_);
        outcome_.writtenDevice = entry_.fileDevice;
        outcome_.writtenInode = entry_.fileInode;
        outcome_.writtenSize = entry_.fileSize;
        outcome_.recordsMerged = collected_.count;
        outcome_.filesMerged = static_cast<int>(entry_.sources.size());
        outcome_.childCountChange = 1;
    }

    // A name an earlier run's entry still names is that run's, published or not: a file published
    // under it would be taken for that run's and stop every completion of it as not what it says.
    bool reservedByJournal(const QByteArray& raw) const
    {
        return std::any_of(journal_.entries.begin(), journal_.entries.end(),
                           [&](const JournalEntry& e) { return e.fileName == raw; });
    }

    QString noNameFree(const QDate& day) const
    {
        return QStringLiteral("Nothing was compressed in \"%1\": every name a compressed file can take today, "
                              "from \"%2\" to \"%3\", is taken by a file or link. The audit files were left as "
                              "they were. Remove what stands at those names that is no compressed file, or "
                              "compress again tomorrow.")
            .arg(folder_, consolidatedFileName(day, 1), consolidatedFileName(day, kNames));
    }

    // The run ends as a dead one's is completed: through the journal, which now holds this run too.
    void retire()
    {
        progress_.phase(3, static_cast<qint64>(entry_.sources.size()));
        // The completion opens every source again by its claimed name: the run's own descriptors go
        // first, or a run of as many sources as descriptors allow would run out of them there.
        files_.clear();
        if (!announced_)
            return;
        std::vector<MergedSource> ours = entry_.sources;
        entry_.verified = published_;  // read back by this run
        entry_.readJustNow = published_;
        entry_.ownRun = true;
        journal_.entries.push_back(std::move(entry_));
        entry_ = JournalEntry();
        const JournalCompletion done = completeConsolidationJournal(folder_, journal_, outcome_.problems, &hooks_, mode_);
        progress_.value(static_cast<qint64>(ours.size()), true);
        outcome_.reloadNeeded = outcome_.reloadNeeded || done.filesMoved > 0;
        if (!published_) {
            // Names an earlier run left standing may have gone meanwhile: no count of this run's tells.
            outcome_.reloadNeeded = outcome_.reloadNeeded || done.namesRemoved > 0;
            return;
        }
        for (MergedSource& s : ours) {
            s.deleted = std::find(done.removed.begin(), done.removed.end(), std::pair{s.device, s.inode}) != done.removed.end();
            outcome_.filesDeleted += s.deleted ? 1 : 0;
        }
        outcome_.sources = std::move(ours);
        outcome_.childCountChange -= done.namesRemoved;
    }

    // A run that ends before it publishes: its claims go back, and the journal names it no longer.
    void giveBackClaims()
    {
        if (!announced_)
            return;
        try {
            entry_.fileName.clear();
            entry_.ownRun = true;
            journal_.entries.push_back(std::move(entry_));
            entry_ = JournalEntry();
            QStringList ignored;
            completeConsolidationJournal(folder_, journal_, ignored, &hooks_, mode_);
        } catch (...) {
            // What stands is completed by the next run or reader.
        }
    }

    void writeJournalWithEntry()
    {
        ConsolidationJournal withThisRun = journal_;
        withThisRun.entries.push_back(entry_);
        writeConsolidationJournal(folder_, withThisRun, mode_, &hooks_);
    }

    static constexpr int kNames = 9999;      // numbers a consolidated file's name may take in a day
    static constexpr int kDrawnNames = 64;  // drawn at random before every one is tried in turn

    QString folder_;
    ConsolidationHooks hooks_;  // the caller's, with the lock the run holds
    Progress progress_;
    TempFile temp_;
    ConsolidationOutcome outcome_;
    ConsolidationJournal journal_;  // what earlier runs left standing
    JournalEntry entry_;            // this run's
    unsigned mode_ = 0644;
    bool modeKnown_ = false;
    AuditFolderListing listing_;
    std::vector<size_t> sources_;  // listing indexes of the sources, in listing order
    std::vector<int> sourceOf_;    // by listing index: the source's index, or -1
    std::vector<std::vector<QByteArray>> otherNames_;  // by listing index: further names of the file
    std::vector<MergedSource*> merged_;                // into entry_.sources, until publishing
    std::vector<std::unique_ptr<QFile>> files_;        // of the merged sources, held to the end
    RecordRun lastRun_;  // of the last merged source
    RecordSum collected_;
    bool allTaken_ = true;
    bool announced_ = false;
    bool published_ = false;
    QString lateClaim_;  // what became of a claim made after the lock was lost
};

}  // namespace

ConsolidationOutcome consolidateAuditFolder(const QString& folder, const ConsolidationHooks& hooks)
{
    return Run(folder, hooks).go();
}

}  // namespace qmk
