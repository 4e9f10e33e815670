#include "audit/consolidationlock.h"

#include "platform/error.h"
#include "platform/systemerror.h"

#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk {

ConsolidationLock::ConsolidationLock(const QString& folder) : path_(folder + QLatin1Char('/') + kConsolidationLockName) {}

ConsolidationLock::~ConsolidationLock()
{
    if (held_)
        ::unlink(QFile::encodeName(path_).constData());
}

bool ConsolidationLock::take()
{
    if (create())
        return true;
    if (!stale())
        return false;
    // Several consoles may find the lock of a dead one at once: one at a time takes it over, under a
    // second lock, and only after looking again, so that none removes a lock another has just made.
    const QByteArray takeover = QFile::encodeName(path_ + QStringLiteral(".takeover"));
    int fd = ::open(takeover.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        struct stat st {};
        // One left by a console that died in these few steps is dropped after a minute.
        if (errno == EEXIST && ::lstat(takeover.constData(), &st) == 0 && std::time(nullptr) - st.st_mtime > 60)
            ::unlink(takeover.constData());
        return false;
    }
    ::close(fd);
    bool took = false;
    try {
        if (stale())
            ::unlink(QFile::encodeName(path_).constData());
        took = create();
    } catch (...) {
        ::unlink(takeover.constData());
        throw;
    }
    ::unlink(takeover.constData());
    return took;
}

bool ConsolidationLock::create()
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno != EEXIST)
            throw FileError(QStringLiteral("Could not create \"%1\": %2").arg(path_, systemErrorText(errno)));
        return false;
    }
    const QByteArray owner = QSysInfo::machineHostName().toUtf8() + '\n' +
                             QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // The lock is its name; the owner text tells who holds it.
    [[maybe_unused]] const ssize_t written = ::write(fd, owner.constData(), static_cast<size_t>(owner.size()));
    ::close(fd);
    held_ = true;
    return true;
}

QString ConsolidationLock::holder() const
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(4096).split('\n');
    return lines.size() < 2 ? QString() : QStringLiteral("%1 %2").arg(QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]));
}

bool ConsolidationLock::stale() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return errno == ENOENT;  // gone: free to take
    if (std::time(nullptr) - st.st_mtime > kConsolidationLockStaleSeconds)
        return true;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.read(4096).split('\n');
    if (lines.size() < 2 || QString::fromUtf8(lines[0]) != QSysInfo::machineHostName())
        return false;
    bool ok = false;
    const qint64 pid = lines[1].toLongLong(&ok);
    return ok && pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace qmk
