#pragma once

#include "platform/safefile.h"

#include <QByteArray>
#include <QString>

namespace qmk {

// What a read of a name in a folder that others write found there.
struct SharedFileRead {
    enum class Found {
        File,        // a regular file, read
        Nothing,     // nothing stands at the name
        NotAFile,    // a link (dangling or not), a pipe, a folder, a socket or a device: refused, unread
        TooLarge,    // a regular file larger than the size asked for at most: refused, unread
        Unreadable,  // a file that could not be opened or read
    };
    Found found = Found::Nothing;
    QByteArray bytes;      // File: its bytes, up to the limit asked for
    qint64 size = 0;       // File, TooLarge: its whole size when it was opened (TooLarge: at least that read)
    unsigned mode = 0;     // File, NotAFile, TooLarge: the type and permissions of what stands there
    FileVersion version;   // File, when asked for
    // NotAFile: what stands there, in a message's words ("a named pipe", "a symbolic link to \"…\"");
    // Unreadable (and Nothing): the system's reason.
    QString why;
    // All but File: a sentence naming the path and what stands there or why it was not read, without
    // a full stop, so that the caller can add the way on.
    QString problem;

    bool isFile() const { return found == Found::File; }
};

struct SharedReadOptions {
    // Bytes read at most, from the start; -1 reads the whole file.
    qint64 limit = -1;
    // The largest file that is read at all; a larger one (a sparse file costs its maker no disk, and
    // may claim any size) is TooLarge and not read. -1 sets none: every file read whole needs one.
    qint64 maxSize = -1;
    // Fill `version` (hashes the bytes).
    bool version = false;
};

// Reads a file of a folder that anyone at the firm may write, and so may have put anything at its name:
// a link at the name itself is never followed and a pipe never waited on, only a regular file is
// opened and read, and what stands there instead is named. The folders on the way may be links.
// Raises nothing.
SharedFileRead readSharedFile(const QString& path, const SharedReadOptions& options = {});
// The same for a name in the folder open as folderFd, never walking the folder's path again; `path` is
// how messages name it.
SharedFileRead readSharedFileAt(int folderFd, const QByteArray& name, const QString& path,
                                const SharedReadOptions& options = {});

// A size in a message's words: "512 bytes", "64 KB", "2.5 GB" (units of 1,024).
QString sizeText(qint64 bytes);
// A count in a message's words, its thousands grouped: "1,000,000".
QString countText(qint64 count);
// What names a file that holds more entries than it is ever read with as too large, in the words a
// file over its size limit is named in, without a full stop: "\"…\" is too large: it holds more than
// 1,000,000 clients, more than such a file ever holds, so it is not read".
QString tooManyEntriesProblem(const QString& path, qint64 most, const QString& entries);

// Whether anything stands at the name, a dangling link included.
bool standsAt(const QString& path);

}  // namespace qmk
