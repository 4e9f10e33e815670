// The releaser outlives whatever releases through it: static objects let go of snapshots and rows
// while the program exits, some of them after the releaser's thread has ended.

#include "platform/releaser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace qmk;

namespace {

// Tells on standard error that it was freed.
struct Witness {
    explicit Witness(const char* n) : name(n) {}
    Witness(const Witness&) = delete;
    const char* name;
    ~Witness() { std::fprintf(stderr, "%s freed\n", name); }
};

struct Holder {
    std::shared_ptr<const Witness> held;
};

// Made before anything is handed to the releaser, so destroyed at exit after the releaser ended.
Holder heldPastTheReleaser;

}  // namespace

TEST(ReleaserDeathTest, WhatStaticObjectsLetGoOfAtExitIsFreedWhetherBeforeOrAfterTheReleaserEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            release(std::vector<int>(1000));  // the releaser starts
            drainReleaser();
            // Made after the releaser started, so destroyed at exit before it ends.
            static Holder heldWithinTheReleaser;
            heldWithinTheReleaser.held = releasedOffThread(std::make_shared<const Witness>("within"));
            heldPastTheReleaser.held = releasedOffThread(std::make_shared<const Witness>("past"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "within freed.*past freed");
}
