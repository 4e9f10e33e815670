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

namespace {
// Each case starts with nothing kept: what other tests of the program left could serve its requests.
class LargeBlocks : public ::testing::Test {
protected:
    void SetUp() override { largeblocks::freeKept(); }
};
}  // namespace

TEST_F(LargeBlocks, AGivenBackBlockServesTheNextRequestOfAboutItsSize)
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

TEST_F(LargeBlocks, NoMoreThanTheBoundIsKeptWhateverTheThreads)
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

TEST_F(LargeBlocks, PreparedBlocksServeTheRequestsTheyWereMadeFor)
{
    const std::size_t a = 12 * kLeast, b = 13 * kLeast;
    largeblocks::prepare({a});
    const std::size_t one = largeblocks::keptBytes();
    EXPECT_GE(one, a);
    // The block made for one request serves one of these; the other two are made.
    largeblocks::prepare({a, b, a, kLeast - 1});
    const std::size_t kept = largeblocks::keptBytes();
    EXPECT_GE(kept, one + a + b);
    EXPECT_LT(kept, one + 2 * a + b);

    // Asked for again, nothing more is made: the blocks kept serve, one to a request.
    largeblocks::prepare({b, a, a});
    EXPECT_EQ(largeblocks::keptBytes(), kept);

    // Each request takes a block of its own, from those kept.
    void* first = largeblocks::take(a);
    void* second = largeblocks::take(b);
    void* third = largeblocks::take(a);
    EXPECT_NE(first, second);
    EXPECT_NE(first, third);
    EXPECT_NE(second, third);
    EXPECT_LE(largeblocks::keptBytes(), kept - 2 * a - b);
    largeblocks::give(first, a);
    largeblocks::give(second, b);
    largeblocks::give(third, a);
    EXPECT_LE(largeblocks::keptBytes(), kKeptAtMost);
}
