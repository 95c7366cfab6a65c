#!/usr/bin/env bash
# Runs built binaries in a fresh sandbox: the platform root (stand-ins, key files), the
# demonstration server (management server, nats-server with JetStream on the bus port 20022
# with the server side of the bus, certificate service)
# in a folder beside it, the root CA in the trust store and the settings file naming the
# server; then bvcld with the extra arguments. With BV_AGENT_PROGRAM naming a built bvGUI, the
# agent runs beside the daemon (HOME in the sandbox's "agent-home", Qt's offscreen platform
# without a display). Stops what it started and exits with bvcld's exit code, or with 2 before
# anything starts when the bus port is taken.
# Usage: scripts/run-sandbox.sh <bvcld> <bv_demo_server> <sandbox folder> [bvcld arguments...]
set -euo pipefail

usage="usage: run-sandbox.sh <bvcld> <bv_demo_server> <sandbox folder> [bvcld arguments...]"
bvcld=$(realpath "${1:?$usage}")
demo_server=$(realpath "${2:?$usage}")
sandbox=$(realpath -m "${3:?$usage}")
shift 3
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
server_folder="$sandbox-server"

# The daemon dials the bus at its fixed port: the demonstration server's nats-server must get
# it. Whatever holds the port is left alone, and so is everything else.
bus_port=20022
if (exec 3<>"/dev/tcp/127.0.0.1/$bus_port") 2>/dev/null; then
    echo "Port $bus_port on 127.0.0.1 is taken (another run?): the demonstration bus needs it." >&2
    exit 2
fi

# Only empty folders and those this script made (they hold the marker) are removed.
marker=.bvcld-run-sandbox
for folder in "$sandbox" "$server_folder"; do
    if [ "$folder" = / ] || { [ -e "$folder" ] && [ ! -e "$folder/$marker" ] \
        && [ -n "$(ls -A "$folder" 2>/dev/null || echo unreadable)" ]; }; then
        echo "Not a folder this script made, left alone (remove it or choose another): $folder" >&2
        exit 2
    fi
    rm -rf "$folder"
    mkdir -p "$folder"
    touch "$folder/$marker"
done
"$source_dir/scripts/sandbox.sh" "$sandbox" >/dev/null

"$demo_server" "$server_folder" 20443 "$bus_port" >"$server_folder/output.txt" 2>&1 &
demo_pid=$!
agent_pid=
stop_server() {
    if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
        kill -TERM "$agent_pid"
        wait "$agent_pid" || true
    fi
    if kill -0 "$demo_pid" 2>/dev/null; then
        kill -TERM "$demo_pid"
        wait "$demo_pid" || true
    fi
}
trap stop_server EXIT

for _ in $(seq 1 600); do
    grep -qx ready "$server_folder/output.txt" 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -qx ready "$server_folder/output.txt" 2>/dev/null; then
    echo "The demonstration server did not start:" >&2
    cat "$server_folder/output.txt" >&2
    exit 1
fi
# shellcheck source=/dev/null
. "$server_folder/server.env"

trust_store="$sandbox/private/var/Brevane/trust_store"
mkdir -p "$trust_store"
install -m 0644 "$ROOT_CA" "$trust_store/demonstration-root-ca.pem"

mkdir -p "$sandbox/usr/local/etc"
cat >"$sandbox/usr/local/etc/bvcld.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>server</key>
	<string>127.0.0.1</string>
	<key>primaryPort</key>
	<integer>$SERVER_PORT</integer>
	<key>bvUser</key>
	<string>demonstration-client</string>
	<key>syncComputerName</key>
	<integer>0</integer>
	<key>debugLevel</key>
	<integer>101</integer>
</dict>
</plist>
PLIST

if [ -n "${BV_AGENT_PROGRAM:-}" ]; then
    agent=$(realpath "$BV_AGENT_PROGRAM")
    agent_home="$sandbox/agent-home"
    mkdir -p "$agent_home"
    agent_platform=${QT_QPA_PLATFORM:-}
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        agent_platform=offscreen
    fi
    (cd "$sandbox" && exec env HOME="$agent_home" BVCLD_PLATFORM_ROOT="$sandbox" QT_QPA_PLATFORM="$agent_platform" \
        "$agent" >"$agent_home/output.txt" 2>&1) &
    agent_pid=$!
    echo "Agent: bvGUI, log $agent_home/Library/Application Support/Brevane/BVGUI.log"
fi
echo "Platform root: $sandbox"
echo "Management server on 127.0.0.1:$((SERVER_PORT + 2)), nats-server on 127.0.0.1:$NATS_PORT, certificate service on 127.0.0.1:$CERTIFICATE_SERVICE_PORT"
set +e
(cd "$sandbox" && BVCLD_PLATFORM_ROOT="$sandbox" "$bvcld" "$@")
status=$?
set -e
stop_server
echo "Activated files: $sandbox/top.txt and $sandbox/Apps/tool.sh"
echo "Log file: $sandbox/private/var/log/bvcld.log"
echo "Statuses the server received: $server_folder/statuses.txt"
echo "Requests by road (TLS or bus): $server_folder/requests.txt"
exit "$status"
