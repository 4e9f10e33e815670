#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace qmk {

// A lock that another holder did not let go of in the time given.
QMK_DECLARE_ERROR(FileBusyError, FileError);
// A lock file that this account may not open; the message says who can mend it, and how.
QMK_DECLARE_ERROR(LockFileDeniedError, FileError);

struct SafeWriteOptions {
    // The stem of the temporary file's name beside the target; empty means "<target>.tmp". A random
    // part is added to it, so that nobody can put anything at the name first.
    QString tempPath;
    // Where the version being replaced is kept; empty means no backup.
    QString backupPath;
    // The new file's permissions, set past the process's mask; -1 keeps the replaced file's.
    int mode = -1;
    // When there is no file to replace (and no mode): the file whose permissions a new one takes,
    // one of its kind in the same folder. Empty, or not a file, leaves them to the process's mask.
    QString modeLike = {};
};

// Replaces a file that others may read at any moment: the bytes go to a temporary file in the same
// folder, which is checked, flushed and synced, the backup (hard link, else copy) is made, and the
// temporary file is renamed over the target in one step. A reader finds the old file or the new one,
// never a missing or half-written one. The temporary file and the backup's copy are made new, never
// through whatever stands at a name, and the new file keeps the permissions of the one it replaces
// whatever the process's mask. On failure the target is left as it was, the temporary file is removed
// and FileError is raised. It is also raised when, once the temporary file was renamed, the target's
// name holds anything but the file written (the temporary file's name was taken meanwhile), and when
// the backup's name holds anything but the version kept: nothing was saved then.
void writeFileSafely(const QString& path, const QByteArray& bytes, const SafeWriteOptions& options = {});

// Removes the temporary files that writes of path with these options, and the making of the lock file
// at lockPath, left behind when their process died: regular files under the exact names those make, in
// path's folder, and nothing else. Only for a caller that holds that lock, which every write of path
// holds: no live write can be using one then. Best effort.
void removeDeadTemporaries(const QString& path, const SafeWriteOptions& options, const QString& lockPath);

// For tests: called with the name of each temporary file the safe write and the lock have made whole,
// just before it is put in place. Unset in the program; set only while no other thread writes files.
using TemporaryReadyHook = void (*)(const QByteArray& temporaryName);
void setTemporaryReadyHook(TemporaryReadyHook hook);

// What stands at a name instead of a regular file (its status's mode), in a message's words. A link's
// target is read, never followed.
QString kindOfNonFile(const QByteArray& path, unsigned mode);
// The same for a name in the folder open as folderFd.
QString kindOfNonFileAt(int folderFd, const QByteArray& name, unsigned mode);

// One version of a file: what tells it from every other version, also one written by another
// program in the same second with the same size. A missing file is a version too.
struct FileVersion {
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    QByteArray hash;  // of the file's bytes

    bool operator==(const FileVersion&) const = default;
};

// The version of the file open as fd whose bytes are `bytes` (read whole from it).
FileVersion fileVersion(int fd, QByteArrayView bytes);
// The version of the file at path as it is now, reading it whole. Raises FileError when it exists but
// cannot be read.
FileVersion fileVersion(const QString& path);
// The version of the file at path just written with the bytes `written` (not read again).
FileVersion fileVersion(const QString& path, QByteArrayView written);
// Whether the file at path still holds the bytes of `version`, whatever its inode and times: a size
// that differs settles it from the status alone, otherwise the bytes are read and hashed. Raises
// FileError when the file cannot be looked at or read.
bool fileIsVersion(const QString& path, const FileVersion& version);

// An exclusive lock on a small file of its own, which is created when missing and never removed (a
// removed lock file lets two holders lock two different files). It is created with the permissions
// every account needs before it stands at its name. Anything else at its name (a link, a
// folder, a pipe) is refused, never followed or opened for what it leads to. It is an advisory lock of the open
// file, so it is released when the holder closes it or its process ends, and a console that died
// leaves nothing behind. Where the file system offers no locks at all, holding it guarantees nothing
// and is not an error: what the lock guards must stay checked without it.
class FileLock {
public:
    // Waits up to `wait` while another holds it, then raises FileBusyError. Raises FileError when
    // the lock file cannot be opened or something other than a file stands at its name, and
    // LockFileDeniedError when a lock file stands there that this account may not open.
    FileLock(const QString& path, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Whether the lock is held: false where the file system offers no locks.
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Syncs the folder that holds path, so that a rename or a new name in it survives a crash. Best effort.
void syncParentFolder(const QString& path);

}  // namespace qmk
