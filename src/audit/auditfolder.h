#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QFile;

namespace qmk {

inline const QString kAuditFolderName = QStringLiteral("Audit Database.qmkadb");

// The audit database folder of the data folder as of this moment (it need not exist).
QString auditFolder();
QString auditFolderIn(const QString& dataFolder);

// The audit folder is a folder: anyone at the firm may put a symbolic link (dangling or not), a file or
// a pipe at its name, and nothing is read, removed or made through such a thing. (The data folder above
// it may be a link.) Opens the folder itself, never through a link at its own name and never waiting on
// a pipe: the descriptor (to close), or -1 with errno set. *refusal, when given, receives the sentence
// auditFolderRefusal gives when something else than a folder stands there, and is emptied otherwise.
int openAuditFolder(const QString& folder, QString* refusal = nullptr);

// What stands at the folder's name when it is not a folder, in the words used for such names, without a
// full stop: "\"…/Audit Database.qmkadb\" is a symbolic link to \"/x\", not a folder, so nothing is read
// from it or written to it". Empty when a folder stands there, or nothing does.
QString auditFolderRefusal(const QString& folder);

// How far apart the file system's clock and this machine's may be, the file system's tick included:
// above the coarsest tick in use (2 s for times on FAT), with room for a share whose clock runs a little
// off. A status time closer than this to now may hide a change made within the same tick.
inline constexpr qint64 kAuditClockMarginNs = qint64(3) * 1'000'000'000;

enum class AuditFileClass { Other, Audit, Consolidated };

// By name alone, letter case ignored: ".adbz" anywhere makes a consolidated file, else ".adb" anywhere
// an audit file ("audit.ADB.old" is one).
AuditFileClass classifyAuditName(QStringView name);

// One child of the audit database folder.
//
// A child is known by the bytes of its name as the folder holds them (rawName): any byte but '/' and
// NUL may stand in a name, so a name need not be UTF-8, and text made of it cannot always name the
// file again. name and path are for showing and telling only; a child is opened, compared and
// removed through its raw name (openAuditChild, auditChildNativePath).
struct AuditFolderEntry {
    QByteArray rawName;
    QString name;  // rawName as text, with replacement characters where it is not UTF-8
    QString path;  // the folder's path and name, for messages
    // Other for anything that is not a regular file (a directory, a symbolic link, a socket), whatever
    // its name: only regular files are ever opened. A symbolic link is never an audit file, not even
    // one to an audit file: its target is read under its own name when it stands in the folder.
    AuditFileClass fileClass = AuditFileClass::Other;
    bool regular = false;
    bool symlink = false;
    // A second name (hard link) of a file listed before under another name: the index of that first
    // entry, else -1. Such an entry is not read or merged again; its records are the first one's.
    int sameFileAs = -1;
    // Where its records begin: 0, or for a consolidation's claim whose first bytes stand in a
    // published file, the end of those (what reached it later is read from there).
    qint64 recordsFrom = 0;
    qint64 size = 0;
    QDateTime modified;  // UTC
    // What identifies the file across renames, for per-file bookkeeping.
    quint64 device = 0;
    quint64 inode = 0;
    // The status times to the nanosecond, for telling a changed file from an unchanged one; bornNs is 0
    // where the file system keeps no birth time.
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    qint64 bornNs = 0;

    bool isAuditFile() const { return fileClass != AuditFileClass::Other; }
    // An audit file under its first name: the one name under which it is read and merged.
    bool isFirstAuditName() const { return isAuditFile() && sameFileAs < 0; }
};

struct AuditFolderListing {
    bool exists = false;  // false: no folder (or not a folder); no children
    // Something else than a folder stands at the folder's name (auditFolderRefusal): the sentence.
    QString refused;
    // Every child, hidden ones included ("." and ".." are not children), audit file or not.
    std::vector<AuditFolderEntry> entries;  // by raw name in byte order (code-point order for UTF-8)
    // The names the folder held when it was read, as auditFolderChildCount counts them: a child that
    // vanished before its look is counted here but has no entry.
    int children = 0;
    // False: the folder changed under every listing for as long as a listing may take, in ways the
    // names read again could not account for; the entries are the last look's and may lack files.
    bool settled = true;

    int childCount() const { return children; }
};

// How long a listing tries to settle while the folder keeps changing under it.
inline constexpr std::chrono::seconds kAuditListingSettleTime{10};

// One look at the folder: its children in name order, each classified and looked at without following
// a symbolic link. A child that vanishes between the listing and its look is left out of the entries,
// unless it is met under the name it was renamed to. The folder is read again while it changed under
// the listing in ways the names read right after cannot account for (a moment apart, longer each
// time, for kAuditListingSettleTime at most; then the listing is not `settled`), so that a file renamed
// meanwhile is met once, and claims are judged against the names listed. betweenTries, when given, is
// called before each new try (a task's stop point).
AuditFolderListing listAuditFolder(const QString& folder, const std::function<void()>& betweenTries = {});

// The number of children, hidden ones included, counted as the listing counts them; -1 when the folder
// does not exist. Cheaper than a listing: nothing is looked at.
int auditFolderChildCount(const QString& folder);

// A raw name under which the file of this identity stands in the folder now (bornNs as a listing gives
// it); empty when none does. The names the folder gives with its inode, and a claimed name holding its
// inode (a compression renames what it claims to one), are looked at first; any other name only after
// that, as it costs a look at every child.
QByteArray auditChildNameOf(const QString& folder, quint64 device, quint64 inode, qint64 bornNs);

// Whether a child of that raw name stands in the folder now (of whatever kind; a link is not followed).
bool auditChildExists(const QString& folder, const QByteArray& rawName);

// What the system says of an open file: its identity and status, as a listing entry gives them.
struct AuditFileStatus {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornNs = 0;  // 0: not kept by the file system
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
};
// False, with the system's reason in *error, when the descriptor cannot be looked at.
bool auditFileStatus(const QFile& file, AuditFileStatus& out, QString* error = nullptr);

// The native path of a child, built from its raw name: never taken for a resource path or re-encoded.
QByteArray auditChildNativePath(const QString& folder, const QByteArray& rawName);

// Opens a child for reading by its raw name, never through a symbolic link (at the child's name or the
// folder's), through the folder this thread holds open (AuditDirScope) or else the one at its name now,
// as every look at the folder and its children here goes; the file keeps its descriptor open until it is closed or destroyed, so bytes appended later
// can still be read even after the name was removed. Null, with the system's reason in *error, when it
// cannot be opened or is not a regular file; *absent (when given) tells whether no child of that name
// stood at the open.
std::unique_ptr<QFile> openAuditChild(const QString& folder, const QByteArray& rawName, QString* error = nullptr,
                                      bool* absent = nullptr);

}  // namespace qmk
