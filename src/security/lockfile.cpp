/*
 * Reads and writes the lock file's single line. readLockFile keeps the first line of at most
 * kLockFileReadLimit bytes and marks it "all" by textEquals. readStoredLockFile reads the file at
 * a path through readSharedFile and turns what stands there into an on flag, the parsed line, a
 * version and a message. lockFileBytes builds the bytes to write, refusing a version that would
 * not parse back unchanged.
 */
#include "security/lockfile.h"

#include "platform/sharedread.h"
#include "platform/text.h"

#include <QDir>

namespace qmk {

namespace {
const QString kAll = QStringLiteral("all");
}

LockFileState readLockFile(QByteArrayView head)
{
    LockFileState state;
    // value(0) gives an empty firstLine for an empty head; "2.1\r\nall" gives "2.1".
    state.firstLine = splitLines(QString::fromUtf8(head.first(qMin<qsizetype>(head.size(), kLockFileReadLimit))))
                          .value(0);
    state.all = textEquals(state.firstLine, kAll);
    return state;
}

StoredLockFile readStoredLockFile(const QString& path)
{
    using Found = SharedFileRead::Found;
    const SharedFileRead read = readSharedFile(path, {.limit = kLockFileReadLimit, .version = true});
    StoredLockFile stored;
    // An unreadable file still counts as on, because it stands there.
    stored.on = read.found == Found::File || read.found == Found::Unreadable;
    switch (read.found) {
    case Found::File:
        stored.state = readLockFile(read.bytes);
        // A file longer than the limit was not read whole, so its bytes are not known.
        if (read.bytes.size() == read.size)
            stored.version = read.version;
        break;
    case Found::Nothing:
        // A missing file is recorded as a version too, the default FileVersion.
        stored.version = FileVersion();
        break;
    case Found::TooLarge:  // never: only the head is read
        break;
    case Found::NotAFile:
        stored.problem = QStringLiteral("\"%1\" is %2, not a lock file, so it is not read and Lockout is shown as "
                                        "off. Remove it, then click Refresh.")
                             .arg(QDir::toNativeSeparators(path), read.why);
        break;
    case Found::Unreadable:
        stored.problem = read.problem + QStringLiteral(
                                            ". Lockout is shown as on, as the file is there: make it readable, then "
                                            "click Refresh.");
        break;
    }
    return stored;
}

bool lockFileCanHold(const QString& requiredVersion)
{
    // A round trip through readLockFile: "2.1\n3" reads back as "2.1", which differs, so it cannot
    // be held.
    const LockFileState back = readLockFile(requiredVersion.toUtf8() + '\n');
    return !back.all && back.firstLine == requiredVersion;
}

QByteArray lockFileBytes(bool all, const QString& requiredVersion)
{
    if (all)
        return kAll.toUtf8() + '\n';
    // Whatever the console would not read back as this version, the product would not either.
    if (readLockFile(requiredVersion.toUtf8() + '\n').all)
        throw LockFileError(QStringLiteral("The required version \"%1\" would lock every user out, so it is not "
                                           "written to the lock file: choose another version.")
                                .arg(requiredVersion));
    if (!lockFileCanHold(requiredVersion))
        throw LockFileError(QStringLiteral("The required version \"%1\" cannot be written to the lock file as it "
                                           "is (a line end, a byte-order mark or its length): choose another "
                                           "version.")
                                .arg(QString(requiredVersion.left(80)).replace(u'\n', u' ').replace(u'\r', u' ')));
    return requiredVersion.toUtf8() + '\n';
}

}  // namespace qmk
