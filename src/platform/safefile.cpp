#include "platform/safefile.h"

#include "platform/error.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <nettle/sha2.h>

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

// nettle's SHA-256 uses the processor's SHA instructions where it has them: several times faster than
// Qt's own, which matters as a large firm's settings file is hashed at every change.
QByteArray hashOf(QByteArrayView bytes)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, static_cast<size_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

FileVersion versionOf(const struct stat& st, QByteArrayView bytes)
{
    FileVersion v;
    v.exists = true;
    v.device = static_cast<quint64>(st.st_dev);
    v.inode = static_cast<quint64>(st.st_ino);
    v.size = static_cast<qint64>(st.st_size);
    v.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    v.hash = hashOf(bytes);
    return v;
}

// A whole-file write lock of the open file description: two descriptors of one process exclude each
// other as two processes do, and closing another descriptor of the file does not drop it. Where those
// are not offered, the process's own lock does, as only the lock's holder opens the file here.
bool tryLock(int fd, int& err)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int command = F_OFD_SETLK;
    while (::fcntl(fd, command, &lock) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && command == F_OFD_SETLK) {
            command = F_SETLK;
            continue;
        }
        err = errno;
        return false;
    }
    return true;
}

}  // namespace

FileVersion fileVersion(int fd, QByteArrayView bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw FileError(QStringLiteral("Could not look at an open file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return versionOf(st, bytes);
}

FileVersion fileVersion(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return {};
        throw FileError(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    return fileVersion(file.handle(), bytes);
}

FileVersion fileVersion(const QString& path, QByteArrayView written)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw FileError(QStringLiteral("Could not look at \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return versionOf(st, written);
}

bool fileIsVersion(const QString& path, const FileVersion& version)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return !version.exists;
        throw FileError(QStringLiteral("Could not look at \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Another size is other bytes: settled without reading the file.
    if (!version.exists || static_cast<qint64>(st.st_size) != version.size)
        return false;
    // Whatever the rest of the status says, only the bytes tell. A console that stores the bytes it
    // read (its close, its lockdown, its Refresh) leaves a new inode and time but the same settings,
    // which must not count as a change; a rewrite in place can keep the old status with other bytes.
    return fileVersion(path).hash == version.hash;
}

FileLock::FileLock(const QString& path, std::chrono::milliseconds wait)
{
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int err = errno;
        fail(QFileInfo::exists(path) ? QStringLiteral("Could not open the lock file")
                                     : QStringLiteral("Could not create the lock file"),
             path, err);
    }
    // Consoles of other accounts share the folder: the lock file must open for every one of them,
    // whatever this one's umask. Only its creator may change it, so failing here is fine.
    (void)::fchmod(fd_, 0666);
    // The holder keeps it only for a check and one small write; a short wait outlasts that and
    // stays short enough for the window that waits.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int err = 0;
    while (!tryLock(fd_, err)) {
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS)
            return;  // a file system without locks: see the class comment
        if (err != EAGAIN && err != EACCES) {
            ::close(fd_);
            fd_ = -1;
            fail(QStringLiteral("Could not lock"), path, err);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            throw FileBusyError(
                QStringLiteral("\"%1\" stayed locked by another program; try again in a moment.").arg(path));
        }
        QThread::msleep(10);
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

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
        // A share that keeps no permissions refuses this, and the file is as good without.
        if (options.mode >= 0)
            ::fchmod(fd, static_cast<mode_t>(options.mode));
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
