// The system's account of processes, by which a console judges whether the holder of a lock still runs.

#include "platform/hostidentity.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace qmk {
namespace {

// A process killed (or ended) that its parent has not waited for yet still answers by its number, but
// runs nothing: a console that died so holds no lock, whatever its parent does.
TEST(HostIdentity, AProcessThatEndedIsNotRunningBeforeItsParentWaitsForIt)
{
    const HostIdentity& host = hostIdentity();
    EXPECT_TRUE(host.lookAt(qint64(::getpid())).running);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Until the child has ended (a zombie, not yet waited for).
    for (int wait = 0; wait < 500; ++wait) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
            break;
        QThread::msleep(2);
    }
    EXPECT_FALSE(host.lookAt(qint64(child)).running);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(host.lookAt(qint64(child)).running);
}

}  // namespace
}  // namespace qmk
