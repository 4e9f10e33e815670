#!/usr/bin/env bash
# tools/build.sh BUILD_DIR [--target TARGET] [cmake options...]: configures (once) and builds with
# warnings as errors; everything, or only TARGET and what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
target=()
if [ "${1:-}" = --target ]; then
  target=(--target "$2")
  shift 2
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMK_WERROR=ON "$@"
elif ! grep -q '^QMK_WERROR:BOOL=ON$' "$dir/CMakeCache.txt"; then
  # A folder configured by hand keeps its other choices; the project's own builds stop at a warning.
  cmake -S . -B "$dir" -DQMK_WERROR=ON
fi
cmake --build "$dir" -j "$(nproc)" "${target[@]}"
