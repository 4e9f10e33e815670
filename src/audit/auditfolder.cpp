#include "audit/auditfolder.h"

#include "store/libraries.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

QDateTime fromTimespec(const timespec& t)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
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

std::unique_ptr<QFile> openAuditChild(const QString& folder, const QByteArray& rawName, QString* error)
{
    const QByteArray native = auditChildNativePath(folder, rawName);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Could not open \"%1\": %2").arg(QFile::decodeName(native), why);
        return std::unique_ptr<QFile>();
    };
    if (fd < 0)
        return fail(qt_error_string(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int why = errno;
        ::close(fd);
        return fail(S_ISREG(st.st_mode) ? qt_error_string(why) : QStringLiteral("It is not a regular file."));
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
        struct stat st {};
        // Never followed: a symbolic link is no audit file, whatever it points at.
        if (::lstat(auditChildNativePath(folder, raw).constData(), &st) != 0)
            continue;  // vanished since the listing
        entry.symlink = S_ISLNK(st.st_mode);
        entry.regular = S_ISREG(st.st_mode);
        entry.size = entry.regular ? qint64(st.st_size) : 0;
#ifdef __APPLE__
        entry.modified = fromTimespec(st.st_mtimespec);
#else
        entry.modified = fromTimespec(st.st_mtim);
#endif
        entry.device = quint64(st.st_dev);
        entry.inode = quint64(st.st_ino);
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
