#pragma once

#include <QByteArray>
#include <QString>

namespace qmk {

struct SafeWriteOptions {
    // The temporary file beside the target; empty means "<target>.tmp".
    QString tempPath;
    // Where the version being replaced is kept; empty means no backup.
    QString backupPath;
};

// Replaces a file that others may read at any moment: the bytes go to a temporary file in the same
// folder, which is checked, flushed and synced, the backup (hard link, else copy) is made, and the
// temporary file is renamed over the target in one step. A reader finds the old file or the new one,
// never a missing or half-written one. On failure the target is left as it was, the temporary file is
// removed and FileError is raised.
void writeFileSafely(const QString& path, const QByteArray& bytes, const SafeWriteOptions& options = {});

// Syncs the folder that holds path, so that a rename or a new name in it survives a crash. Best effort.
void syncParentFolder(const QString& path);

}  // namespace qmk
