#pragma once

// What another account of a shared folder could put at a name the console reads, and a guard that
// keeps a test from hanging when the console waits on a named pipe.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmk::test {

// Something that is not a file, put at `at`; `privateFile` is a file of this account outside the
// folder, `madeAt` a name outside it that must stay free.
struct Planted {
    const char* what;
    std::function<void(const QString& at, const QString& privateFile, const QString& madeAt)> plant;
    // How a message names it.
    std::function<QString(const QString& privateFile, const QString& madeAt)> told;
};

inline const Planted kPlantedKinds[] = {
    {"a link to a private file",
     [](const QString& at, const QString& privateFile, const QString&) { QFile::link(privateFile, at); },
     [](const QString& privateFile, const QString&) { return QStringLiteral("a symbolic link to \"%1\"").arg(privateFile); }},
    {"a dangling link", [](const QString& at, const QString&, const QString& madeAt) { QFile::link(madeAt, at); },
     [](const QString&, const QString& madeAt) { return QStringLiteral("a symbolic link to \"%1\"").arg(madeAt); }},
    {"a named pipe",
     [](const QString& at, const QString&, const QString&) { ::mkfifo(QFile::encodeName(at).constData(), 0666); },
     [](const QString&, const QString&) { return QStringLiteral("a named pipe"); }},
    {"a folder", [](const QString& at, const QString&, const QString&) { QDir().mkpath(at); },
     [](const QString&, const QString&) { return QStringLiteral("a folder"); }},
};

// While it lives, looks about once a second whether anyone holds the named pipe at `path` open for
// reading, which only a reader waiting on it would. One that does is let go of (a writer comes and
// goes, so that its open or read returns) and counted: the test fails where it would have hung.
class PipeWatch {
public:
    explicit PipeWatch(const QString& path) : path_(QFile::encodeName(path))
    {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                cv_.wait_for(lock, std::chrono::seconds(1));
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    continue;  // no reader, or no pipe there any more
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                    ++readersSeen_;
                ::close(fd);
            }
        });
    }
    ~PipeWatch()
    {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    int readersSeen()
    {
        const std::lock_guard lock(mutex_);
        return readersSeen_;
    }

private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    int readersSeen_ = 0;
    std::thread thread_;
};

}  // namespace qmk::test
