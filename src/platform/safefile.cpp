#include "platform/safefile.h"

#include "platform/error.h"
#include "platform/sharedread.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <nettle/sha2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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


std::atomic<TemporaryReadyHook> temporaryReadyHook{nullptr};

void temporaryReady(const QByteArray& name)
{
    if (const TemporaryReadyHook hook = temporaryReadyHook.load())
        hook(name);
}

constexpr qsizetype kRandomDigits = 16;
const QLatin1StringView kTempEnding(".tmp");

// A temporary file's name: the stem with a random part ahead of its ".tmp", so that nobody can put
// anything at it first while the name still reads as a temporary file's.
QString freshName(const QString& stem)
{
    const QString random = QString::number(QRandomGenerator::system()->generate64(), 16)
                               .rightJustified(kRandomDigits, QLatin1Char('0'));
    if (stem.endsWith(kTempEnding))
        return stem.chopped(kTempEnding.size()) + QLatin1Char('.') + random + kTempEnding;
    return stem + QLatin1Char('.') + random;
}

// Whether `name` is one that freshName gives `stem` (both without their folder).
bool isFreshNameOf(const QString& stem, const QString& name)
{
    const bool tmp = stem.endsWith(kTempEnding);
    const QString head = (tmp ? stem.chopped(kTempEnding.size()) : stem) + QLatin1Char('.');
    const QString tail = tmp ? QString(kTempEnding) : QString();
    if (name.size() != head.size() + kRandomDigits + tail.size() || !name.startsWith(head) || !name.endsWith(tail))
        return false;
    for (const QChar c : QStringView(name).sliced(head.size(), kRandomDigits))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A file made new beside a stem's name: the name it was made at, and the file itself, held open. A
// name it is put in place at must hold it afterwards, and while it is open no other file can be
// given its identity.
struct Fresh {
    QByteArray name;
    Descriptor fd;
    struct stat status {};
};

// Whether the name holds the file open as `held`; otherwise what stands there instead, in a message's
// words.
QString notTheFile(const QByteArray& name, const struct stat& held)
{
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QStringLiteral("nothing") : QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return kindOfNonFile(name, st.st_mode);
    if (st.st_dev != held.st_dev || st.st_ino != held.st_ino)
        return QStringLiteral("another file");
    return {};
}

// Creates a new file beside the stem's name, open for writing. The file is made by this call alone:
// nothing that stands at a name is followed, opened or truncated.
Fresh createFresh(const QString& stem, int createMode)
{
    constexpr int kTries = 8;
    for (int tries = 1;; ++tries) {
        const QString temp = freshName(stem);
        const QByteArray name = QFile::encodeName(temp);
        Fresh made{name, Descriptor(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           createMode)),
                   {}};
        if (made.fd.get() >= 0) {
            if (::fstat(made.fd.get(), &made.status) != 0) {
                const int err = errno;
                ::unlink(made.name.constData());
                fail(QStringLiteral("Could not look at"), temp, err);
            }
            return made;
        }
        if (errno != EEXIST || tries == kTries)
            fail(QStringLiteral("Could not create"), temp, errno);
    }
}

// Writes bytes to a new file beside the stem's name, given `mode` (-1: the process's mask), and syncs
// it; on failure it is removed and FileError is raised. It stays open until it has been checked at the
// name it is put in place at; the sync has told by then whether its bytes are stored.
Fresh writeFresh(const QString& stem, QByteArrayView bytes, int mode)
{
    // Not readable by others before it holds what it should, when its permissions are set below.
    Fresh made = createFresh(stem, mode >= 0 ? 0600 : 0666);
    const int fd = made.fd.get();
    const QString temp = QFile::decodeName(made.name);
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
    } catch (...) {
        ::unlink(made.name.constData());
        throw;
    }
    return made;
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

// Renames the temporary file over path, and checks that path then holds it: whatever took the
// temporary file's name before the rename (a link, another file) is what the rename put in place, and
// a write that put that there has not saved anything.
void publish(const Fresh& temp, const QString& path)
{
    temporaryReady(temp.name);
    const QByteArray name = QFile::encodeName(path);
    if (::rename(temp.name.constData(), name.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.name.constData());
        fail(QStringLiteral("Could not replace"), path, err);
    }
    if (const QString other = notTheFile(name, temp.status); !other.isEmpty())
        throw FileError(QStringLiteral("\"%1\" was not saved: once the new version was put in place, that name held "
                                       "%2 instead of it. Something else in the folder changed its files meanwhile; "
                                       "look at what stands there before trying again.")
                            .arg(path, other));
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
    // wherever it leads. It is not even opened.
    if (!S_ISREG(st.st_mode))
        return;
    // Held open, so that what the backup is checked against below cannot be given to another file.
    const Descriptor fd(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && (errno == ENOENT || errno == ELOOP))
        return;  // gone, or a link put there since the look
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        fail(QStringLiteral("Could not look at"), target, errno);
    if (!S_ISREG(st.st_mode))
        return;
    if (::unlink(to.constData()) != 0 && errno != ENOENT)
        fail(QStringLiteral("Could not remove the old backup"), backup, errno);
    if (::link(from.constData(), to.constData()) == 0) {
        // The link takes whatever stands at the file's name by then, which need not be what was opened.
        if (const QString other = notTheFile(to, st); !other.isEmpty())
            throw FileError(QStringLiteral("Could not keep a backup of \"%1\": \"%2\" holds %3 instead of it.")
                                .arg(target, backup, other));
        return;
    }
    // Some shared folders know no hard links: keep a copy instead, made new as the file itself is and
    // with the same permissions.
    QByteArray bytes;
    bool whole = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        bytes.append(buffer, n);
    }
    if (!whole)
        throw FileError(QStringLiteral("Could not keep a backup of \"%1\".").arg(target));
    publish(writeFresh(backup + kTempEnding, bytes, static_cast<int>(st.st_mode & 0777)), backup);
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
    return kindOfNonFileAt(AT_FDCWD, path, mode);
}

