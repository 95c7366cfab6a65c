#!/usr/bin/env bash
# Configures a build folder the way the README's two commands share it, so that the run
# command and the tests compile each unit once: Ninja, the tests on, BUILD_TYPE (default
# Check, quick to compile). Usage: scripts/configure.sh <build folder> [default build type]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${1:?usage: configure.sh <build folder> [default build type]}" -G Ninja -DBV_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-${2:-Check}}" >/dev/null
