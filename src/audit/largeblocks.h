#pragma once

// Blocks of a megabyte and more that the audit lists take and let go of at every read and reload: the
// entries of each kind's records and the arrays sorted beside them. The first write to a fresh block
// costs a page fault for every 4 KB of it, which for a reload after one small file is most of the work
// of merging its records into lists of millions. So a block let go of is kept, its pages in memory,
// for the next list of about its size, up to a bound of a few dozen megabytes; smaller blocks come
// from the heap as ever. Safe to use from any thread.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace qmk {

namespace largeblocks {
// The least size that is kept.
inline constexpr std::size_t kLeast = std::size_t(1) << 20;
// The most that is kept at once.
inline constexpr std::size_t kKeptAtMost = std::size_t(96) << 20;

// A block of at least `bytes`, aligned for any type; throws std::bad_alloc.
void* take(std::size_t bytes);
// Gives back a block that take() gave for `bytes`.
void give(void* block, std::size_t bytes) noexcept;
// Makes sure a block is kept for each of `requests` (sizes in bytes), as take() would find them, one
// block to a request: the ones not kept yet are allocated and written through, here, so that the
// requests made later find their pages in memory. For work that knows the sizes its next run asks for,
// off the thread that will wait for that run. Allocates nothing where memory runs out.
void prepare(std::vector<std::size_t> requests) noexcept;
// The bytes kept for reuse now (tests).
std::size_t keptBytes();
// Frees every block kept (tests, which start from none).
void freeKept() noexcept;
}  // namespace largeblocks

template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t));

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(largeblocks::take(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { largeblocks::give(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;

}  // namespace qmk
