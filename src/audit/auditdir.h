#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace qmk {

// The audit folder held open from the moment it was found at its name. Anyone who can write the data
// folder may swap what stands at the audit folder's name for a link to another folder, back and forth,
// while a run or a read goes on: every step through the folder's path would then land in whichever
// folder the name held at that instant. Every step on the folder's children goes through this
// descriptor instead, so a run's lock, journal, mark, claims and published file, and what the reader
// reads, all stay in the one folder that was opened; the name is only looked at again to tell whether
// it still holds that folder.
class AuditDir {
public:
    // The folder at its name now, opened as openAuditFolder opens it (never through a link there, never
    // waiting on a pipe): null, with errno set and *refusal as openAuditFolder gives it, when no folder
    // stands there.
    static std::shared_ptr<const AuditDir> open(const QString& folder, QString* refusal = nullptr);
    ~AuditDir();
    AuditDir(const AuditDir&) = delete;
    AuditDir& operator=(const AuditDir&) = delete;

    // The folder's path, for messages only: it is never walked again.
    const QString& path() const { return path_; }
    int fd() const { return fd_; }

    // Whether the folder's name still holds this very folder; a link there is not followed.
    bool stillAtName() const;

    // The system's calls on a child by its raw name, relative to the folder: as the system gives them
    // (-1 with errno). Nothing is followed: an open adds O_NOFOLLOW and O_CLOEXEC, a look does not
    // follow a link.
    int openAt(const QByteArray& name, int flags, mode_t mode = 0) const;
    int statAt(const QByteArray& name, struct stat& st) const;
    int unlinkAt(const QByteArray& name) const;
    int renameAt(const QByteArray& from, const QByteArray& to, unsigned flags = 0) const;
    int linkAt(const QByteArray& from, const QByteArray& to) const;
    // The folder's names, through a descriptor of its own (closedir it); null with errno.
    DIR* openListing() const;
    // So that a rename or a new name in it survives a crash. Best effort.
    void sync() const;

private:
    AuditDir(QString path, int fd, quint64 device, quint64 inode);

    QString path_;
    QByteArray name_;  // the path's bytes, without a trailing separator
    int fd_ = -1;
    quint64 device_ = 0;
    quint64 inode_ = 0;

    friend std::shared_ptr<const AuditDir> auditDir(const QString& folder, QString* refusal);
    friend class AuditDirScope;
    friend std::shared_ptr<const AuditDir> auditDirOfChild(const QByteArray& nativePath, QByteArray& name);
};

// A folder's name without a trailing separator, which would make the system follow a link there.
QByteArray withoutTrailingSeparator(QByteArray name);

// While a scope stands on a thread, every step that thread takes on the folder of the scope's path
// goes through the scope's descriptor: a run holds the folder its lock was taken in, a reload the folder
// it listed. Work handed to another thread takes the scope along (currentAuditDir).
class AuditDirScope {
public:
    explicit AuditDirScope(std::shared_ptr<const AuditDir> dir);
    ~AuditDirScope();
    AuditDirScope(const AuditDirScope&) = delete;
    AuditDirScope& operator=(const AuditDirScope&) = delete;

private:
    std::shared_ptr<const AuditDir> previous_;
};

// The folder this thread's scope holds; null outside any scope.
std::shared_ptr<const AuditDir> currentAuditDir();

// The folder as this thread's scope holds it when the scope is for that path, else opened at its name
// now; null, with errno set and *refusal as AuditDir::open gives it, when no folder stands there.
std::shared_ptr<const AuditDir> auditDir(const QString& folder, QString* refusal = nullptr);

// The same for a child's native path (the folder's path, '/', the child's raw name): the folder, and in
// `name` the child's raw name.
std::shared_ptr<const AuditDir> auditDirOfChild(const QByteArray& nativePath, QByteArray& name);

// The system's calls on a child by its native path, taken relative to the folder's descriptor as
// auditDirOfChild gives it: the folder's path is never walked for them. As the system gives them.
namespace auditat {
int open(const QByteArray& path, int flags, mode_t mode = 0);
int lstat(const QByteArray& path, struct stat* st);
int unlink(const QByteArray& path);
int rename(const QByteArray& from, const QByteArray& to, unsigned flags = 0);
int link(const QByteArray& from, const QByteArray& to);
}  // namespace auditat

}  // namespace qmk
