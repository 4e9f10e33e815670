#include "audit/consolidationlock.h"

#include "audit/auditdir.h"
#include "audit/auditfolder.h"
#include "audit/consolidationjournal.h"
#include "platform/error.h"
#include "platform/safefile.h"
#include "platform/systemerror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qmk {
namespace {

const QByteArray kOwnerHeading = QByteArrayLiteral("qmk consolidation lock");

// The locks this process holds, by identity and by the holder that took them: a lock that names this
// process and is not among them is the leftover of an earlier run of it, and free.
struct HeldLock {
    quint64 device;
    quint64 inode;
    QByteArray holder;
    bool operator==(const HeldLock&) const = default;
};
std::mutex heldMutex;
std::vector<HeldLock> heldHere;

bool isHeldHere(const HeldLock& lock)
{
    const std::lock_guard<std::mutex> locked(heldMutex);
    return std::find(heldHere.begin(), heldHere.end(), lock) != heldHere.end();
}

// A lock's owner as its text tells it; complete only when every line was written.
struct Owner {
    bool complete = false;
    bool legacy = false;  // host and process only, as consoles of an older kind write it
    ProcessIdentity who;
    qint64 since = 0;  // when it was taken, in seconds since 1970; 0 when the text does not say
};

Owner parseOwner(const QByteArray& text)
{
    Owner owner;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines[0] != kOwnerHeading) {
        bool ok = false;
        if (lines.size() >= 3 && lines[2].isEmpty() && !lines[0].isEmpty()) {
            owner.who.pid = lines[1].toLongLong(&ok);
            owner.who.hostName = QString::fromUtf8(lines[0]);
        }
        owner.legacy = ok;
        return owner;
    }
    bool ended = false, pidOk = false, startedOk = false;
    for (const QByteArray& line : lines) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray key = blank < 0 ? line : line.left(blank);
        const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (key == "host")
            owner.who.hostName = QString::fromUtf8(value);
        else if (key == "machine")
            owner.who.machine = value;
        else if (key == "boot")
            owner.who.boot = value;
        else if (key == "process")
            owner.who.pid = value.toLongLong(&pidOk);
        else if (key == "started")
            owner.who.started = value.toLongLong(&startedOk);
        else if (key == "since")
            owner.since = value.toLongLong();
        else if (key == "end")
            ended = true;
    }
    owner.complete = ended && pidOk && startedOk;
    return owner;
}

QByteArray oneLine(QByteArray text)
{
    text.replace('\n', ' ');
    text.replace('\r', ' ');
    return text;
}

// The name of a file of the folder, from its path: every step on it goes through the folder's descriptor.
QByteArray leaf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// A file moved aside that was not the one judged goes back where it stood, unless another stands
// there already.
void putBack(const AuditDir& dir, const QByteArray& aside, const QByteArray& path)
{
    if (dir.linkAt(leaf(aside), leaf(path)) == 0 || errno == EEXIST)
        dir.unlinkAt(leaf(aside));
    else
        dir.renameAt(leaf(aside), leaf(path));
}

qint64 millisecondsOf(const timespec& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The lease's clock: steady, and running on while the machine sleeps, so that a holder whose laptop
// was shut for an hour knows that it has not refreshed its lock for an hour.
qint64 leaseNowNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The files a console makes beside the lock while it takes it live for a moment; one that a console
// left when it died there is removed by the next holder, once it is as old as a stale lock.
void removeOldHelperFiles(const AuditDir& folder, qint64 folderNowMs, qint64 staleMs)
{
    DIR* dir = folder.openListing();
    if (!dir)
        return;
    const QByteArray prefix = QFile::encodeName(kConsolidationLockName) + '.';
    std::vector<QByteArray> old;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(prefix))
            continue;
        struct stat st {};
        if (folder.statAt(name, st) == 0 && S_ISREG(st.st_mode) &&
            folderNowMs - millisecondsOf(st.st_mtim) > staleMs)
            old.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : old)
        folder.unlinkAt(name);
}

