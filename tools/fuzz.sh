#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and runs each for a bounded
# time on its corpus, with the dictionary of record separators. Any crash, leak, sanitizer report or
# failed check ends the script with an error; the input is left in build-fuzz/fuzz-findings/.
#   tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     default 30 seconds, every target
# New inputs found along the way stay in build-fuzz/fuzz-corpus/ (the checked-in corpus is not touched).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
seconds=${1:-30}
shift || true
if [ ! -f build-fuzz/build.ninja ]; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMK_WERROR=ON \
    -DQMK_FUZZ=ON -DQMK_BUILD_BENCH=OFF
fi
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/targets/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
mkdir -p build-fuzz/fuzz-findings
failed=()
for t in "${targets[@]}"; do
  work=build-fuzz/fuzz-corpus/$t
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  if ! build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -dict=fuzz/records.dict -artifact_prefix=build-fuzz/fuzz-findings/"$t"- \
      "$work" fuzz/corpus/"$t" > build-fuzz/fuzz-"$t".log 2>&1; then
    tail -n 60 build-fuzz/fuzz-"$t".log
    failed+=("$t")
  else
    grep -E 'stat::number_of_executed_units|DONE' build-fuzz/fuzz-"$t".log | tail -n 2
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in build-fuzz/fuzz-findings/)" >&2
  exit 1
fi
