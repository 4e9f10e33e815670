#include "platform/releaser.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qmk {

namespace {

class Releaser {
public:
    ~Releaser()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void hand(std::unique_ptr<releaser::Garbage> garbage)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
            queue_.push_back(std::move(garbage));
            ++handed_;
        }
        wake_.notify_all();
    }

    void drain()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = handed_;
        settled_.wait(lock, [&] { return done_ >= target || !thread_.joinable(); });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            std::uint64_t freed = 0;
            while (!queue_.empty()) {
                std::unique_ptr<releaser::Garbage> next = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                next.reset();
                ++freed;
                lock.lock();
            }
            if (freed > 0) {
                // Freeing leaves pages the allocator keeps for itself; they go back to the system once
                // nothing more waits to be freed.
                lock.unlock();
#if defined(__GLIBC__)
                malloc_trim(0);
#endif
                lock.lock();
                done_ += freed;
                settled_.notify_all();
            }
            if (stopping_ && queue_.empty())
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, settled_;
    std::deque<std::unique_ptr<releaser::Garbage>> queue_;
    std::uint64_t handed_ = 0, done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser& releaserInstance()
{
    static Releaser instance;
    return instance;
}

}  // namespace

void releaser::hand(std::unique_ptr<Garbage> garbage)
{
    releaserInstance().hand(std::move(garbage));
}

void drainReleaser()
{
    releaserInstance().drain();
}

}  // namespace qmk
