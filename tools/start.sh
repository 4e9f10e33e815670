#!/usr/bin/env bash
# Sets up what is missing, builds, and starts the console.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build
exec ./build/quillmark-vuvazod-azoved "$@"
