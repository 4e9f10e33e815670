#pragma once

// Child processes for tests that need a second console: this very test program, started again on one
// of its tests.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qmk {

// Starts this program again on the tests that `filter` names, with these variables added to the
// environment. A plain fork and exec, which the sanitizers follow (a spawn that shares the parent's
// memory until the exec confuses ThreadSanitizer's view of the parent); everything the child needs
// is made before the fork.
inline pid_t startTestChild(const QByteArray& filter, const std::vector<QByteArray>& variables)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray argument = "--gtest_filter=" + filter;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    for (const QByteArray& v : variables)
        env.push_back(const_cast<char*>(v.constData()));
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(argument.constData()), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv, env.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for a child to end, or with WUNTRACED also to stop; its wait status.
inline int waitTestChild(pid_t pid, int options = 0)
{
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, options) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace qmk
