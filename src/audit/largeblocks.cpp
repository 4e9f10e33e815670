#include "audit/largeblocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace qmk::largeblocks {

namespace {

// A large block starts with a header that holds its true size: a kept block is handed out for
// requests down to a third of its size.
struct alignas(std::max_align_t) Header {
    std::size_t size;  // usable bytes after the header
};

// A kept block of `size` serves a request of `bytes` when it fits and is not more than three times the
// size: what it holds beyond the request stays unused until the list goes. Three, so that the arrays a
// first read sorts its records in serve the lists of the same records afterwards.
bool serves(std::size_t size, std::size_t bytes)
{
    return size >= bytes && size / 3 <= bytes;
}

// The size of a new block for a request of `bytes`: room to grow by a sixteenth, in 64 KB steps, so
// that the next run's list of the same kind, a few records longer, fits the block this one gives
// back. 0 where no block can be that large.
std::size_t freshSize(std::size_t bytes)
{
    constexpr std::size_t kStep = std::size_t(64) << 10;
    const std::size_t slack = bytes / 16;
    if (bytes > std::numeric_limits<std::size_t>::max() - slack - kStep - sizeof(Header))
        return 0;
    return (bytes + slack + kStep - 1) / kStep * kStep;
}

// A new block of `size` (freshSize()); null where memory runs out.
Header* freshBlock(std::size_t size) noexcept
{
    auto* block = size == 0 ? nullptr : static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (block)
        block->size = size;
    return block;
}

class Cache {
public:
    Header* reuse(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        const std::size_t best = smallestServing(bytes, {});
        if (best == kept_.size())
            return nullptr;
        Header* block = kept_[best];
        bytes_ -= block->size;
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
        return block;
    }

    // Of `requests`, largest first, those that no kept block would serve, each block counted once.
    std::vector<std::size_t> unserved(std::vector<std::size_t> requests)
    {
        std::sort(requests.begin(), requests.end(), std::greater<>());
        std::vector<std::size_t> missing;
        const std::lock_guard lock(mutex_);
        std::vector<bool> spoken(kept_.size(), false);
        for (const std::size_t bytes : requests) {
            if (bytes < kLeast)
                continue;
            const std::size_t best = smallestServing(bytes, spoken);
            if (best == kept_.size())
                missing.push_back(bytes);
            else
                spoken[best] = true;
        }
        return missing;
    }

    // False where the block is not kept and must be freed.
    bool keep(Header* block) noexcept
    {
        const std::lock_guard lock(mutex_);
        if (block->size > kKeptAtMost)
            return false;
        // The oldest go first: the newest are the sizes the next run asks for.
        while (bytes_ + block->size > kKeptAtMost && !kept_.empty()) {
            bytes_ -= kept_.front()->size;
            std::free(kept_.front());
            kept_.erase(kept_.begin());
        }
        try {
            kept_.push_back(block);
        } catch (...) {
            return false;
        }
        bytes_ += block->size;
        return true;
    }

    void freeAll() noexcept
    {
        const std::lock_guard lock(mutex_);
        for (Header* block : kept_)
            std::free(block);
        kept_.clear();
        bytes_ = 0;
    }

    std::size_t bytes()
    {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    // The place of the smallest kept block that serves `bytes`, passing over those marked in `spoken`
    // (as many as are marked); kept_.size() for none. The lock is held.
    std::size_t smallestServing(std::size_t bytes, const std::vector<bool>& spoken) const
    {
        std::size_t best = kept_.size();
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            const std::size_t size = kept_[i]->size;
            const bool free = i >= spoken.size() || !spoken[i];
            if (free && serves(size, bytes) && (best == kept_.size() || size < kept_[best]->size))
                best = i;
        }
        return best;
    }

    std::mutex mutex_;
    std::vector<Header*> kept_;  // oldest first
    std::size_t bytes_ = 0;
};

// Never destroyed: lists that static objects hold may be let go of after the end of main().
Cache& cache()
{
    static Cache* const c = new Cache;
    return *c;
}

}  // namespace

void* take(std::size_t bytes)
{
    if (bytes < kLeast) {
        if (void* p = std::malloc(bytes == 0 ? 1 : bytes))
            return p;
        throw std::bad_alloc();
    }
    Header* block = cache().reuse(bytes);
    if (!block)
        block = freshBlock(freshSize(bytes));
    if (!block)
        throw std::bad_alloc();
    return block + 1;
}

void give(void* p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kLeast) {
        std::free(p);
        return;
    }
    Header* block = static_cast<Header*>(p) - 1;
    if (!cache().keep(block))
        std::free(block);
}

void prepare(std::vector<std::size_t> requests) noexcept
{
    std::vector<std::size_t> missing;
    try {
        missing = cache().unserved(std::move(requests));
    } catch (const std::bad_alloc&) {
        return;
    }
    // No more than the bound: a block made beyond it would only push out one made before.
    std::size_t made = 0;
    for (const std::size_t bytes : missing) {
        const std::size_t size = freshSize(bytes);
        if (size == 0 || size > kKeptAtMost - made)
            continue;
        Header* block = freshBlock(size);
        if (!block)
            return;
        made += size;
        std::memset(static_cast<void*>(block + 1), 0, block->size);
        if (!cache().keep(block))
            std::free(block);
    }
}

std::size_t keptBytes()
{
    return cache().bytes();
}

void freeKept() noexcept
{
    cache().freeAll();
}

}  // namespace qmk::largeblocks
