#include "audit/auditfolder.h"

#include "platform/systemerror.h"
#include "store/libraries.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <cerrno>

namespace qmk {

namespace {

QByteArray nativeFolder(const QString& folder)
{
    return QFile::encodeName(folder);
}

// Every child's raw name, hidden ones included; nothing when the folder cannot be opened.
std::vector<QByteArray> childNames(const QString& folder, bool& exists)
{
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(nativeFolder(folder).constData());
    exists = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

// One look at a file: the path's own status when dirfd is AT_FDCWD and a path is given, the
// descriptor's when the path is empty. Never follows a symbolic link. The birth time is asked for
// where the system can tell it: inodes are handed out again at once after a deletion, so (device,
// inode) alone does not name one file over time.
struct Status {
    bool regular = false;
    bool symlink = false;
    AuditFileStatus file;
};

qint64 nanoseconds(qint64 seconds, qint64 nanos)
{
    return seconds * 1'000'000'000 + nanos;
}

bool lookAt(int fd, const char* path, Status& out)
{
#ifdef STATX_BTIME
    struct statx stx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH);
    if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return false;
    out.regular = S_ISREG(stx.stx_mode);
    out.symlink = S_ISLNK(stx.stx_mode);
    // As stat's st_dev gives it, so that identities from either agree.
    out.file.device = quint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    out.file.inode = stx.stx_ino;
    out.file.size = qint64(stx.stx_size);
    out.file.modifiedNs = nanoseconds(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    out.file.changedNs = nanoseconds(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    out.file.bornNs = (stx.stx_mask & STATX_BTIME) ? nanoseconds(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
    return true;
#else
    struct stat st {};
    if ((*path ? ::fstatat(fd, path, &st, AT_SYMLINK_NOFOLLOW) : ::fstat(fd, &st)) != 0)
        return false;
    out.regular = S_ISREG(st.st_mode);
    out.symlink = S_ISLNK(st.st_mode);
    out.file.device = quint64(st.st_dev);
    out.file.inode = quint64(st.st_ino);
    out.file.size = qint64(st.st_size);
#ifdef __APPLE__
    out.file.modifiedNs = nanoseconds(st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec);
    out.file.changedNs = nanoseconds(st.st_ctimespec.tv_sec, st.st_ctimespec.tv_nsec);
    out.file.bornNs = nanoseconds(st.st_birthtimespec.tv_sec, st.st_birthtimespec.tv_nsec);
#else
    out.file.modifiedNs = nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    out.file.changedNs = nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
#endif
    return true;
#endif
}

}  // namespace

QString auditFolderIn(const QString& dataFolder)
{
    return QDir(dataFolder).filePath(kAuditFolderName);
}

QString auditFolder()
{
    return auditFolderIn(Libraries::dataFolder());
}

AuditFileClass classifyAuditName(QStringView name)
{
    if (name.contains(u".adbz", Qt::CaseInsensitive))
        return AuditFileClass::Consolidated;
    if (name.contains(u".adb", Qt::CaseInsensitive))
        return AuditFileClass::Audit;
    return AuditFileClass::Other;
}

QByteArray auditChildNativePath(const QString& folder, const QByteArray& rawName)
{
    QByteArray path = nativeFolder(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + rawName;
}

bool auditChildExists(const QString& folder, const QByteArray& rawName)
{
    struct stat st {};
    return ::lstat(auditChildNativePath(folder, rawName).constData(), &st) == 0;
}

bool auditFileStatus(const QFile& file, AuditFileStatus& out, QString* error)
{
    Status st;
    if (file.handle() < 0 || !lookAt(file.handle(), "", st)) {
        if (error)
            *error = systemErrorText(errno);
        return false;
    }
    out = st.file;
    return true;
}

std::unique_ptr<QFile> openAuditChild(const QString& folder, const QByteArray& rawName, QString* error)
{
    const QByteArray native = auditChildNativePath(folder, rawName);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::unique_ptr<QFile>();
    };
    if (fd < 0)
        return fail(systemErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = errno;
        ::close(fd);
        return fail(S_ISREG(st.st_mode)   ? systemErrorText(why)
                    : S_ISDIR(st.st_mode) ? systemErrorText(EISDIR)
                                          : QStringLiteral("Not a regular file"));
    }
    // Reading a regular file never blocks; the flag only kept a FIFO named like an audit file from
    // holding the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file->errorString());
    }
    return file;
}

AuditFolderListing listAuditFolder(const QString& folder)
{
    AuditFolderListing listing;
    std::vector<QByteArray> names = childNames(folder, listing.exists);
    listing.children = static_cast<int>(names.size());
    // Byte order of the raw names: code-point order where they are UTF-8, a total order where not.
    std::sort(names.begin(), names.end());
    listing.entries.reserve(names.size());
    std::map<std::pair<quint64, quint64>, int> firstOf;  // identity: the entry that listed it first
    for (QByteArray& raw : names) {
        AuditFolderEntry entry;
        entry.name = QString::fromUtf8(raw);
        entry.path = QDir(folder).filePath(entry.name);
        Status st;
        // Never followed: a symbolic link is no audit file, whatever it points at.
        if (!lookAt(AT_FDCWD, auditChildNativePath(folder, raw).constData(), st))
            continue;  // vanished since the listing
        entry.symlink = st.symlink;
        entry.regular = st.regular;
        entry.size = entry.regular ? st.file.size : 0;
        entry.modified = QDateTime::fromMSecsSinceEpoch(st.file.modifiedNs / 1'000'000, Qt::UTC);
        entry.modifiedNs = st.file.modifiedNs;
        entry.changedNs = st.file.changedNs;
        entry.bornNs = st.file.bornNs;
        entry.device = st.file.device;
        entry.inode = st.file.inode;
        entry.fileClass = entry.regular ? classifyAuditName(entry.name) : AuditFileClass::Other;
        if (entry.isAuditFile()) {
            const auto [it, first] = firstOf.emplace(std::pair{entry.device, entry.inode},
                                                     static_cast<int>(listing.entries.size()));
            if (!first)
                entry.sameFileAs = it->second;
        }
        entry.rawName = std::move(raw);
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

int auditFolderChildCount(const QString& folder)
{
    bool exists = false;
    const std::vector<QByteArray> names = childNames(folder, exists);
    return exists ? static_cast<int>(names.size()) : -1;
}

}  // namespace qmk
