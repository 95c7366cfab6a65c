#!/usr/bin/env bash
# Runs built binaries in a fresh sandbox: the platform root (stand-ins, key files), the
# demonstration server (management server, nats-server with JetStream with the server side of
# the bus, certificate service with the MDM service) in a folder beside it, the root CA in the
# trust store and the settings file naming the server; then bvcld with the extra arguments.
# Everything it starts has its TMPDIR in <sandbox folder>-tmp. With BV_AGENT_PROGRAM naming a built bvGUI, the
# agent runs beside the daemon (HOME in the sandbox's "agent-home", Qt's offscreen platform
# without a display). Stops what it started, prints bvcld's exit status with its meaning
# (docs/running.md) and what the run left, and exits with bvcld's exit code; a HUP, INT or TERM
# to the script stops the daemon first, then the rest, and ends the script with 128 + the signal.
#
# The ports (printed at the start) are free ones the kernel gives, held by the demonstration
# server while it runs, unless BV_KIOSK_PORT (the daemon's kiosk server, by default 20020 in a
# real installation), BV_BUS_PORT (the bus, 20022) or BV_CERTIFICATE_SERVICE_PORT (the
# certificate and MDM service, 20443) name one; a named port that is taken ends the script with 2
# and a line naming it before anything starts. The daemon is told the bus and the certificate
# service through BVCLD_NATS_SERVERS and BVCLD_CERTIFICATE_SERVICE_PORT, its kiosk port through
# the settings.
#
# With --kiosk (taken out of the arguments) the demonstration server offers its fileset in the
# kiosk instead of assigning it, and the built kiosk shell (BV_KIOSK_SHELL, else "Brevane Kiosk"
# in the build folder's kiosk folder) runs beside bvcld with App, on the user's display or, when
# there is none, under an Xvfb of its own, and shows its window. Its home, log and runtime folder
# are in <sandbox folder>-kiosk.
#
# With --lifecycle (taken out of the arguments) bvcld ticks every 2 seconds and the script walks
# the fileset's life against it, telling the demonstration server what to change on its standard
# input: the installation; a file changed and one deleted, healed by a verification that a
# kiosk request asks for; a reinstall asked for in a tickle reply; the next version updated in
# place; the withdrawal. It prints, per step, the files installed, changed or removed and the
# statuses the server received, then stops bvcld and exits 0 (1 when a step does not end within
# two minutes).
# Usage: scripts/run-sandbox.sh <bvcld> <bv_demo_server> <sandbox folder> [--kiosk|--lifecycle] [bvcld arguments...]
set -euo pipefail

usage="usage: run-sandbox.sh <bvcld> <bv_demo_server> <sandbox folder> [--kiosk|--lifecycle] [bvcld arguments...]"
bvcld=$(realpath "${1:?$usage}")
demo_server=$(realpath "${2:?$usage}")
sandbox=$(realpath -m "${3:?$usage}")
shift 3
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
server_folder="$sandbox-server"
kiosk_folder="$sandbox-kiosk"
# The temporary folder of everything the run starts.
temporary_folder="$sandbox-tmp"

kiosk=0
lifecycle=0
bvcld_arguments=()
for argument in "$@"; do
    if [ "$argument" = --kiosk ]; then
        kiosk=1
    elif [ "$argument" = --lifecycle ]; then
        lifecycle=1
    else
        bvcld_arguments+=("$argument")
    fi
done
if [ "$kiosk" = 1 ] && [ "$lifecycle" = 1 ]; then
    echo "$usage" >&2
    exit 64
fi
if [ "$kiosk" = 1 ]; then
    kiosk_shell=${BV_KIOSK_SHELL:-$(dirname "$bvcld")/../../kiosk/Brevane Kiosk}
    if [ ! -x "$kiosk_shell" ]; then
        echo "No kiosk shell at $kiosk_shell (build the targets \"Brevane Kiosk\" and App)" >&2
        exit 2
    fi
    kiosk_shell=$(realpath "$kiosk_shell")
fi

# Fixed ports asked for; 0 is a free one. One that is taken ends the run before anything starts,
# and whatever holds it is left alone (the demonstration server checks again as it takes them).
certificate_port=${BV_CERTIFICATE_SERVICE_PORT:-0}
bus_port=${BV_BUS_PORT:-0}
kiosk_port=${BV_KIOSK_PORT:-0}
check_port() {
    if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -gt 65535 ]; then
        echo "Not a port for $2: $1" >&2
        exit 64
    fi
    if [ "$1" != 0 ] && (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
        echo "Port $1 on 127.0.0.1 is taken (another run?): $2 needs it." >&2
        exit 2
    fi
}
check_port "$certificate_port" "the certificate and MDM service"
check_port "$bus_port" "the demonstration bus"
check_port "$kiosk_port" "the daemon's kiosk server"

