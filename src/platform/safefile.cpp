#include "platform/safefile.h"

#include "platform/error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, int err)
{
    throw FileError(QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
}

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Could not write"), path, errno);
        }
        p += n;
        left -= n;
    }
}

void makeBackup(const QString& target, const QString& backup)
{
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(backup);
    if (::access(from.constData(), F_OK) != 0)
        return;  // nothing to keep yet
    if (::unlink(to.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Could not remove the old backup"), backup, errno);
    if (::link(from.constData(), to.constData()) == 0)
        return;
    // Some shared folders know no hard links: keep a copy instead.
    if (!QFile::copy(target, backup))
        throw FileError(QStringLiteral("Could not keep a backup of \"%1\".").arg(target));
}

}  // namespace

void syncParentFolder(const QString& path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void writeFileSafely(const QString& path, const QByteArray& bytes, const SafeWriteOptions& options)
{
    const QString temp = options.tempPath.isEmpty() ? path + QStringLiteral(".tmp") : options.tempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(QStringLiteral("Could not create"), temp, errno);
    try {
        writeAll(fd, bytes, temp);
        if (::fsync(fd) != 0)
            fail(QStringLiteral("Could not save"), temp, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_size != bytes.size())
            throw FileError(QStringLiteral("\"%1\" was not written whole.").arg(temp));
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            fail(QStringLiteral("Could not save"), temp, errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tempName.constData());
        throw;
    }
    try {
        if (!options.backupPath.isEmpty())
            makeBackup(path, options.backupPath);
        if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
            fail(QStringLiteral("Could not replace"), path, errno);
    } catch (...) {
        ::unlink(tempName.constData());
        throw;
    }
    syncParentFolder(path);
}

}  // namespace qmk
