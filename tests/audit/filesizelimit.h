#pragma once

// A full disk for tests: this process may not write past a few bytes of any file while the limit is
// set, and such a write fails with EFBIG (the signal it would raise is ignored meanwhile).

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace qmk::test {

class FileSizeLimit {
public:
    FileSizeLimit() : previous_(std::signal(SIGXFSZ, SIG_IGN)) { EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &normal_), 0); }
    ~FileSizeLimit()
    {
        set(false);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // Small: less than a record; otherwise as it was.
    void set(bool small)
    {
        rlimit l = normal_;
        if (small)
            l.rlim_cur = 40;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
    }

private:
    rlimit normal_ {};
    void (*previous_)(int);
};

}  // namespace qmk::test
