#pragma once

#include <QByteArray>
#include <QString>

namespace qmk {

// Who a process is, told apart from every other process that ever ran on any machine: the host name
// alone is not enough (machines cloned from one image share it, and process numbers come round again).
struct ProcessIdentity {
    QByteArray machine;  // the machine's own identity; empty where the system keeps none
    // The machine's present boot and the process numbering seen from it (containers on one kernel each
    // number their own processes); empty where unknown.
    QByteArray boot;
    qint64 pid = 0;
    qint64 started = 0;  // when the process started, in clock ticks after the boot; 0 where unknown
    QString hostName;    // for people

    bool operator==(const ProcessIdentity&) const = default;
};

// What the machine tells of one of its processes.
struct ProcessLook {
    bool running = false;
    qint64 started = 0;  // 0 where it cannot be read (a process of another user may hide it)
};

class HostIdentity {
public:
    virtual ~HostIdentity() = default;
    // This process.
    virtual ProcessIdentity self() const = 0;
    // A process of this machine's present boot.
    virtual ProcessLook lookAt(qint64 pid) const = 0;
    // When the present boot began, in seconds since 1970.
    virtual qint64 bootStarted() const = 0;
};

// The machine the console runs on, read from the system once.
const HostIdentity& hostIdentity();

}  // namespace qmk
