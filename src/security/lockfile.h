#pragma once

#include "platform/error.h"
#include "platform/safefile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qmk {

// A required version that the lock file cannot hold as itself.
QMK_DECLARE_ERROR(LockFileError, Error);

// The product reads only the first line; a lock file is never more than a few bytes.
inline constexpr qint64 kLockFileReadLimit = 64 * 1024;

// What an existing lock file says: every user is locked out ("all", any letter case), or every user
// not on the version of its first line.
struct LockFileState {
    bool all = false;
    QString firstLine;

    bool operator==(const LockFileState&) const = default;
};

// Reads the first line of the file's head (LF, CRLF or CR ends it). Any bytes are a lock file.
LockFileState readLockFile(QByteArrayView head);

// The lock file as it stands in the data folder. What stands at its name instead of a file (a link,
// dangling or not, a pipe, a folder) is not read, never followed or waited on.
struct StoredLockFile {
    // A lock file stands there, read or not: Lockout is on.
    bool on = false;
    // What the lock file says, when it was read.
    std::optional<LockFileState> state;
    // When something stands there that was not read: the path, what stands there or why, and the way on.
    QString problem;
    // The version found, a missing file being one; unset when what stands there was not read whole.
    std::optional<FileVersion> version;
};
StoredLockFile readStoredLockFile(const QString& path);

// Whether the lock file holds this required version as itself: it does not read back as "all", and
// nothing of it is lost (a line end, a leading byte-order mark).
bool lockFileCanHold(const QString& requiredVersion);

// The bytes of a lock file: one line, "all" or the required version, ended by "\n". Raises
// LockFileError for a version that would read back as something else: one that reads as "all",
// which would lock every user out, or one that a line end would cut.
QByteArray lockFileBytes(bool all, const QString& requiredVersion);

}  // namespace qmk
