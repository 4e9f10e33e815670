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
        Unreadable,  // a file that could not be opened or read
    };
    Found found = Found::Nothing;
    QByteArray bytes;      // File: its bytes, up to the limit asked for
    qint64 size = 0;       // File: its whole size when it was opened
    unsigned mode = 0;     // File, NotAFile: the type and permissions of what stands there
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
    // Fill `version` (hashes the bytes).
    bool version = false;
};

// Reads a file of a folder that anyone at the firm may write, and so may have put anything at its name:
// a link at the name itself is never followed and a pipe never waited on, only a regular file is
// opened and read, and what stands there instead is named. The folders on the way may be links.
// Raises nothing.
SharedFileRead readSharedFile(const QString& path, const SharedReadOptions& options = {});

// Whether anything stands at the name, a dangling link included.
bool standsAt(const QString& path);

}  // namespace qmk
