/*
 * Reads a regular file at a name in a folder while refusing anything else that stands at that
 * name, and builds the texts that messages use to describe such reads. The type is checked with a
 * no-follow stat before the open, and checked again on the open descriptor. The open never follows
 * a link and never waits on a pipe. Reading goes in 64 KiB chunks up to the caller's limit, with
 * one byte more to catch a file that grew past its size bound. Each outcome is returned as a
 * SharedFileRead. sizeText and countText format numbers for these messages and for other callers.
 */
#include "platform/sharedread.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

SharedFileRead readSharedFile(const QString& path, const SharedReadOptions& options)
{
    // AT_FDCWD resolves the path from the working directory, as a plain open would, and encodeName
    // gives the local 8-bit bytes the system calls take.
    return readSharedFileAt(AT_FDCWD, QFile::encodeName(path), path, options);
}

SharedFileRead readSharedFileAt(int folderFd, const QByteArray& name, const QString& path, const SharedReadOptions& options)
{
    using Found = SharedFileRead::Found;
    SharedFileRead r;
    const QString shown = QDir::toNativeSeparators(path);
    // Every early return goes through this lambda or the next one, which clear the bytes so that a
    // refused or failed result never carries part of a file.
    auto failed = [&](Found found, int err) {
        r.found = found;
        r.why = systemErrorText(err);
        r.problem = QStringLiteral("\"%1\" could not be read: %2").arg(shown, r.why);
        r.bytes.clear();
        return r;
    };
    auto notAFile = [&](unsigned mode) {
        r.found = Found::NotAFile;
        r.mode = mode;
        r.why = kindOfNonFileAt(folderFd, name, mode);
        r.problem = QStringLiteral("\"%1\" is %2, not a file, so it is not read").arg(shown, r.why);
        r.bytes.clear();
        return r;
    };

    // Looked at first, so that a device or a pipe is not even opened; the open below refuses whatever
    // took the name meanwhile.
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno == ENOENT ? Found::Nothing : Found::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return notAFile(st.st_mode);
    int fd = -1;
    // O_NOFOLLOW makes the open fail if a link has taken the name, and O_NONBLOCK keeps it from
    // waiting on a FIFO that has; the call is retried when a signal interrupts it.
    do
        fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved first because the fstatat below may overwrite it; if something other than
        // a file now stands at the name, that is reported instead of the open's error.
        const int err = errno;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return notAFile(st.st_mode);
        return failed(err == ENOENT ? Found::Nothing : Found::Unreadable, err);
    }
    // Closes the descriptor on every return from here on, including the one taken when fileVersion
    // throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Describes exactly what was opened, whatever the name points at by now.
    if (::fstat(fd, &st) != 0)
        return failed(Found::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return notAFile(st.st_mode);
    r.mode = st.st_mode;
    r.size = st.st_size;
    const bool bounded = options.maxSize >= 0;
    auto tooLarge = [&](qint64 size) {
        r.found = Found::TooLarge;
        r.size = size;
        r.problem = QStringLiteral("\"%1\" is %2, more than the %3 such a file ever holds, so it is not read")
                        .arg(shown, sizeText(size), sizeText(options.maxSize));
        // Given back: a caller that keeps the read must not keep what was taken in of it.
        r.bytes = QByteArray();
        return r;
    };
    if (bounded && st.st_size > options.maxSize)
        return tooLarge(st.st_size);
    // One byte past the largest size tells a file that grew meanwhile, without reading on.
    const qint64 limit = std::min(options.limit < 0 ? std::numeric_limits<qint64>::max() : options.limit,
                                  bounded ? options.maxSize + 1 : std::numeric_limits<qint64>::max());
    // The size is where reading starts from, not a promise: the file may grow or shrink meanwhile.
    r.bytes.reserve(static_cast<qsizetype>(std::min<qint64>(st.st_size, limit)));
    char buffer[65536];
    while (r.bytes.size() < limit) {
        // Never asks past the limit: with a limit of 100000, the first read asks for 65536 bytes
        // and the second for 34464.
        const size_t want = static_cast<size_t>(std::min<qint64>(sizeof buffer, limit - r.bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(Found::Unreadable, errno);
        // End of file, which may come before st_size when the file has shrunk.
        if (n == 0)
            break;
        r.bytes.append(buffer, n);
    }
    // Reached only by a file that grew after the fstat, since a larger st_size was refused
    // earlier.
    if (bounded && r.bytes.size() > options.maxSize)
        return tooLarge(r.bytes.size());
    if (options.version) {
        try {
            r.version = fileVersion(fd, r.bytes);
        } catch (const FileError&) {
            // A FileError from fileVersion is reported as a read error, with the system's text for
            // EIO.
            return failed(Found::Unreadable, EIO);
        }
    }
    r.found = Found::File;
    return r;
}

QString sizeText(qint64 bytes)
{
    // Below 1 KB the exact count is given, singular only for 1.
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double size = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at EB, the last unit; qint64 tops out near 8 EB, so no value runs past the table.
    while (size >= 1024 && unit + 1 < static_cast<int>(std::size(units))) {
        size /= 1024;
        ++unit;
    }
    // One decimal where it tells something: "2.1 GB", but "50 GB" rather than "50.0 GB".
    const double tenths = std::round(size * 10) / 10;
    // 1536 bytes gives 1.5 KB, so "1.5 KB"; 51200 bytes gives 50.0, so "50 KB"; from 100 up no
    // decimal is shown.
    const QString number = tenths == std::floor(tenths) || tenths >= 100 ? QString::number(std::round(size), 'f', 0)
                                                                         : QString::number(tenths, 'f', 1);
    return number + u' ' + QLatin1String(units[unit]);
}

QString countText(qint64 count)
{
    // A fixed English (US) locale, so the grouping is always commas whatever the user's locale:
    // 1000000 gives "1,000,000".
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(count);
}

QString tooManyEntriesProblem(const QString& path, qint64 most, const QString& entries)
{
    return QStringLiteral("\"%1\" is too large: it holds more than %2 %3, more than such a file ever holds, so it "
                          "is not read")
        .arg(QDir::toNativeSeparators(path), countText(most), entries);
}

bool standsAt(const QString& path)
{
    struct stat st {};
    // lstat does not follow a link, so a dangling link counts; any failure, not only ENOENT, gives
    // false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace qmk
