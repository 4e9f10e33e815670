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

// What /proc/<pid>/stat tells of a process: its state (field 3) and start time (field 22), counted after
// the command name, which may itself hold blanks and parentheses and so ends at the last ')'.
struct ProcStat {
    char state = 0;  // 0: not told
    qint64 started = 0;
};
ProcStat procStatOf(const QByteArray& pid)
{
    ProcStat out;
    QFile file(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray stat = file.read(4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return out;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // After the name: state is field 3, the first here, so start time (22) is the 20th.
    if (!fields.isEmpty() && fields[0].size() == 1)
        out.state = fields[0][0];
    if (fields.size() < 20)
        return out;
    bool ok = false;
    const qint64 started = fields[19].toLongLong(&ok);
    out.started = ok ? started : 0;
    return out;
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
        self_.started = procStatOf("self").started;
        self_.hostName = QSysInfo::machineHostName();
    }

    ProcessIdentity self() const override { return self_; }

    ProcessLook lookAt(qint64 pid) const override
    {
        ProcessLook look;
        if (pid <= 0 || static_cast<pid_t>(pid) != pid)
            return look;
        // A process of another user answers EPERM: it runs all the same. One killed that its parent has
        // not waited for yet answers too, but runs nothing any more: a dead console's lock is stale.
        look.running = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
        if (look.running) {
            const ProcStat stat = procStatOf(QByteArray::number(pid));
            look.running = stat.state != 'Z' && stat.state != 'X';
            look.started = stat.started;
        }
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
