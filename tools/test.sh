#!/usr/bin/env bash
# Sets up what is missing, builds with warnings as errors and runs every test.
#   tools/test.sh            the normal build, in build/
#   tools/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   tools/test.sh tsan       ThreadSanitizer on the tests that run work on other threads, in build-tsan/
#   tools/test.sh release    builds the Release configuration with warnings as errors, in build-release/
#                            (no tests: it is there for the warnings that only optimisation brings out)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
case "${1:-}" in
  "")
    bash tools/build.sh build
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  asan)
    bash tools/build.sh build-asan -DQMK_SANITIZE=address -DQMK_BUILD_BENCH=OFF
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
    ;;
  tsan)
    # Only the tests labelled tsan run here (tests/CMakeLists.txt), so only their programs are built.
    if [ ! -f build-tsan/build.ninja ]; then
      cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMK_WERROR=ON \
        -DQMK_SANITIZE=thread -DQMK_BUILD_BENCH=OFF
    fi
    cmake --build build-tsan -j "$jobs" --target test_task test_auditreader test_audit \
      test_platform test_auditpage test_auditview
    # ThreadSanitizer reads one suppression file: Qt's runtime and Qt's GUI module (for the programs
    # that draw) are kept in files of their own and joined here.
    cat tests/tsan.supp tests/tsan-qtgui.supp > build-tsan/tsan.supp
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/build-tsan/tsan.supp"
    ctest --test-dir build-tsan --output-on-failure -L tsan
    ;;
  release)
    bash tools/build.sh build-release -DCMAKE_BUILD_TYPE=Release
    ;;
  *)
    echo "usage: tools/test.sh [asan|tsan|release]" >&2
    exit 2
    ;;
esac
