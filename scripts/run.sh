#!/usr/bin/env bash
# Installs what is missing, builds bvcld and the demonstration server, and runs bvcld in a
# sandbox platform root under the build folder against the demonstration server (see
# scripts/run-sandbox.sh). --agent also builds bvGUI and starts it beside the daemon; --kiosk
# also builds the kiosk shell and App, and run-sandbox.sh starts them beside the daemon;
# --lifecycle has run-sandbox.sh walk the fileset's life (installation, healing, reinstall,
# update, withdrawal) and print each step. Other arguments, such as --once, go to bvcld.
#
# The run takes free ports and prints them. --ports kiosk=N,bus=N,certificate=N (any of the
# three; --ports default for 20020, 20022 and 20443) or BV_KIOSK_PORT, BV_BUS_PORT and
# BV_CERTIFICATE_SERVICE_PORT fix them instead; a fixed port that is taken ends the run with 2
# and a line naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
targets=(bvcld bv_demo_server)
daemon_arguments=()
# Exports the fixed ports of a --ports value.
fix_ports() {
    local entry
    [ "$1" = default ] && set -- kiosk=20020,bus=20022,certificate=20443
    IFS=, read -ra entries <<<"$1"
    for entry in "${entries[@]}"; do
        case $entry in
            kiosk=*) export BV_KIOSK_PORT=${entry#*=} ;;
            bus=*) export BV_BUS_PORT=${entry#*=} ;;
            certificate=*) export BV_CERTIFICATE_SERVICE_PORT=${entry#*=} ;;
            *)
                echo "run.sh: --ports takes kiosk=N,bus=N,certificate=N or default, not \"$entry\"" >&2
                exit 64
                ;;
        esac
    done
}
ports_next=0
for argument in "$@"; do
    if [ "$ports_next" = 1 ]; then
        fix_ports "$argument"
        ports_next=0
    elif [ "$argument" = --ports ]; then
        ports_next=1
    elif [ "${argument#--ports=}" != "$argument" ]; then
        fix_ports "${argument#--ports=}"
    elif [ "$argument" = --agent ]; then
        targets+=(bvGUI)
        export BV_AGENT_PROGRAM="$build_dir/gui/bvGUI"
    else
        [ "$argument" = --kiosk ] && targets+=(kiosk_shell App)
        daemon_arguments+=("$argument")
    fi
done
if [ "$ports_next" = 1 ]; then
    echo "run.sh: --ports needs kiosk=N,bus=N,certificate=N or default" >&2
    exit 64
fi
./scripts/configure.sh "$build_dir"
cmake --build "$build_dir" --target "${targets[@]}" --parallel "${JOBS:-$(nproc)}"

exec ./scripts/run-sandbox.sh "$build_dir/QtClient/daemon/bvcld" "$build_dir/tests/bv_demo_server" \
    "$(pwd)/$build_dir/sandbox" ${daemon_arguments[@]+"${daemon_arguments[@]}"}
