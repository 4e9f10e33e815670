#!/usr/bin/env bash
# Sets up what is missing, builds the console (not the tests or benchmarks), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build --target quillmark-vuvazod-azoved
exec ./build/quillmark-vuvazod-azoved "$@"
