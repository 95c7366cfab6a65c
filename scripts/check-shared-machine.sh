#!/usr/bin/env bash
# Checks that test suites and a run share one machine: makes two fresh clones of this checkout's
# HEAD, builds both, starts `./scripts/run.sh --kiosk` in the first and waits until its kiosk is
# connected to the daemon, then runs the README's test command (scripts/test.sh) in both clones
# at the same time, as many rounds as asked, while the run goes on. It prints how long each suite
# and the run took, stops the run by its process group and exits 0 when every suite passed and the
# run was up from start to end, 1 otherwise, 2 when it could not start.
#
#   scripts/check-shared-machine.sh [--folder FOLDER] [--keep] [--build-jobs N] [--jobs N]
#                                   [--rounds K] [-- ctest arguments...]
#
#   --folder      where the clones go (default: a new folder in TMPDIR, else /tmp, removed at
#                 the end unless --keep)
#   --build-jobs  parallel compile jobs per build (default: the number of cores)
#   --jobs        ctest's parallel level in each clone (default: the number of cores; twice that
#                 is the heavy form)
#   --rounds      how many times both suites run, one round after the other (default 1)
#   ctest arguments go to scripts/test.sh in both clones, such as a lighter selection:
#                 -- --test-dir tests/QtClient/daemon
set -euo pipefail

usage="usage: check-shared-machine.sh [--folder FOLDER] [--keep] [--build-jobs N] [--jobs N] [--rounds K] [-- ctest arguments...]"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
folder=
keep=0
build_jobs=$(nproc)
jobs=$(nproc)
rounds=1
while [ $# -gt 0 ]; do
    case "$1" in
    --folder) folder=${2:?$usage}; shift 2 ;;
    --keep) keep=1; shift ;;
    --build-jobs) build_jobs=${2:?$usage}; shift 2 ;;
    --jobs) jobs=${2:?$usage}; shift 2 ;;
    --rounds) rounds=${2:?$usage}; shift 2 ;;
    --) shift; break ;;
    *) echo "$usage" >&2; exit 64 ;;
    esac
done
if ! [[ "$build_jobs" =~ ^[1-9][0-9]*$ && "$jobs" =~ ^[1-9][0-9]*$ && "$rounds" =~ ^[1-9][0-9]*$ ]]; then
    echo "$usage" >&2
    exit 64
fi
ctest_arguments=("$@")

made_folder=0
if [ -z "$folder" ]; then
    folder=$(mktemp -d "${TMPDIR:-/tmp}/shared-machine.XXXXXX")
    made_folder=1
else
    mkdir -p "$folder"
    folder=$(realpath "$folder")
fi
# Tests run programs of the clones as other accounts, which must reach them.
chmod 0755 "$folder"
mkdir -p "$folder/tmp"
export TMPDIR="$folder/tmp"

# The run is a process group of its own, as a terminal's foreground job is: stopping it sends
# SIGTERM to that group, which the daemon, the servers and the kiosk end on, and the run's
# script stops whatever is left of what it started.
run_pid=
stop_run() {
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill -TERM -- "-$run_pid" 2>/dev/null || true
        wait "$run_pid" || true
    fi
    run_pid=
}
stop_all() {
    stop_run
    if [ "$made_folder" = 1 ] && [ "$keep" = 0 ]; then
        rm -rf "$folder"
    fi
}
trap stop_all EXIT

start=$(date +%s)
say() { echo "[$(($(date +%s) - start)) s] $*"; }

clones=("$folder/clone1" "$folder/clone2")
for clone in "${clones[@]}"; do
    git clone --quiet "$source_dir" "$clone"
done
for clone in "${clones[@]}"; do
    say "building $clone"
    if ! (cd "$clone" && cmake -S . -B build -G Ninja -DBV_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Check >/dev/null \
        && cmake --build build --parallel "$build_jobs" >"$folder/$(basename "$clone")-build.txt" 2>&1); then
        echo "The build in $clone failed: $folder/$(basename "$clone")-build.txt" >&2
        exit 2
    fi
done

# The run, in the first clone, on free ports.
run_output="$folder/run.txt"
run_start=$(date +%s)
(cd "${clones[0]}" && exec setsid env JOBS="$build_jobs" ./scripts/run.sh --kiosk) >"$run_output" 2>&1 &
run_pid=$!
kiosk_log="${clones[0]}/build/sandbox-kiosk/Library/Application Support/Brevane/kiosk.log"
for _ in $(seq 1 1800); do
    grep -q "\[BVCLD\] Connected to bvcld" "$kiosk_log" 2>/dev/null && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "\[BVCLD\] Connected to bvcld" "$kiosk_log" 2>/dev/null; then
    echo "The run's kiosk did not connect to its daemon:" >&2
    cat "$run_output" >&2
    exit 2
fi
say "the run is up, its kiosk connected: $(grep "^Management server on" "$run_output" || true)"

failures=0
for round in $(seq 1 "$rounds"); do
    pids=()
    for index in 0 1; do
        (
            began=$(date +%s)
            code=0
            (cd "${clones[$index]}" && JOBS="$jobs" ./scripts/test.sh ${ctest_arguments[@]+"${ctest_arguments[@]}"}) \
                >"$folder/suite$((index + 1))-round$round.txt" 2>&1 || code=$?
            echo "$code $(($(date +%s) - began))" >"$folder/suite$((index + 1))-round$round.result"
        ) &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || true
    done
    for index in 1 2; do
        read -r code seconds <"$folder/suite$index-round$round.result"
        summary=$(grep -E '^[0-9]+% tests passed' "$folder/suite$index-round$round.txt" || echo "no test summary")
        say "round $round, clone $index: exit $code after $seconds s ($summary)"
        if [ "$code" != 0 ]; then
            failures=$((failures + 1))
            grep -E '^\s+[0-9]+ - ' "$folder/suite$index-round$round.txt" || true
        fi
    done
done

if kill -0 "$run_pid" 2>/dev/null; then
    say "the run was up all along ($(($(date +%s) - run_start)) s); stopping it"
else
    say "the run ended before the suites did:"
    cat "$run_output"
    failures=$((failures + 1))
fi
stop_run
if [ "$failures" = 0 ]; then
    say "every suite passed beside the run"
    [ "$keep" = 1 ] && echo "Clones and logs: $folder"
    exit 0
fi
echo "Logs: $folder (kept)"
keep=1
exit 1