QString kindOfNonFileAt(int folderFd, const QByteArray& name, unsigned mode)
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
        const ssize_t n = ::readlinkat(folderFd, name.constData(), target, sizeof target);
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
    // The bytes of the version and no more: a file that grew meanwhile is another version, not read on.
    const SharedFileRead read = readSharedFile(path, {.maxSize = version.size, .version = true});
    if (read.found == SharedFileRead::Found::Unreadable)
        throw FileError(read.problem + u'.');
    return read.isFile() && read.version.hash == version.hash;
}

namespace {

// An account's name, or its number where this computer knows no name for it.
QString accountName(uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("account %1").arg(uid);
}

// Puts a lock file at path that every account can open: it is made under a temporary name, given its
// permissions, and only then linked into place, never over anything. A console that dies on the way
// leaves at most the temporary file, never a lock file that its mask narrowed. Returns false where the
// folder knows no hard links; nothing is at path then.
bool linkNewLockFile(const QString& path)
{
    const Fresh temp = createFresh(path + kTempEnding, 0600);
    // Consoles of other accounts share the folder: the lock file must open for every one of them,
    // whatever this one's mask. A share that keeps no permissions refuses this, and needs none.
    (void)::fchmod(temp.fd.get(), 0666);
    temporaryReady(temp.name);
    const int linked = ::link(temp.name.constData(), QFile::encodeName(path).constData());
    const int err = errno;
    ::unlink(temp.name.constData());
    // Taken first by another console (EEXIST), or its temporary file removed as a dead one's (ENOENT):
    // what stands at path is opened as it is, whatever the link put there.
    return linked == 0 || err == EEXIST || err == ENOENT;
}

}  // namespace

FileLock::FileLock(const QString& path, std::chrono::milliseconds wait)
{
    const QByteArray name = QFile::encodeName(path);
    // Nothing at the name is followed, and a pipe there is not waited on: whatever is not a file is
    // refused below. A missing lock file is made; one that stands there is used as it is, its
    // permissions its owner's to set.
    constexpr int kTries = 8;
    for (int tries = 1; fd_ < 0; ++tries) {
        fd_ = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 || errno != ENOENT || tries == kTries)
            break;
        if (!linkNewLockFile(path)) {
            // Where there are no hard links, it is made at its name, which is the most there is.
            fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                (void)::fchmod(fd_, 0666);
            else if (errno != EEXIST)
                break;
        }
    }
    struct stat st {};
    const int openErr = errno;
    const bool found = fd_ < 0 ? ::lstat(name.constData(), &st) == 0 : ::fstat(fd_, &st) == 0;
    if (found && !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw FileError(QStringLiteral("\"%1\" is %2, not a lock file: remove it, then try again.")
                            .arg(path, kindOfNonFile(name, st.st_mode)));
    }
    if (fd_ < 0 && found && (openErr == EACCES || openErr == EPERM)) {
        const QString owner = accountName(st.st_uid);
        throw LockFileDeniedError(
            QStringLiteral("The lock file \"%1\" cannot be opened by your account (%2): it belongs to %3, and its "
                           "permissions (%4) do not let your account write it. A console that stopped while making it "
                           "can leave it so. Nothing can be saved here until %3, or an administrator of the computer "
                           "that holds the folder, removes that file or lets every account read and write it "
                           "(chmod a+rw). It holds nothing: the next save makes it again.")
                .arg(path, accountName(::geteuid()), owner,
                     QString::number(st.st_mode & 0777, 8).rightJustified(3, QLatin1Char('0'))));
    }
    if (fd_ < 0) {
        fail(found ? QStringLiteral("Could not open the lock file") : QStringLiteral("Could not create the lock file"),
             path, openErr);
    }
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
    held_ = true;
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

namespace {

// The stem of the temporary file of a write of path.
QString tempStemOf(const QString& path, const SafeWriteOptions& options)
{
    return options.tempPath.isEmpty() ? path + kTempEnding : options.tempPath;
}

}  // namespace

void writeFileSafely(const QString& path, const QByteArray& bytes, const SafeWriteOptions& options)
{
    // Held open until it is checked at its name: see Fresh.
    const Fresh temp = writeFresh(tempStemOf(path, options), bytes, modeFor(path, options));
    try {
        if (!options.backupPath.isEmpty())
            makeBackup(path, options.backupPath);
    } catch (...) {
        ::unlink(temp.name.constData());
        throw;
    }
    publish(temp, path);
    syncParentFolder(path);
}

void removeDeadTemporaries(const QString& path, const SafeWriteOptions& options, const QString& lockPath)
{
    QStringList stems{QFileInfo(tempStemOf(path, options)).fileName(), QFileInfo(lockPath).fileName() + kTempEnding};
    if (!options.backupPath.isEmpty())
        stems.append(QFileInfo(options.backupPath).fileName() + kTempEnding);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (std::none_of(stems.cbegin(), stems.cend(), [&](const QString& stem) { return isFreshNameOf(stem, name); }))
            continue;
        // Only a file: whatever else took such a name is somebody's to look at, not a temporary file.
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void setTemporaryReadyHook(TemporaryReadyHook hook)
{
    temporaryReadyHook.store(hook);
}

}  // namespace qmk
