// The blocks the audit lists are held in: a large block given back is kept, its memory still written,
// for the next list of about its size, and never more than the bound is kept.

#include "audit/largeblocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace qmk;
using largeblocks::kKeptAtMost;
using largeblocks::kLeast;

TEST(LargeBlocks, AGivenBackBlockServesTheNextRequestOfAboutItsSize)
{
    const std::size_t bytes = 5 * kLeast + 123;
    void* first = largeblocks::take(bytes);
    std::memset(first, 0x5a, bytes);
    const std::size_t keptBefore = largeblocks::keptBytes();
    largeblocks::give(first, bytes);
    EXPECT_GT(largeblocks::keptBytes(), keptBefore);

    // A few records more, as the next reload's list: the same block, its bytes as they were left.
    void* again = largeblocks::take(bytes + 1000);
    EXPECT_EQ(again, first);
    EXPECT_EQ(static_cast<unsigned char*>(again)[bytes - 1], 0x5a);
    EXPECT_EQ(largeblocks::keptBytes(), keptBefore);

    // Far smaller requests, and larger ones, are not served from it.
    largeblocks::give(again, bytes + 1000);
    void* small = largeblocks::take(kLeast + 1);
    void* large = largeblocks::take(2 * bytes);
    EXPECT_NE(small, first);
    EXPECT_NE(large, first);
    std::memset(large, 0, 2 * bytes);
    largeblocks::give(small, kLeast + 1);
    largeblocks::give(large, 2 * bytes);

    // Small blocks are never kept.
    const std::size_t kept = largeblocks::keptBytes();
    void* tiny = largeblocks::take(kLeast - 1);
    largeblocks::give(tiny, kLeast - 1);
    EXPECT_EQ(largeblocks::keptBytes(), kept);
}

TEST(LargeBlocks, NoMoreThanTheBoundIsKeptWhateverTheThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 20; ++round) {
                const std::size_t bytes = kLeast * std::size_t(1 + (t + round) % 9);
                LargeVector<char> list(bytes, static_cast<char>(round));
                EXPECT_EQ(list[bytes - 1], static_cast<char>(round));
                EXPECT_LE(largeblocks::keptBytes(), kKeptAtMost);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(largeblocks::keptBytes(), kKeptAtMost);

    // One larger than the bound is freed, not kept.
    const std::size_t huge = kKeptAtMost + kLeast;
    void* block = largeblocks::take(huge);
    largeblocks::give(block, huge);
    EXPECT_LE(largeblocks::keptBytes(), kKeptAtMost);
}
