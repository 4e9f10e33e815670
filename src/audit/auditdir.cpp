/*
 * Keeps the audit folder open by descriptor and runs each system call on its children relative to
 * that descriptor, so swapping the folder's name cannot redirect them. AuditDir::open records the
 * folder's device and inode, which stillAtName compares with whatever now stands at the name. A
 * per-thread scope lets auditDir and auditDirOfChild reuse the folder a run already holds, matched
 * by path or by its bytes without a trailing separator, and open it afresh otherwise. The auditat
 * calls split a native path into folder and child name and call the matching "at" function on the
 * folder's descriptor.
 */
#include "audit/auditdir.h"

#include "audit/auditfolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace qmk {

QByteArray withoutTrailingSeparator(QByteArray name)
{
    // The size check keeps the root: "//" becomes "/" and "a/b//" becomes "a/b".
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    return name;
}

namespace {

// Each thread has its own; AuditDirScope saves and restores it, so scopes nest.
thread_local std::shared_ptr<const AuditDir> scoped;

}  // namespace

// name_ is derived from path_, which works only because path_ is declared, and therefore
// initialized, before it.
AuditDir::AuditDir(QString path, int fd, quint64 device, quint64 inode)
    : path_(std::move(path)),
      name_(withoutTrailingSeparator(QFile::encodeName(path_))),
      fd_(fd),
      device_(device),
      inode_(inode)
{
}

AuditDir::~AuditDir()
{
    // Often closed right after a call on a child, whose errno its caller reads next.
    const int err = errno;
    ::close(fd_);
    errno = err;
}

std::shared_ptr<const AuditDir> AuditDir::open(const QString& folder, QString* refusal)
{
    const int fd = openAuditFolder(folder, refusal);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // When fstat fails, the descriptor is closed but the caller still sees fstat's errno.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<const AuditDir>(new AuditDir(folder, fd, quint64(st.st_dev), quint64(st.st_ino)));
}

bool AuditDir::stillAtName() const
{
    struct stat st {};
    // lstat does not follow a link at the name, so a link fails S_ISDIR; both device and inode
    // must match.
    return ::lstat(name_.constData(), &st) == 0 && S_ISDIR(st.st_mode) && quint64(st.st_dev) == device_ &&
           quint64(st.st_ino) == inode_;
}

int AuditDir::openAt(const QByteArray& name, int flags, mode_t mode) const
{
    int fd = -1;
    // The call is retried when a signal interrupts it; O_NOFOLLOW makes opening a child that is a
    // link fail.
    do
        fd = ::openat(fd_, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int AuditDir::statAt(const QByteArray& name, struct stat& st) const
{
    return ::fstatat(fd_, name.constData(), &st, AT_SYMLINK_NOFOLLOW);
}

int AuditDir::unlinkAt(const QByteArray& name) const
{
    return ::unlinkat(fd_, name.constData(), 0);
}

int AuditDir::renameAt(const QByteArray& from, const QByteArray& to, unsigned flags) const
{
    return ::renameat2(fd_, from.constData(), fd_, to.constData(), flags);
}

int AuditDir::linkAt(const QByteArray& from, const QByteArray& to) const
{
    return ::linkat(fd_, from.constData(), fd_, to.constData(), 0);
}

DIR* AuditDir::openListing() const
{
    // A descriptor of its own, opened again through this one ("." of the folder itself), not a dup():
    // a dup shares its position in the names with every other dup, and two threads that list the
    // folder at once would each skip what the other read. The listing's closing is its own, and the
    // folder stays open for every other step.
    int fd = -1;
    do
        fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return dir;
}

void AuditDir::sync() const
{
    ::fsync(fd_);
}

// The previous scope is moved out here and put back by the destructor, so scopes must end in
// reverse order on the thread that made them.
AuditDirScope::AuditDirScope(std::shared_ptr<const AuditDir> dir) : previous_(std::move(scoped))
{
    scoped = std::move(dir);
}

AuditDirScope::~AuditDirScope()
{
    scoped = std::move(previous_);
}

std::shared_ptr<const AuditDir> currentAuditDir()
{
    return scoped;
}

std::shared_ptr<const AuditDir> auditDir(const QString& folder, QString* refusal)
{
    // Either the exact path or its encoded bytes match, so "a/b/" and "a/b" reach the same scope;
    // refusal is cleared because nothing was refused.
    if (scoped && (scoped->path_ == folder || scoped->name_ == withoutTrailingSeparator(QFile::encodeName(folder)))) {
        if (refusal)
            refusal->clear();
        return scoped;
    }
    return AuditDir::open(folder, refusal);
}

std::shared_ptr<const AuditDir> auditDirOfChild(const QByteArray& nativePath, QByteArray& name)
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    name = slash < 0 ? nativePath : nativePath.mid(slash + 1);
    // For example, "/x/y/f" gives folder "/x/y" and name "f", "/f" gives "/" and "f", and a bare
    // "f" gives ".".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : nativePath.left(slash);
    if (scoped && scoped->name_ == withoutTrailingSeparator(folder))
        return scoped;
    // Outside a matching scope the caller holds the only reference, so the folder closes right
    // after its call, and the destructor keeps that call's errno.
    return AuditDir::open(QFile::decodeName(folder));
}

namespace auditat {

int open(const QByteArray& path, int flags, mode_t mode)
{
    QByteArray name;
    const auto dir = auditDirOfChild(path, name);
    return dir ? dir->openAt(name, flags, mode) : -1;
}

int lstat(const QByteArray& path, struct stat* st)
{
    QByteArray name;
    const auto dir = auditDirOfChild(path, name);
    return dir ? dir->statAt(name, *st) : -1;
}

int unlink(const QByteArray& path)
{
    QByteArray name;
    const auto dir = auditDirOfChild(path, name);
    return dir ? dir->unlinkAt(name) : -1;
}

namespace {

// A call on two children, each through its folder's descriptor.
template <typename Call>
int onBoth(const QByteArray& from, const QByteArray& to, Call call)
{
    QByteArray a, b;
    // Each path is resolved on its own, so the two children may stand in different folders; both
    // folders stay open until the call returns.
    const auto dirA = auditDirOfChild(from, a);
    if (!dirA)
        return -1;
    const auto dirB = auditDirOfChild(to, b);
    if (!dirB)
        return -1;
    return call(dirA->fd(), a.constData(), dirB->fd(), b.constData());
}

}  // namespace

int rename(const QByteArray& from, const QByteArray& to, unsigned flags)
{
    return onBoth(from, to, [flags](int fa, const char* a, int fb, const char* b) { return ::renameat2(fa, a, fb, b, flags); });
}

int link(const QByteArray& from, const QByteArray& to)
{
    return onBoth(from, to, [](int fa, const char* a, int fb, const char* b) { return ::linkat(fa, a, fb, b, 0); });
}

}  // namespace auditat

}  // namespace qmk