// The permissions of the folder's audit files: the journal's, else the first audit file's; 0 when it
// holds neither. The lock takes them past the process's mask, as every other file of a run does, so
// that each console that may compress the folder can read who holds it.
unsigned auditFilesMode(const AuditDir& folder)
{
    struct stat st {};
    if (folder.statAt(QFile::encodeName(kConsolidationJournalName), st) == 0 && S_ISREG(st.st_mode))
        return unsigned(st.st_mode) & 0777;
    DIR* dir = folder.openListing();
    if (!dir)
        return 0;
    unsigned mode = 0;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.toLower().contains(".adb"))
            continue;
        if (folder.statAt(name, st) == 0 && S_ISREG(st.st_mode)) {
            mode = unsigned(st.st_mode) & 0777;
            break;
        }
    }
    ::closedir(dir);
    return mode;
}

QByteArray uniqueName(const QByteArray& path, const char* what)
{
    return path + '.' + what + '-' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

}  // namespace

bool linkedNameHoldsFile(const AuditDir& dir, int fd, const QByteArray& from, const QByteArray& to, bool* removed)
{
    struct stat written {}, named {}, source {};
    if (removed)
        *removed = false;
    if (::fstat(fd, &written) == 0 && dir.statAt(leaf(to), named) == 0 && S_ISREG(named.st_mode) &&
        named.st_dev == written.st_dev && named.st_ino == written.st_ino)
        return true;
    if (dir.statAt(leaf(to), named) == 0 && dir.statAt(leaf(from), source) == 0 &&
        named.st_dev == source.st_dev && named.st_ino == source.st_ino && dir.unlinkAt(leaf(to)) == 0 && removed)
        *removed = true;
    return false;
}

QByteArray consolidationLockOwner(const ProcessIdentity& holder, qint64 since)
{
    return kOwnerHeading + "\nhost " + oneLine(holder.hostName.toUtf8()) + "\nmachine " + oneLine(holder.machine) +
           "\nboot " + oneLine(holder.boot) + "\nprocess " + QByteArray::number(holder.pid) + "\nstarted " +
           QByteArray::number(holder.started) + (since > 0 ? "\nsince " + QByteArray::number(since) : QByteArray()) +
           "\nend\n";
}

