#include "audit/auditfolder.h"

#include "store/libraries.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace qmk {

namespace {

// Every child's name, hidden ones included; nothing when the folder cannot be opened.
std::vector<QString> childNames(const QString& folder, bool& exists)
{
    std::vector<QString> names;
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    exists = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        names.push_back(QFile::decodeName(n));
    }
    ::closedir(dir);
    return names;
}

// Code-point order: UTF-16 order differs from it where a surrogate pair meets a character above them.
bool codePointLess(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        const bool xs = QChar::isSurrogate(x);
        const bool ys = QChar::isSurrogate(y);
        if (xs != ys)
            return xs ? false : true;  // a surrogate stands for a code point above every BMP one
        return x < y;
    }
    return a.size() < b.size();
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

AuditFolderListing listAuditFolder(const QString& folder)
{
    AuditFolderListing listing;
    std::vector<QString> names = childNames(folder, listing.exists);
    std::sort(names.begin(), names.end(), codePointLess);
    const QDir dir(folder);
    listing.entries.reserve(names.size());
    for (QString& name : names) {
        AuditFolderEntry entry;
        entry.path = dir.filePath(name);
        struct stat st {};
        // stat follows a link: a link to a regular file is that file, a dangling one is nothing.
        const bool found = ::stat(QFile::encodeName(entry.path).constData(), &st) == 0;
        if (!found) {
            struct stat lst {};
            if (::lstat(QFile::encodeName(entry.path).constData(), &lst) != 0)
                continue;  // vanished since the listing
        } else {
            entry.regular = S_ISREG(st.st_mode);
            entry.size = entry.regular ? qint64(st.st_size) : 0;
#ifdef __APPLE__
            entry.modified = fromTimespec(st.st_mtimespec);
#else
            entry.modified = fromTimespec(st.st_mtim);
#endif
            entry.device = quint64(st.st_dev);
            entry.inode = quint64(st.st_ino);
        }
        entry.fileClass = entry.regular ? classifyAuditName(name) : AuditFileClass::Other;
        entry.name = std::move(name);
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

int auditFolderChildCount(const QString& folder)
{
    bool exists = false;
    const std::vector<QString> names = childNames(folder, exists);
    return exists ? static_cast<int>(names.size()) : -1;
}

}  // namespace qmk
