#!/usr/bin/env bash
# A cold build of a fresh clone: an empty compiler cache of its own (the shared cache is left as
# it is), with all cores and on two (taskset -c 0,1, JOBS=2); the wall time of each and the step
# time by kind (scripts/ninja-kinds.py). The clone and its cache are removed at the end.
#   cold-build.sh [<revision>]   revision of this repository to clone (default: HEAD)
#   CORES      "all", "two" or "both" (default: both)
#   RUN_TESTS  1: run the tests after each build, timed (ctest, as scripts/test.sh runs it)
#   BUILD_TYPE CMake build type (default: Check)
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
revision=$(git -C "$repository" rev-parse "${1:-HEAD}")
cores=${CORES:-both}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tests that run a side as another user (nobody) need to reach the clone's programs.
chmod 0755 "$work"

# One cold build with the given job count, under the given CPU list ("" for all).
run() {
    local jobs=$1 cpus=$2 label=$3
    local clone=$work/$label
    rm -rf "$clone" "$work/ccache-$label"
    git clone --quiet --no-local --no-checkout "$repository" "$clone"
    git -C "$clone" checkout --quiet "$revision"
    local pin=()
    if [ -n "$cpus" ]; then
        pin=(taskset -c "$cpus")
    fi
    export CCACHE_DIR=$work/ccache-$label
    mkdir -p "$CCACHE_DIR"
    local start=$(date +%s)
    "${pin[@]}" cmake -S "$clone" -B "$clone/build" -G Ninja -DBV_BUILD_TESTS=ON \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Check}" >/dev/null
    "${pin[@]}" cmake --build "$clone/build" --parallel "$jobs" >"$work/build-$label.log" 2>&1 \
        || { tail -n 40 "$work/build-$label.log"; return 1; }
    local built=$(date +%s)
    echo "=== $label: cold build of $revision with $jobs jobs: $((built - start)) s of wall time"
    python3 "$repository/scripts/ninja-kinds.py" "$clone/build/.ninja_log"
    if [ "${RUN_TESTS:-0}" = 1 ]; then
        local status=0
        (cd "$clone/build" && "${pin[@]}" ctest --parallel "$jobs" --timeout 300 >"$work/test-$label.log" 2>&1) || status=$?
        grep -E '^[0-9]+% tests passed' "$work/test-$label.log" || true
        sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$work/test-$label.log" | grep -v '^Errors' || true
        echo "=== $label: tests $(( $(date +%s) - built )) s (exit status $status); build and tests $(( $(date +%s) - start )) s"
    fi
    rm -rf "$clone" "$CCACHE_DIR"
}

case "$cores" in
    all) run "$(nproc)" "" all ;;
    two) run 2 0,1 two ;;
    both) run "$(nproc)" "" all && run 2 0,1 two ;;
    *) echo "CORES is all, two or both, not $cores" >&2; exit 2 ;;
esac