QString consolidationLockHolderText(const ProcessIdentity& holder, qint64 since)
{
    const QString host = holder.hostName.isEmpty() ? QStringLiteral("a computer without a name") : holder.hostName;
    if (since > 0)
        return QStringLiteral("another console on %1 since %2")
            .arg(host, QDateTime::fromSecsSinceEpoch(since).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    return QStringLiteral("this console (process %1 on %2)").arg(holder.pid).arg(host);
}

QString auditFolderReplacedText(const QString& folder)
{
    return QStringLiteral("The audit folder \"%1\" no longer stands at its name: something else was put there "
                          "while it was compressed.")
        .arg(folder);
}

namespace {

QString holderTextOf(const QByteArray& ownerText)
{
    const Owner owner = parseOwner(ownerText);
    // A lock of an older console tells no time.
    if ((owner.complete || owner.legacy) && owner.since <= 0)
        return QStringLiteral("another console on %1").arg(owner.who.hostName);
    if (owner.complete)
        return consolidationLockHolderText(owner.who, owner.since);
    return {};
}

}  // namespace

// One lock file as it stood when looked at.
struct ConsolidationLock::Seen {
    bool exists = false;
    QString other;  // what stands there when it is no regular file
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modifiedMs = 0;  // on the folder's clock
    QByteArray owner;

    bool sameFile(const Seen& other) const
    {
        return exists && other.exists && this->other.isEmpty() && other.other.isEmpty() && device == other.device &&
               inode == other.inode && owner == other.owner;
    }
};

ConsolidationLock::ConsolidationLock(const QString& folder) : ConsolidationLock(folder, hostIdentity()) {}

ConsolidationLock::ConsolidationLock(const QString& folder, const HostIdentity& host,
                                     std::chrono::milliseconds refreshEvery)
    : ConsolidationLock(folder, host, ConsolidationLeaseTimes{.refreshEvery = refreshEvery})
{
}

ConsolidationLock::ConsolidationLock(const QString& folder, const HostIdentity& host, const ConsolidationLeaseTimes& times)
    : folder_(folder),
      path_(QFile::encodeName(folder + QLatin1Char('/') + kConsolidationLockName)),
      host_(host),
      times_(times)
{
}

ConsolidationLock::~ConsolidationLock()
{
    release();
}

bool ConsolidationLock::take()
{
    if (held_)
        return true;
    refusedBy_.clear();
    obstacle_.clear();
    refusal_.clear();
    {
        // Made only in the folder itself: a link at the folder's name (or a file, or a pipe) is refused
        // before anything is made through it. The lease holds only while this folder stands at the name.
        // Every step of the lock, and of the run that holds it, goes through this folder's descriptor.
        QString refused;
        dir_ = AuditDir::open(folder_, &refused);
        if (!refused.isEmpty()) {
            refusal_ = refused + QStringLiteral(". Nothing was compressed.");
            return false;
        }
        if (!dir_)
            throw FileError(QStringLiteral("Could not create \"%1\": %2")
                                .arg(QFile::decodeName(path_), systemErrorText(errno)));
    }
    owner_ = consolidationLockOwner(host_.self(), qint64(std::time(nullptr)));
    temp_ = uniqueName(path_, "owner");
    tempFd_ = dir_->openAt(leaf(temp_), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (tempFd_ < 0)
        throw FileError(QStringLiteral("Could not create \"%1\": %2")
                            .arg(QFile::decodeName(path_), systemErrorText(errno)));
    lockMode_ = auditFilesMode(*dir_);
    if (lockMode_ != 0)
        ::fchmod(tempFd_, (lockMode_ & 0666) | 0600);
    const auto dropTemp = [this] {
        if (tempFd_ >= 0) {
            dir_->unlinkAt(leaf(temp_));
            ::close(tempFd_);
            tempFd_ = -1;
        }
    };
    try {
        const ssize_t written = ::write(tempFd_, owner_.constData(), static_cast<size_t>(owner_.size()));
        if (written != owner_.size()) {
            if (written < 0 && errno != ENOSPC && errno != EFBIG && errno != EDQUOT)
                throw FileError(QStringLiteral("Could not write \"%1\": %2")
                                    .arg(QFile::decodeName(path_), systemErrorText(errno)));
            // No room for the owner on a full disk, where the run is most needed to free some: the
            // lock holds without one, as long as it is kept fresh.
            if (::ftruncate(tempFd_, 0) != 0)
                throw FileError(QStringLiteral("Could not write \"%1\": %2")
                                    .arg(QFile::decodeName(path_), systemErrorText(errno)));
            owner_.clear();
        }
        // The file just written tells the folder's time.
        struct stat ownerFile {};
        folderNowMs_ = ::fstat(tempFd_, &ownerFile) == 0 ? millisecondsOf(ownerFile.st_mtim)
                                                        : qint64(std::time(nullptr)) * 1000;
        // A few rounds: a stale lock removed here may be taken by another console before this one.
        for (int round = 0; round < 4 && !held_; ++round) {
            // Placed and counted as this process's in one step: another thread of this console that
            // finds the lock meanwhile must not judge it a leftover of this process.
            std::unique_lock<std::mutex> registering(heldMutex);
            const qint64 placedAt = leaseNowNs();
            const int fd = place(path_);
            const int placeError = errno;
            if (fd >= 0) {
                struct stat st {};
                ::fstat(fd, &st);
                fd_ = fd;
                device_ = st.st_dev;
                inode_ = st.st_ino;
                heldHere.push_back({device_, inode_, consolidationLockOwner(host_.self())});
                registering.unlock();
                held_ = true;
                lastRefreshNs_.store(placedAt);
                stopping_ = false;
                refresher_ = std::thread([this] { refreshUntilReleased(); });
                break;
            }
            registering.unlock();
            if (!refusal_.isEmpty())
                break;
            if (placeError != EEXIST)
                throw FileError(QStringLiteral("Could not create \"%1\": %2")
                                    .arg(QFile::decodeName(path_), systemErrorText(placeError)));
            const Seen seen = look(path_);
            if (!seen.exists)
                continue;  // released meanwhile
            if (!seen.other.isEmpty()) {
                obstacle_ = seen.other;  // never taken, never judged by its age: it is no console's lock
                break;
            }
            const Judgement judgement = judge(seen);
            if (judgement != Judgement::Stale) {
                refusedBy_ = judgement == Judgement::HeldHere ? consolidationLockOwner(host_.self()) : seen.owner;
                break;
            }
            if (!removeStale(seen)) {
                refusedBy_ = refusal_.isEmpty() ? seen.owner : QByteArray();
                break;
            }
        }
    } catch (...) {
        dropTemp();
        throw;
    }
    dropTemp();
    if (held_ && !stillHeld()) {
        // The folder was replaced at its name while the lock was made (a link put there): the lock goes
        // again, through whatever stands there now only if it is this one, and nothing else is done.
        release();
        const QString refused = auditFolderRefusal(folder_);
        refusal_ = refused.isEmpty()
                       ? QStringLiteral("The audit folder \"%1\" was replaced while the compression's lock was made. "
                                        "Nothing was compressed.")
                             .arg(folder_)
                       : refused + QStringLiteral(". Nothing was compressed.");
        return false;
    }
    if (held_)
        removeOldHelperFiles(*dir_, folderNowMs_, times_.staleAfter.count());
    return held_;
}

// Puts this lock's owner at path unless something stands there: the descriptor of the file placed,
// or -1 (errno EEXIST when something stood there).
int ConsolidationLock::place(const QByteArray& path)
{
    if (linkWorks_) {
        if (beforeLink)
            beforeLink(temp_);
        if (dir_->linkAt(leaf(temp_), leaf(path)) == 0) {
            bool removed = false;
            if (linkedNameHoldsFile(*dir_, tempFd_, temp_, path, &removed))
                return ::fcntl(tempFd_, F_DUPFD_CLOEXEC, 0);
            // The owner file was swapped before the link: no lock is taken, nothing of another's goes.
            refusal_ = QStringLiteral("The compression's lock \"%1\" could not be made: the file this console wrote "
                                      "for it (\"%2\") was replaced by something else before it was put in place%3. "
                                      "Nothing was compressed; see who else can write to \"%4\", then compress again.")
                           .arg(QFile::decodeName(path_), QFile::decodeName(temp_),
                                removed ? QString()
                                        : QStringLiteral(", and what now stands at the lock's name was left as it is"),
                                folder_);
            errno = EPERM;
            return -1;
        }
        if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return -1;
        linkWorks_ = false;  // a file system without hard links: created and written in place
    }
    const int fd = dir_->openAt(leaf(path), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return -1;
    if (lockMode_ != 0)
        ::fchmod(fd, (lockMode_ & 0666) | 0600);
    if (::write(fd, owner_.constData(), static_cast<size_t>(owner_.size())) != owner_.size()) {
        const int error = errno;
        dir_->unlinkAt(leaf(path));
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool ConsolidationLock::heldByALiveConsole()
{
    if (held_)
        return true;
    // The folder this thread works through, where it holds one, not the name looked up again.
    if (!dir_)
        dir_ = auditDir(folder_);
    folderNowMs_ = qint64(std::time(nullptr)) * 1000;
    const Seen seen = look(path_);
    return seen.exists && seen.other.isEmpty() && judge(seen) != Judgement::Stale;
}

ConsolidationLock::Seen ConsolidationLock::look(const QByteArray& path) const
{
    Seen seen;
    // Before take(), the folder as it stands at its name now.
    const std::shared_ptr<const AuditDir> dir = dir_ ? dir_ : AuditDir::open(folder_);
    struct stat st {};
    if (!dir || dir->statAt(leaf(path), st) != 0) {
        // What cannot be looked at is never taken on a guess: as fresh as can be.
        seen.exists = errno != ENOENT;
        seen.modifiedMs = folderNowMs_;
        return seen;
    }
    seen.exists = true;
    // Nothing but a regular file is opened: not a pipe to wait on, a device, nor a link to follow.
    if (!S_ISREG(st.st_mode)) {
        seen.other = kindOfNonFileAt(dir->fd(), leaf(path), st.st_mode);
        return seen;
    }
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.modifiedMs = millisecondsOf(st.st_mtim);
    // A lock of another account that this one may not read tells no owner: it goes by its age.
    const int fd = dir->openAt(leaf(path), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return seen;
    if (::fstat(fd, &st) == 0) {
        // Replaced between the two looks: what was opened is what counts.
        seen.device = st.st_dev;
        seen.inode = st.st_ino;
        seen.modifiedMs = millisecondsOf(st.st_mtim);
        if (!S_ISREG(st.st_mode))
            seen.other = kindOfNonFileAt(dir->fd(), leaf(path), st.st_mode);
    }
    if (seen.other.isEmpty()) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            seen.owner = QByteArray(buffer, static_cast<qsizetype>(n));
    }
    ::close(fd);
    return seen;
}

bool ConsolidationLock::isOurs(const Seen& seen) const
{
    return seen.exists && seen.other.isEmpty() && seen.device == device_ && seen.inode == inode_ && seen.owner == owner_;
}

bool ConsolidationLock::untouched(qint64 modifiedMs) const
{
    return folderNowMs_ - modifiedMs > times_.staleAfter.count();
}

ConsolidationLock::Judgement ConsolidationLock::judge(const Seen& seen) const
{
    const ProcessIdentity self = host_.self();
    if (isHeldHere({seen.device, seen.inode, consolidationLockOwner(self)}))
        return Judgement::HeldHere;
    const bool untouched = this->untouched(seen.modifiedMs);
    const Owner owner = parseOwner(seen.owner);
    if (!owner.complete)
        return untouched ? Judgement::Stale : Judgement::Live;
    if (!owner.who.machine.isEmpty() && owner.who.machine == self.machine && !self.boot.isEmpty()) {
        // Another boot: an earlier one of this machine when the lock was last touched before this boot
        // began, otherwise a machine cloned from the same image, which only the lock's age can judge.
        if (owner.who.boot != self.boot) {
            // The boot's start on the folder's clock: this machine's own tells only how long ago it was.
            const qint64 bootAgeMs = (qint64(std::time(nullptr)) - host_.bootStarted()) * 1000;
            return seen.modifiedMs < folderNowMs_ - bootAgeMs || untouched ? Judgement::Stale : Judgement::Live;
        }
        if (owner.who.pid == self.pid && owner.who.started == self.started)
            return Judgement::Stale;  // this process's, and none of it holds it
        const ProcessLook process = host_.lookAt(owner.who.pid);
        if (!process.running)
            return Judgement::Stale;
        if (process.started != 0 && owner.who.started != 0 && process.started != owner.who.started)
            return Judgement::Stale;  // the number belongs to another process now
    }
    return untouched ? Judgement::Stale : Judgement::Live;
}

// Removes the stale lock seen, and nothing else. Consoles that find one stale lock together each try
// to claim it under a name made from that very lock; the one that gets the claim looks again, moves
// the lock aside and checks that what it moved is the lock judged, putting back anything else.
bool ConsolidationLock::removeStale(const Seen& stale)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(stale.owner);
    hash.addData(QByteArray::number(stale.device) + ' ' + QByteArray::number(stale.inode));
    const QByteArray claim = path_ + ".takeover-" + hash.result().toHex().left(24);
    const int claimFd = place(claim);
    if (claimFd < 0) {
        if (errno != EEXIST)
            return false;
        // A console that died while taking this lock over leaves its claim behind; it goes the way a
        // lock goes, moved aside first so that only that claim is removed.
        const Seen left = look(claim);
        if (!left.exists || judge(left) != Judgement::Stale)
            return false;
        const QByteArray aside = uniqueName(path_, "stale");
        if (dir_->renameAt(leaf(claim), leaf(aside)) != 0)
            return false;
        if (!look(aside).sameFile(left))
            putBack(*dir_, aside, claim);
        else
            dir_->unlinkAt(leaf(aside));
        return true;
    }
    ::close(claimFd);
    const Seen again = look(path_);
    if (again.sameFile(stale) && judge(again) == Judgement::Stale) {
        const QByteArray aside = uniqueName(path_, "stale");
        if (dir_->renameAt(leaf(path_), leaf(aside)) == 0) {
            if (!look(aside).sameFile(stale))
                putBack(*dir_, aside, path_);
            else
                dir_->unlinkAt(leaf(aside));
        }
    }
    // The claim is this console's own (the same file as its owner).
    const Seen mine = look(claim);
    if (mine.exists && mine.owner == owner_)
        dir_->unlinkAt(leaf(claim));
    return true;
}

void ConsolidationLock::refreshUntilReleased()
{
    std::unique_lock<std::mutex> locked(mutex_);
    while (!wake_.wait_for(locked, times_.refreshEvery, [this] { return stopping_; })) {
        const qint64 at = leaseNowNs();
        // A refresh counts only when it touched the lock that still stands at its name as this one.
        if (::futimens(fd_, nullptr) == 0 && isOurs(look(path_)))
            lastRefreshNs_.store(at);
    }
}

bool ConsolidationLock::stillHeld() const
{
    if (!held_)
        return false;
    const qint64 sinceRefresh = leaseNowNs() - lastRefreshNs_.load();
    const qint64 halfStale = std::chrono::nanoseconds(times_.staleAfter).count() / 2;
    if (sinceRefresh > halfStale)
        return false;
    // Not while anything but the folder it was taken in stands at the folder's name: other consoles
    // find the folder by its name, and one that finds another folder there may take a lock of its own.
    if (!folderAtName())
        return false;
    // The lock file is held open here, so no other file can have its device and inode while it stands:
    // the name's status tells whether it is still this lock, without reading it before every step.
    struct stat st {};
    return dir_->statAt(leaf(path_), st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == device_ &&
           quint64(st.st_ino) == inode_;
}

bool ConsolidationLock::folderAtName() const
{
    return !dir_ || dir_->stillAtName();
}

void ConsolidationLock::hold() const
{
    if (stillHeld())
        return;
    // Told for what it is: the lock stands as it was, in a folder that its name no longer leads to.
    if (held_ && !folderAtName())
        throw AuditFolderReplaced(auditFolderReplacedText(folder_));
    throw ConsolidationLeaseLost(
            QStringLiteral("The lock \"%1\" is no longer this console's: it was not kept fresh, and another console "
                           "may have taken it over.")
                .arg(path()));
}

QString ConsolidationLock::path() const
{
    return QFile::decodeName(path_);
}

void ConsolidationLock::release()
{
    if (!held_)
        return;
    {
        const std::lock_guard<std::mutex> locked(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (refresher_.joinable())
        refresher_.join();
    // Only its own lock: one that another console took over meanwhile stays.
    if (isOurs(look(path_)))
        dir_->unlinkAt(leaf(path_));
    ::close(fd_);
    fd_ = -1;
    {
        const std::lock_guard<std::mutex> locked(heldMutex);
        heldHere.erase(std::remove(heldHere.begin(), heldHere.end(),
                                   HeldLock{device_, inode_, consolidationLockOwner(host_.self())}),
                       heldHere.end());
    }
    held_ = false;
}

QString ConsolidationLock::holder() const
{
    if (!refusedBy_.isEmpty() && refusedBy_ == consolidationLockOwner(host_.self()))
        return consolidationLockHolderText(host_.self());
    if (!refusedBy_.isEmpty())
        return holderTextOf(refusedBy_);
    return holderTextOf(look(path_).owner);
}

}  // namespace qmk
