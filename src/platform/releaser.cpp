#include "platform/releaser.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

void prepareHeapForBulkWork()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // By default each thread's heap grows and shrinks by a few pages at a time: a run that keeps
        // hundreds of megabytes while freeing its scratch space in between changed the mapping tens of
        // thousands of times, every change waiting on the others' page faults, and shrinking gave back
        // pages that the next block faulted in again. Grown a megabyte at a time and trimmed only past
        // a few megabytes, the heap changes a few hundred times; what stays spare is bounded by that
        // per thread, and the releaser's trim still gives everything back. Blocks up to 32 MB come
        // from the heap, as glibc's own threshold comes to once a large block was freed.
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TOP_PAD, 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    });
#endif
}

void reserveThreadHeap(std::size_t bytes)
{
    // The heap keeps the furthest extent it was ever opened to: blocks allocated and freed untouched
    // open it once. Each below the size that would be mapped on its own.
    constexpr std::size_t kBlock = std::size_t(16) << 20;
    std::vector<void*> blocks;
    for (std::size_t held = 0; held < bytes; held += kBlock)
        blocks.push_back(std::malloc(std::min(kBlock, bytes - held)));
    for (void* block : blocks)
        std::free(block);
}

}  // namespace qmk
