#pragma once

#include "audit/auditdir.h"

#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qmk {

// Work threads run a little below the user-interface thread: on a busy machine the scheduler then
// gives that thread its turn first when it wakes, and the window keeps its pace.
inline void lowerThreadPriority()
{
    const auto tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        (void)::setpriority(PRIO_PROCESS, tid, std::min(nice + 5, 19));
}

// Works out jobs 0 to count - 1 on worker threads, several at once, while one consumer takes the
// outcomes in order. Workers keep at most `ahead` outcomes waiting beyond the last one taken, so
// memory stays bounded however many jobs there are. The consumer passes its own stop points while it
// waits, so a stop is never held up by a worker; the destructor asks the workers to stop (a job sees
// it through its `stop` flag) and joins them. The jobs go through the audit folder the creating thread
// holds open (AuditDirScope), as that thread's own steps do.
template <typename Outcome>
class OrderedWorkers {
public:
    using Work = std::function<Outcome(size_t job, const std::atomic<bool>& stop)>;

    OrderedWorkers(size_t count, Work work, int threads = 0, size_t ahead = 0)
        : work_(std::move(work)), folder_(currentAuditDir()), outcomes_(count), done_(count, false)
    {
        // One core is left to the user-interface thread, which applies what the consumer posts.
        int n = threads > 0 ? threads : QThread::idealThreadCount() - 1;
        n = std::clamp(n, 1, std::max(1, static_cast<int>(count)));
        ahead_ = ahead > 0 ? ahead : static_cast<size_t>(4 * n);
        if (count == 0)
            return;
        workers_.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            workers_.emplace_back([this] { run(); });
    }

    ~OrderedWorkers()
    {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        room_.notify_all();
        for (std::thread& t : workers_)
            t.join();
    }

    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    // The outcome of job i (taken once, in order), calling whileWaiting now and then until it is ready.
    Outcome take(size_t i, const std::function<void()>& whileWaiting)
    {
        std::unique_lock lock(mutex_);
        while (!done_[i]) {
            ready_.wait_for(lock, std::chrono::milliseconds(10));
            if (whileWaiting) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
        }
        Outcome out = std::move(outcomes_[i]);
        taken_ = i + 1;
        lock.unlock();
        room_.notify_one();  // one more job may start: one worker is enough
        return out;
    }

private:
    void run()
    {
        lowerThreadPriority();
        const AuditDirScope inFolder(folder_);
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(mutex_);
                i = next_++;
                if (i >= outcomes_.size())
                    return;
                room_.wait(lock, [&] { return stop_.load() || i < taken_ + ahead_; });
                if (stop_.load())
                    return;
            }
            Outcome out = work_(i, stop_);
            {
                std::lock_guard lock(mutex_);
                outcomes_[i] = std::move(out);
                done_[i] = true;
            }
            ready_.notify_all();
        }
    }

    const Work work_;
    const std::shared_ptr<const AuditDir> folder_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> done_;
    size_t ahead_ = 1;
    size_t next_ = 0;   // the next job a worker takes up
    size_t taken_ = 0;  // jobs the consumer has taken
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::vector<std::thread> workers_;
};

}  // namespace qmk
