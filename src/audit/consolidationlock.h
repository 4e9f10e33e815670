#pragma once

#include "platform/error.h"
#include "platform/hostidentity.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qmk {

// The lock file's name in the audit folder.
inline const QString kConsolidationLockName = QStringLiteral(".consolidating.lock");
// Its holder touches it this often while it runs; one left untouched for kConsolidationLockStaleSeconds
// has lost its holder (hung, or gone with a machine that cannot be asked), and so has a lock whose
// owner could not be read (a holder that died while writing it, or a console of an older kind).
inline constexpr std::chrono::seconds kConsolidationLockRefresh{30};
inline constexpr qint64 kConsolidationLockStaleSeconds = 10 * 60;

// How a lock is held as a lease: how often its holder touches it, and how long one left untouched
// lives before another console may take it over. Tests shorten both.
struct ConsolidationLeaseTimes {
    std::chrono::milliseconds refreshEvery = kConsolidationLockRefresh;
    std::chrono::milliseconds staleAfter = std::chrono::seconds(kConsolidationLockStaleSeconds);
};

// Raised before a step that cannot be taken back when the lock is no longer the holder's own, or was
// not refreshed for too long for it to be sure that no other console took it over meanwhile.
QMK_DECLARE_ERROR(ConsolidationLeaseLost, Error);

// The name of the audit folder no longer holds the folder a run holds open and took its lock in
// (something else was put there): the run stops as it would on a lost lock, and says why.
QMK_DECLARE_ERROR(AuditFolderReplaced, ConsolidationLeaseLost);
QString auditFolderReplacedText(const QString& folder);

class AuditDir;

// After a link from `from` to `to` (children of dir, by path or name) that replaced nothing: whether
// `to` holds the file open at `fd` (a regular file of the same device and inode). When it does not
// (what stood at `from` was swapped for something else before the link), the name made is removed
// again while it holds what `from` holds now: the link just made, never a file of another; `removed`
// tells whether it was.
bool linkedNameHoldsFile(const AuditDir& dir, int fd, const QByteArray& from, const QByteArray& to,
                         bool* removed = nullptr);

// The text a lock holds for its holder, who took it at `since` (seconds since 1970; 0: not told).
QByteArray consolidationLockOwner(const ProcessIdentity& holder, qint64 since = 0);
// The holder as holder() tells it, for people: by host name and since when it holds the lock. Without
// a time, the text holder() gives for a lock that this very process holds.
QString consolidationLockHolderText(const ProcessIdentity& holder, qint64 since = 0);

// The lock file that keeps two consoles from consolidating one folder at once. It names its holder
// by machine, boot, process and the process's start time, so that a lock is taken over only when its
// holder is provably gone: a process of this machine's present boot that no longer runs (or whose
// number now belongs to another), any process of an earlier boot, or a holder that stopped touching
// it long ago. Its owner is written before the lock appears (a hard link of a finished file, made
// without replacing anything), and the holder removes it only while it is still its own.
class ConsolidationLock {
public:
    explicit ConsolidationLock(const QString& folder);
    ConsolidationLock(const QString& folder, const HostIdentity& host,
                      std::chrono::milliseconds refreshEvery = kConsolidationLockRefresh);
    ConsolidationLock(const QString& folder, const HostIdentity& host, const ConsolidationLeaseTimes& times);
    ~ConsolidationLock();
    ConsolidationLock(const ConsolidationLock&) = delete;
    ConsolidationLock& operator=(const ConsolidationLock&) = delete;

    // False while a live console holds it. Raises FileError when it cannot be created.
    bool take();
    // Who holds it: the holder that made take() fail, otherwise as the file tells. Empty when unknown.
    QString holder() const;
    // What made take() fail when no lock stands at its name but something else (a directory, a pipe,
    // a symbolic link), for people: "a directory". Empty otherwise.
    QString obstacle() const { return obstacle_; }
    // What made take() fail when the name did not hold the file written for the lock once it was
    // linked into place (that file swapped meanwhile), or when something else than a folder stood at
    // the folder's name (nothing was made then), in a sentence for people. Empty otherwise.
    QString refusal() const { return refusal_; }
    // The lock's path, as people read it.
    QString path() const;

    // For tests: called with the owner file's path just before it is linked into place.
    std::function<void(const QByteArray& ownerPath)> beforeLink;

    // Whether the lock at its name is still the one take() placed, and was refreshed well inside the
    // time after which another console may take it over (half of it), on a clock that runs on while
    // the machine sleeps: a holder that was held up for long may have lost it without knowing.
    bool stillHeld() const;
    // The same, raising ConsolidationLeaseLost when it is not. Called before every step of a run that
    // cannot be taken back.
    void hold() const;
    // Whether the folder's name still holds the folder the lock was taken in.
    bool folderAtName() const;
    // Without taking it: whether a live console (this one included) holds the lock now, as take() would
    // judge it, on this machine's clock. A look for the lists, which read a running compression's
    // folder as it stands.
    bool heldByALiveConsole();
    // The folder the lock was taken in, held open since: every step of a run goes through it. Null
    // before take() found a folder.
    const std::shared_ptr<const AuditDir>& folder() const { return dir_; }

private:
    struct Seen;
    enum class Judgement { Live, Stale, HeldHere };

    Seen look(const QByteArray& path) const;
    bool isOurs(const Seen& seen) const;
    bool untouched(qint64 modifiedMs) const;
    Judgement judge(const Seen& seen) const;
    int place(const QByteArray& path);
    bool removeStale(const Seen& stale);
    void refreshUntilReleased();
    void release();

    QString folder_;
    std::shared_ptr<const AuditDir> dir_;
    QByteArray path_;
    const HostIdentity& host_;
    ConsolidationLeaseTimes times_;
    QByteArray owner_;
    QByteArray temp_;       // the owner, written whole before it is linked into place
    int tempFd_ = -1;
    bool linkWorks_ = true;
    unsigned lockMode_ = 0;  // the audit files' permissions; 0: the process's mask decides
    QByteArray refusedBy_;  // the owner text of the lock that made take() fail
    QString obstacle_;      // what else stood at the name when take() failed
    QString refusal_;       // the lock's name did not hold the owner file once linked
    // The folder's time when take() began, in milliseconds since 1970, as the share tells it: ages
    // are judged on the clock that set the lock's time, not on this machine's.
    qint64 folderNowMs_ = 0;

    bool held_ = false;
    int fd_ = -1;  // the held lock, touched through this descriptor
    quint64 device_ = 0;
    quint64 inode_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread refresher_;
    std::atomic<qint64> lastRefreshNs_{0};  // the last refresh that held, on the lease's clock
};

}  // namespace qmk
