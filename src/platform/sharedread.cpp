#include "platform/sharedread.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

SharedFileRead readSharedFile(const QString& path, const SharedReadOptions& options)
{
    using Found = SharedFileRead::Found;
    SharedFileRead r;
    const QByteArray name = QFile::encodeName(path);
    const QString shown = QDir::toNativeSeparators(path);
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
        r.why = kindOfNonFile(name, mode);
        r.problem = QStringLiteral("\"%1\" is %2, not a file, so it is not read").arg(shown, r.why);
        r.bytes.clear();
        return r;
    };

    // Looked at first, so that a device or a pipe is not even opened; the open below refuses whatever
    // took the name meanwhile.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return failed(errno == ENOENT ? Found::Nothing : Found::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return notAFile(st.st_mode);
    int fd = -1;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return notAFile(st.st_mode);
        return failed(err == ENOENT ? Found::Nothing : Found::Unreadable, err);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        return failed(Found::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return notAFile(st.st_mode);
    r.mode = st.st_mode;
    r.size = st.st_size;
    const qint64 limit = options.limit < 0 ? std::numeric_limits<qint64>::max() : options.limit;
    // The size is where reading starts from, not a promise: the file may grow or shrink meanwhile.
    r.bytes.reserve(static_cast<qsizetype>(std::min<qint64>(st.st_size, limit)));
    char buffer[65536];
    while (r.bytes.size() < limit) {
        const size_t want = static_cast<size_t>(std::min<qint64>(sizeof buffer, limit - r.bytes.size()));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(Found::Unreadable, errno);
        if (n == 0)
            break;
        r.bytes.append(buffer, n);
    }
    if (options.version) {
        try {
            r.version = fileVersion(fd, r.bytes);
        } catch (const FileError&) {
            return failed(Found::Unreadable, EIO);
        }
    }
    r.found = Found::File;
    return r;
}

bool standsAt(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace qmk
