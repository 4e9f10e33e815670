#include "platform/hostidentity.h"

#include <QFile>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/types.h>
#include <unistd.h>

namespace qmk {
namespace {

QByteArray firstLineOf(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine(256).trimmed();
}

// The start time in /proc/<pid>/stat: field 22, counted after the command name, which may itself hold
// blanks and parentheses and so ends at the last ')'.
qint64 startTimeOf(const QByteArray& pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // After the name: state is field 3, so start time (22) is the 20th field here.
    if (fields.size() < 20)
        return 0;
    bool ok = false;
    const qint64 started = fields[19].toLongLong(&ok);
    return ok ? started : 0;
}

class SystemHostIdentity final : public HostIdentity {
public:
    SystemHostIdentity()
    {
        self_.machine = firstLineOf("/etc/machine-id");
        if (self_.machine.isEmpty())
            self_.machine = firstLineOf("/var/lib/dbus/machine-id");
        self_.boot = firstLineOf("/proc/sys/kernel/random/boot_id");
        char ns[64] = {};
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        if (!self_.boot.isEmpty() && n > 0)
            self_.boot += ' ' + QByteArray(ns, static_cast<qsizetype>(n));
        self_.pid = static_cast<qint64>(::getpid());
        self_.started = startTimeOf("self");
        self_.hostName = QSysInfo::machineHostName();
    }

    ProcessIdentity self() const override { return self_; }

    ProcessLook lookAt(qint64 pid) const override
    {
        ProcessLook look;
        if (pid <= 0 || static_cast<pid_t>(pid) != pid)
            return look;
        // A process of another user answers EPERM: it runs all the same.
        look.running = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
        if (look.running)
            look.started = startTimeOf(QByteArray::number(pid));
        return look;
    }

    qint64 bootStarted() const override
    {
        timespec boot {};
        if (::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
            return 0;
        return static_cast<qint64>(std::time(nullptr)) - static_cast<qint64>(boot.tv_sec);
    }

private:
    ProcessIdentity self_;
};

}  // namespace

const HostIdentity& hostIdentity()
{
    static const SystemHostIdentity identity;
    return identity;
}

}  // namespace qmk
