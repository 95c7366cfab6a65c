#!/usr/bin/env bash
# Installs what is missing, builds bvcld and the demonstration server, and runs bvcld in a
# sandbox platform root under the build folder against the demonstration server (see
# scripts/run-sandbox.sh). --agent also builds bvGUI and starts it beside the daemon; --kiosk
# also builds the kiosk shell and App, and run-sandbox.sh starts them beside the daemon;
# --lifecycle has run-sandbox.sh walk the fileset's life (installation, healing, reinstall,
# update, withdrawal) and print each step. Other arguments, such as --once, go to bvcld.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
targets=(bvcld bv_demo_server)
daemon_arguments=()
for argument in "$@"; do
    if [ "$argument" = --agent ]; then
        targets+=(bvGUI)
        export BV_AGENT_PROGRAM="$build_dir/gui/bvGUI"
    else
        [ "$argument" = --kiosk ] && targets+=(kiosk_shell App)
        daemon_arguments+=("$argument")
    fi
done
./scripts/configure.sh "$build_dir"
cmake --build "$build_dir" --target "${targets[@]}" --parallel "${JOBS:-$(nproc)}"

exec ./scripts/run-sandbox.sh "$build_dir/QtClient/daemon/bvcld" "$build_dir/tests/bv_demo_server" \
    "$(pwd)/$build_dir/sandbox" ${daemon_arguments[@]+"${daemon_arguments[@]}"}
