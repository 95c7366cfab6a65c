#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests.
#   BUILD_DIR  build folder (default: build)
#   JOBS       parallel jobs (default: number of cores)
#   BUILD_TYPE CMake build type (default: Check, quick to compile)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

./scripts/configure.sh "$build_dir"
cmake --build "$build_dir" --parallel "$jobs"
cd "$build_dir"
ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"
