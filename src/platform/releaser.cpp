#include "platform/releaser.h"

#include <algorithm>
#include <chrono>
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
    // Frees what is queued and ends the thread, for good: what is handed over afterwards is freed at
    // once by the thread that lets go of it.
    void end()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // No other thread touches thread_ once stopping_ is set.
        if (thread_.joinable())
            thread_.join();
    }

    void hand(std::unique_ptr<releaser::Garbage> garbage)
    {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;  // freed here, as garbage goes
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
        ++draining_;  // no pause before giving the heap back
        wake_.notify_all();
        settled_.wait(lock, [&] {
            return (done_ >= target && ((!untrimmed_ && !trimming_) || holds_ > 0)) || ended_;
        });
        --draining_;
    }

    unsigned long long returns()
    {
        const std::lock_guard lock(mutex_);
        return returns_;
    }

    HeapReturnHold hold()
    {
        {
            const std::lock_guard lock(mutex_);
            ++holds_;
        }
        return HeapReturnHold(this, [](const void* self) {
            auto* releaser = static_cast<Releaser*>(const_cast<void*>(self));
            {
                const std::lock_guard lock(releaser->mutex_);
                --releaser->holds_;
                ++releaser->holdsEnded_;
            }
            releaser->wake_.notify_all();
        });
    }

private:
    // How long no hold must have been taken before the heap is given back: work that fills the window
    // often follows other such work at once (a reload, then the change lists' fill).
    static constexpr std::chrono::milliseconds kQuietBeforeReturn{300};

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || (untrimmed_ && holds_ == 0); });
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
                // nothing more waits to be freed and no work fills the window.
                untrimmed_ = true;
                done_ += freed;
                settled_.notify_all();
            }
            if (stopping_ && queue_.empty()) {
                ended_ = true;
                settled_.notify_all();
                return;
            }
            if (!untrimmed_ || holds_ > 0)
                continue;
            // A moment without any hold taken or ended, nothing new to free, and the heap goes back.
            const std::uint64_t holdsEnded = holdsEnded_;
            const bool interrupted = draining_ == 0 && wake_.wait_for(lock, kQuietBeforeReturn, [&] {
                return stopping_ || draining_ > 0 || !queue_.empty() || holds_ > 0 || holdsEnded_ != holdsEnded;
            });
            if (interrupted && (draining_ == 0 || stopping_ || !queue_.empty() || holds_ > 0))
                continue;
            untrimmed_ = false;
            trimming_ = true;
            lock.unlock();
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
            lock.lock();
            trimming_ = false;
            ++returns_;
            settled_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, settled_;
    std::deque<std::unique_ptr<releaser::Garbage>> queue_;
    std::uint64_t handed_ = 0, done_ = 0;
    int holds_ = 0;
    std::uint64_t holdsEnded_ = 0;
    bool untrimmed_ = false;  // freed since the heap was last given back
    bool trimming_ = false;
    int draining_ = 0;        // callers of drain(): no pause
    unsigned long long returns_ = 0;
    bool stopping_ = false;
    bool ended_ = false;  // the thread has freed all it was handed and returned
    std::thread thread_;
};

Releaser& releaserInstance()
{
    // Never destroyed: static objects let go of what they hold after the end of main(), some of them
    // after any object made here would be gone. Its thread is ended at exit, though, with everything
    // handed over until then freed, so that nothing is freed on it while the program is torn down.
    static Releaser* const instance = new Releaser;
    static struct Ender {
        ~Ender() { instance->end(); }
    } ender;
    return *instance;
}

}  // namespace

void releaser::hand(std::unique_ptr<Garbage> garbage)
{
    releaserInstance().hand(std::move(garbage));
}

HeapReturnHold holdHeapReturn()
{
    return releaserInstance().hold();
}

void drainReleaser()
{
    releaserInstance().drain();
}

unsigned long long heapReturns()
{
    return releaserInstance().returns();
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
    // A thread that takes over the heap of a thread that ended finds it full, and the blocks land in
    // extensions of it and in its free space, in no set order; freed, an extension that holds nothing
    // is dropped at once, and the thread then grows a new one a page at a time after all. So every
    // block is kept, shrunk in place to a few bytes, until the thread ends (or reserves again): no
    // extension is dropped, and the space behind each block is free to use.
    struct Pins {
        std::vector<void*> blocks;
        ~Pins()
        {
            for (void* block : blocks)
                std::free(block);
        }
    };
    thread_local Pins pins;
    for (void* block : std::exchange(pins.blocks, {}))
        std::free(block);
    // The last block is small: what its shrinking leaves joins the free space at the heap's end, which
    // stays below the size that has the heap trimmed (a trim has every core that runs one of the
    // process's threads flush its address cache).
    constexpr std::size_t kLastBlock = std::size_t(2) << 20;
    const std::size_t last = std::min(bytes, kLastBlock);
    for (std::size_t held = 0; held < bytes - last; held += kBlock)
        if (void* const block = std::malloc(std::min(kBlock, bytes - last - held)))
            pins.blocks.push_back(block);
    if (last > 0)
        if (void* const block = std::malloc(last))
            pins.blocks.push_back(block);
    // Shrunk only once all are placed: a block shrunk at once would leave its space to the next one.
    for (void*& block : pins.blocks)
        if (void* const shrunk = std::realloc(block, 64))
            block = shrunk;
}

}  // namespace qmk
