#include "platform/safefile.h"

#include "platform/error.h"
#include "platform/sharedread.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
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

void writeAll(int fd, QByteArrayView bytes, const QString& path)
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


// A temporary file's name: the stem with a random part ahead of its ".tmp", so that nobody can put
// anything at it first while the name still reads as a temporary file's.
QString freshName(const QString& stem)
{
    const QString random =
        QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    const QLatin1StringView ending(".tmp");
    if (stem.endsWith(ending))
        return stem.chopped(ending.size()) + QLatin1Char('.') + random + ending;
    return stem + QLatin1Char('.') + random;
}

// Writes bytes to a new file beside the stem's name, given `mode` (-1: the process's mask), synced and
// closed, and returns its name; on failure it is removed and FileError is raised. The file is made by
// this call alone: nothing that stands at a name is followed, opened or truncated.
QByteArray writeFresh(const QString& stem, QByteArrayView bytes, int mode)
{
    constexpr int kTries = 8;
    QString temp;
    QByteArray tempName;
    int fd = -1;
    for (int tries = 1; fd < 0; ++tries) {
        temp = freshName(stem);
        tempName = QFile::encodeName(temp);
        // Not readable by others before it holds what it should, when its permissions are set below.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode >= 0 ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || tries == kTries))
            fail(QStringLiteral("Could not create"), temp, errno);
    }
    try {
        writeAll(fd, bytes, temp);
        // Set past the process's mask. A share that keeps no permissions refuses this, and the file
        // is as good without.
        if (mode >= 0)
            (void)::fchmod(fd, static_cast<mode_t>(mode));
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
    return tempName;
}

// The permissions of the regular file at path, not following a link; -1 when there is none.
int modeOfFile(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// The permissions a file written at path takes. A link at the name tells nothing: the rename replaces
// the link itself, so the file is a new one.
int modeFor(const QString& path, const SafeWriteOptions& options)
{
    if (options.mode >= 0)
        return options.mode;
    const int replaced = modeOfFile(path);
    return replaced >= 0 ? replaced : modeOfFile(options.modeLike);
}

void renameOrRemove(const QByteArray& temp, const QString& path)
{
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        fail(QStringLiteral("Could not replace"), path, err);
    }
}

void makeBackup(const QString& target, const QString& backup)
{
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(backup);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0) {
        if (errno == ENOENT)
            return;  // nothing to keep yet
        fail(QStringLiteral("Could not look at"), target, errno);
    }
    // A link or anything else put at the name is no version of the file: kept, the backup would lead
    // wherever it leads.
    if (!S_ISREG(st.st_mode))
        return;
    if (::unlink(to.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Could not remove the old backup"), backup, errno);
    if (::link(from.constData(), to.constData()) == 0)
        return;
    // Some shared folders know no hard links: keep a copy instead, made new as the file itself is and
    // with the same permissions.
    const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("Could not keep a backup of"), target, errno);
    QByteArray bytes;
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (whole) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    if (!whole)
        throw FileError(QStringLiteral("Could not keep a backup of \"%1\".").arg(target));
    renameOrRemove(writeFresh(backup + QStringLiteral(".tmp"), bytes, static_cast<int>(st.st_mode & 0777)), backup);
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

QString kindOfNonFile(const QByteArray& path, unsigned mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISLNK(mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        if (n <= 0)
            return QStringLiteral("a symbolic link");
        return QStringLiteral("a symbolic link to \"%1\"").arg(QFile::decodeName(QByteArray(target, n)));
    }
    return QStringLiteral("a special file");
}

FileVersion fileVersion(int fd, QByteArrayView bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw FileError(QStringLiteral("Could not look at an open file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return versionOf(st, bytes);
}

FileVersion fileVersion(const QString& path)
{
    const SharedFileRead read = readSharedFile(path, {.version = true});
    if (read.found == SharedFileRead::Found::Nothing)
        return {};
    if (!read.isFile())
        throw FileError(read.problem + u'.');
    return read.version;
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
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return !version.exists;
        throw FileError(QStringLiteral("Could not look at \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Another size is other bytes: settled without reading the file. Whatever stands at the name
    // instead of a file (a link, a pipe) is no version that was read or written here.
    if (!version.exists || !S_ISREG(st.st_mode) || static_cast<qint64>(st.st_size) != version.size)
        return false;
    // Whatever the rest of the status says, only the bytes tell. A console that stores the bytes it
    // read (its close, its lockdown, its Refresh) leaves a new inode and time but the same settings,
    // which must not count as a change; a rewrite in place can keep the old status with other bytes.
    const SharedFileRead read = readSharedFile(path, {.version = true});
    if (read.found == SharedFileRead::Found::Unreadable)
        throw FileError(read.problem + u'.');
    return read.isFile() && read.version.hash == version.hash;
}

FileLock::FileLock(const QString& path, std::chrono::milliseconds wait)
{
    const QByteArray name = QFile::encodeName(path);
    // Nothing at the name is followed, and a pipe there is not waited on: whatever is not a file is
    // refused below.
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    const bool created = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST)
        fd_ = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const int openErr = errno;
    if (fd_ < 0 ? ::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)
                : ::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw FileError(QStringLiteral("\"%1\" is %2, not a lock file: remove it, then try again.")
                            .arg(path, kindOfNonFile(name, st.st_mode)));
    }
    if (fd_ < 0) {
        fail(QFileInfo::exists(path) ? QStringLiteral("Could not open the lock file")
                                     : QStringLiteral("Could not create the lock file"),
             path, openErr);
    }
    // Consoles of other accounts share the folder: the lock file must open for every one of them,
    // whatever this one's umask. Only the file this call made is changed: one that stood there is
    // another account's to set. Failing here is fine.
    if (created)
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
    const QByteArray temp = writeFresh(options.tempPath.isEmpty() ? path + QStringLiteral(".tmp") : options.tempPath,
                                       bytes, modeFor(path, options));
    try {
        if (!options.backupPath.isEmpty())
            makeBackup(path, options.backupPath);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    renameOrRemove(temp, path);
    syncParentFolder(path);
}

}  // namespace qmk