# Only empty folders and those this script made (they hold the marker) are removed.
marker=.bvcld-run-sandbox
folders=("$sandbox" "$server_folder" "$temporary_folder")
[ "$kiosk" = 1 ] && folders+=("$kiosk_folder")
for folder in "${folders[@]}"; do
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
export TMPDIR="$temporary_folder"

demo_options=()
[ "$kiosk" = 1 ] && demo_options+=(--kiosk)
# The server reads its commands from a pipe the script holds open.
commands="$server_folder/commands"
mkfifo -m 0600 "$commands"
"$demo_server" ${demo_options[@]+"${demo_options[@]}"} "$server_folder" "$certificate_port" "$bus_port" "$kiosk_port" <"$commands" \
    >"$server_folder/output.txt" 2>&1 &
demo_pid=$!
exec 5>"$commands"
bvcld_pid=
agent_pid=
kiosk_pid=
xvfb_pid=
# Stops what this script started, by process id.
stop_one() {
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill -TERM "$1"
        wait "$1" || true
    fi
}
stop_server() {
    stop_one "$bvcld_pid"
    bvcld_pid=
    stop_one "$agent_pid"
    agent_pid=
    stop_one "$kiosk_pid"
    kiosk_pid=
    stop_one "$xvfb_pid"
    xvfb_pid=
    stop_one "$demo_pid"
}
trap stop_server EXIT
# A signal to the script ends the daemon first, then the rest; the run exits with 128 + its number.
on_signal() {
    trap - EXIT HUP INT TERM
    local status=0
    if [ -n "$bvcld_pid" ] && kill -0 "$bvcld_pid" 2>/dev/null; then
        kill -TERM "$bvcld_pid"
        wait "$bvcld_pid"
        status=$?
    fi
    bvcld_pid=
    stop_server
    echo "Interrupted by signal $1: the daemon and the servers were stopped." >&2
    summarise "$status"
    exit $((128 + $1))
}
trap 'on_signal 1' HUP
trap 'on_signal 2' INT
trap 'on_signal 15' TERM

