#!/usr/bin/env bash
# Installs what is missing, builds bvcld and the demonstration server, and runs bvcld in a
# sandbox platform root under the build folder against the demonstration server (see
# scripts/run-sandbox.sh). Extra arguments, such as --once, go to bvcld; --kiosk also builds and
# starts the kiosk beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DBV_BUILD_TESTS=ON >/dev/null
targets=(bvcld bv_demo_server)
for argument in "$@"; do
    [ "$argument" = --kiosk ] && targets+=(kiosk_shell App)
done
cmake --build "$build_dir" --target "${targets[@]}" --parallel "${JOBS:-$(nproc)}"

exec ./scripts/run-sandbox.sh "$build_dir/QtClient/daemon/bvcld" "$build_dir/tests/bv_demo_server" \
    "$(pwd)/$build_dir/sandbox" "$@"