# The meaning of a daemon exit status, from the table in docs/running.md.
exit_meaning() {
    awk -F'|' -v code="$1" -v heading="## bvcld's exit codes" '
        /^## / { inside = ($0 == heading) }
        inside && $2 ~ /^ *[0-9]+ *$/ && $2 + 0 == code { sub(/^ +/, "", $3); sub(/ +$/, "", $3); print $3; exit }
    ' "$source_dir/docs/running.md"
}
# What the run left: the daemon's exit status and its meaning, the activated files that exist,
# where the log and the server's records are, and on a failure the log's last error lines.
summarise() {
    local status=$1 meaning file log="$sandbox/private/var/log/bvcld.log"
    local activated=()
    meaning=$(exit_meaning "$status")
    if [ -z "$meaning" ] && [ "$status" -gt 128 ]; then
        meaning="ended by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo unknown))"
    fi
    echo "bvcld ended with exit status $status: ${meaning:-a status the daemon does not give}"
    for file in top.txt Apps/tool.sh Apps/added.conf; do
        [ -e "$sandbox/$file" ] && activated+=("$sandbox/$file")
    done
    if [ ${#activated[@]} -gt 0 ]; then
        echo "Activated files: ${activated[*]}"
    else
        echo "Activated files: none"
    fi
    if [ -f "$log" ]; then
        echo "Log file: $log"
    else
        echo "Log file: none (the daemon ended before it opened $log)"
    fi
    echo "Statuses the server received: $server_folder/statuses.txt"
    echo "Requests by road (TLS or bus): $server_folder/requests.txt"
    if [ "$status" != 0 ] && [ -f "$log" ]; then
        echo "The log's last error lines:"
        grep -a -e '|FATAL|' -e '|WARN|' "$log" | tail -n 5 | sed 's/^/    /'
    fi
}

# The life-cycle walk.
version_statuses="$server_folder/version-statuses.txt"
status_count() { if [ -f "$version_statuses" ]; then wc -l <"$version_statuses"; else echo 0; fi; }
# Waits until the command succeeds, or ends the walk after two minutes or with bvcld.
wait_until() {
    local step=$1
    shift
    for _ in $(seq 1 1200); do
        "$@" && return 0
        if [ -n "$bvcld_pid" ] && ! kill -0 "$bvcld_pid" 2>/dev/null; then
            echo "$step: bvcld ended; its log: $sandbox/private/var/log/bvcld.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "$step: not done within two minutes; the log: $sandbox/private/var/log/bvcld.log" >&2
    exit 1
}
# After the first count of statuses, the last one received is the status given for the version.
last_status_is() {
    [ "$(status_count)" -gt "$1" ] && [ "$(tail -n 1 "$version_statuses")" = "$2 $3" ]
}
# The statuses after the first count, one line per version in their order, a repeat in a row
# (the same status with a new percentage) shown once.
statuses_since() {
    tail -n +"$(($1 + 1))" "$version_statuses" | awk '
        $1 != version { if (line != "") print line; version = $1; line = "   statuses for version " $1 ":"; last = "" }
        $2 != last { line = line " " $2; last = $2 }
        END { if (line != "") print line }'
}
# Sends a command to the demonstration server and waits for its answer.
server_command() {
    echo "$1" >&5
    wait_until "$1" grep -qx "done $1" "$server_folder/output.txt"
}
# The daemon's log holds the second text on a line after the last line holding the first.
logged_after_last() {
    awk -v first="$1" -v second="$2" 'index($0, first) { found = 0; seen = 1 } seen && index($0, second) { found = 1 }
        END { exit !found }' "$sandbox/private/var/log/bvcld.log" 2>/dev/null
}
file_is() { [ -f "$sandbox/$1" ] && [ "$(cat "$sandbox/$1")" = "$2" ]; }
is_gone() { [ ! -e "$sandbox/$1" ] && [ ! -L "$sandbox/$1" ]; }
kiosk_port_open() { (exec 6<>"/dev/tcp/127.0.0.1/$kiosk_port") 2>/dev/null; }
# A verification request on the kiosk port as a kiosk client frames it: the length, then JSON.
request_verification() {
    local body='{"msgType": "verifyReq", "verifyReq": {"requestId": 1}}'
    # The connection stays open, as a kiosk client's does: the daemon serves a peer only while it
    # can tell its account from the connection.
    exec 6<>"/dev/tcp/127.0.0.1/$kiosk_port"
    printf "\\x00\\x00\\x00\\x$(printf %02x "${#body}")%s" "$body" >&6
}
walk_lifecycle() {
    (cd "$sandbox" && exec env "${daemon_environment[@]}" "$bvcld" ${bvcld_arguments[@]+"${bvcld_arguments[@]}"}) &
    bvcld_pid=$!
    local top="top-level file" nested="a file in the Apps folder" count
    echo "bvcld runs with a tickle every 2 seconds"

    wait_until installation last_status_is 0 2 4
    wait_until installation file_is Apps/tool.sh "$nested"
    echo "1. Installed version 2: top.txt, Apps/tool.sh"
    statuses_since 0

    count=$(status_count)
    echo "changed by hand" >"$sandbox/top.txt"
    rm -f "$sandbox/Apps/tool.sh"
    wait_until healing kiosk_port_open
    request_verification
    wait_until healing file_is top.txt "$top"
    wait_until healing file_is Apps/tool.sh "$nested"
    wait_until healing last_status_is "$count" 2 4
    exec 6>&-
    echo "2. Healed on a verification asked for on the kiosk port: top.txt (changed by hand), Apps/tool.sh (deleted)"
    statuses_since "$count"

    count=$(status_count)
    rm -f "$sandbox/Apps/tool.sh"
    server_command reinstall
    wait_until reinstall file_is Apps/tool.sh "$nested"
    wait_until reinstall last_status_is "$count" 2 4
    echo "3. Reinstalled version 2 on the tickle's request: Apps/tool.sh (deleted before) installed again"
    statuses_since "$count"

    count=$(status_count)
    server_command next
    wait_until update file_is Apps/added.conf "added in the next version"
    wait_until update is_gone Apps/tool.sh
    # The update ends with a verification, which fetches the changed file and sends its statuses
    # before it logs its end.
    wait_until update logged_after_last "|INFO|CLIENT|Update Container " "|INFO|CLIENT|Done checking all files of "
    wait_until update last_status_is "$count" 3 4
    echo "4. Updated in place to version 3: top.txt changed, Apps/tool.sh removed, Apps/added.conf added"
    statuses_since "$count"

    count=$(status_count)
    server_command withdraw
    wait_until withdrawal last_status_is "$count" 3 6
    wait_until withdrawal is_gone top.txt
    wait_until withdrawal is_gone Apps/added.conf
    echo "5. Withdrawn, made passive then deleted: top.txt and Apps/added.conf removed"
    statuses_since "$count"

    stop_server
    echo "Log file: $sandbox/private/var/log/bvcld.log"
    echo "Statuses the server received, with their versions: $version_statuses"
}

for _ in $(seq 1 600); do
    grep -qx ready "$server_folder/output.txt" 2>/dev/null && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -qx ready "$server_folder/output.txt" 2>/dev/null; then
    # A fixed port taken since the check above.
    if grep -q "^Port [0-9]* on 127.0.0.1 is taken" "$server_folder/output.txt"; then
        grep "^Port [0-9]* on 127.0.0.1 is taken" "$server_folder/output.txt" >&2
        exit 2
    fi
    echo "The demonstration server did not start:" >&2
    cat "$server_folder/output.txt" >&2
    exit 1
fi
# shellcheck source=/dev/null
. "$server_folder/server.env"
kiosk_port=$KIOSK_PORT
# The daemon dials this run's bus and certificate service.
daemon_environment=(BVCLD_PLATFORM_ROOT="$sandbox" BVCLD_NATS_SERVERS="tls://127.0.0.1:$NATS_PORT"
    BVCLD_CERTIFICATE_SERVICE_PORT="$CERTIFICATE_SERVICE_PORT")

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
	<key>kioskPort</key>
	<integer>$kiosk_port</integer>
$([ "$lifecycle" = 1 ] && printf '\t<key>tickleInterval</key>\n\t<integer>2</integer>')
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
echo "Management server on 127.0.0.1:$((SERVER_PORT + 2)) (the settings' primaryPort $SERVER_PORT, as device information shows it), nats-server on 127.0.0.1:$NATS_PORT, certificate and MDM service on 127.0.0.1:$CERTIFICATE_SERVICE_PORT, the daemon's kiosk server on 127.0.0.1:$kiosk_port"

# The kiosk: App connects to the daemon's kiosk port (a daemon that runs as this user, not
# root) and reconnects until the daemon listens.
if [ "$kiosk" = 1 ]; then
    mkdir -p "$kiosk_folder/runtime"
    chmod 0700 "$kiosk_folder/runtime"
    kiosk_platform=
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        exec 4>"$kiosk_folder/display.txt"
        Xvfb -displayfd 4 -nolisten tcp -screen 0 1280x800x24 >"$kiosk_folder/xvfb.txt" 2>&1 &
        xvfb_pid=$!
        exec 4>&-
        for _ in $(seq 1 100); do
            [ -s "$kiosk_folder/display.txt" ] && break
            sleep 0.1
        done
        if [ ! -s "$kiosk_folder/display.txt" ]; then
            echo "Xvfb did not start:" >&2
            cat "$kiosk_folder/xvfb.txt" >&2
            exit 1
        fi
        export DISPLAY=":$(head -n 1 "$kiosk_folder/display.txt")"
        kiosk_platform=xcb
        echo "No display: the kiosk's window is on an Xvfb of this run's own, display $DISPLAY. To see it, run with" \
            "DISPLAY set to your X server, or take a picture of that display (xwd -display $DISPLAY -root, from x11-apps)."
    fi
    kiosk_command=(env BVCLD_PLATFORM_ROOT="$sandbox" BVCLD_KIOSK_SERVER_UID="$(id -u)" HOME="$kiosk_folder"
        XDG_RUNTIME_DIR="$kiosk_folder/runtime")
    [ -n "$kiosk_platform" ] && kiosk_command+=(QT_QPA_PLATFORM="$kiosk_platform")
    kiosk_command+=("$kiosk_shell")
    "${kiosk_command[@]}" >"$kiosk_folder/output.txt" 2>&1 &
    kiosk_pid=$!
    # The window is hidden at launch; a second launch asks the first to show it.
    for _ in $(seq 1 100); do
        compgen -G "$kiosk_folder/runtime/*.socket" >/dev/null && break
        sleep 0.1
    done
    "${kiosk_command[@]}" >>"$kiosk_folder/output.txt" 2>&1 || true
    echo "Kiosk: $kiosk_shell (log: $kiosk_folder/Library/Application Support/Brevane/kiosk.log)"
fi

if [ "$lifecycle" = 1 ]; then
    walk_lifecycle
    exit 0
fi

# In the background, so that a signal to the script reaches its trap at once.
(cd "$sandbox" && exec env "${daemon_environment[@]}" "$bvcld" ${bvcld_arguments[@]+"${bvcld_arguments[@]}"}) &
bvcld_pid=$!
set +e
wait "$bvcld_pid"
status=$?
set -e
bvcld_pid=
stop_server
summarise "$status"
exit "$status"
