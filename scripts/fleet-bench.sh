#!/usr/bin/env bash
# A fleet on one machine, measured: the demonstration server with a three-node nats-server
# cluster (bv_demo_server --cluster), and N built bvcld daemons, each in a sandbox platform root
# of its own (its own machine id, kiosk and monitor ports, a short tickle interval, the three
# nodes as its bus servers). After the fleet is up it measures the daemons at rest, then kills
# node 1 (where a share of the fleet is) and writes a key-value update while it is down, then
# stops the management server for two tickle intervals, and last stops the daemons. It prints
# the figures, stops everything it started (by process id) and exits 0 when every check held, 1
# when one failed, 2 when it could not start.
#
#   scripts/fleet-bench.sh [--duration SECONDS] [--tickle SECONDS] [--rest SECONDS] [--folder FOLDER] [--keep] N
#
#   --duration  the time the whole run may take, start-up included (default 300); each fault
#               still gets a minute or two to heal when the time is over
#   --tickle    the daemons' tickle interval (default 5)
#   --rest      how long the fleet is measured at rest (default: a fifth of what is left then)
#   --folder    where the sandboxes, logs and the server go (default: a new folder in TMPDIR,
#               else /tmp, removed at the end unless --keep); the programs' TMPDIR is in it
#   BVCLD, BV_DEMO_SERVER, FLEET_BENCH  the built programs; when one is not given the three are
#               built in BUILD_DIR (default build), JOBS at a time (default 3).
set -euo pipefail

usage="usage: fleet-bench.sh [--duration SECONDS] [--tickle SECONDS] [--rest SECONDS] [--folder FOLDER] [--keep] N"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
duration=300
tickle=5
rest=
folder=
keep=0
count=
while [ $# -gt 0 ]; do
    case "$1" in
    --duration) duration=${2:?$usage}; shift 2 ;;
    --tickle) tickle=${2:?$usage}; shift 2 ;;
    --rest) rest=${2:?$usage}; shift 2 ;;
    --folder) folder=${2:?$usage}; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) echo "$usage" >&2; exit 64 ;;
    *) count=$1; shift ;;
    esac
done
if ! [[ "$count" =~ ^[1-9][0-9]*$ && "$duration" =~ ^[1-9][0-9]*$ && "$tickle" =~ ^[1-9][0-9]*$
    && "${rest:-1}" =~ ^[1-9][0-9]*$ ]]; then
    echo "$usage" >&2
    exit 64
fi

if [ -z "${BVCLD:-}" ] || [ -z "${BV_DEMO_SERVER:-}" ] || [ -z "${FLEET_BENCH:-}" ]; then
    build_dir=${BUILD_DIR:-$source_dir/build}
    cmake --build "$build_dir" --target bvcld bv_demo_server FleetBench --parallel "${JOBS:-3}" >&2
    BVCLD=$build_dir/QtClient/daemon/bvcld
    BV_DEMO_SERVER=$build_dir/tests/bv_demo_server
    FLEET_BENCH=$build_dir/bench/FleetBench
fi
bvcld=$(realpath "$BVCLD")
demo_server=$(realpath "$BV_DEMO_SERVER")
fleet_bench=$(realpath "$FLEET_BENCH")

made_folder=0
if [ -z "$folder" ]; then
    folder=$(mktemp -d "${TMPDIR:-/tmp}/fleet-bench.XXXXXX")
    made_folder=1
else
    mkdir -p "$folder"
    folder=$(realpath "$folder")
fi
server_folder="$folder/server"
mkdir -p "$server_folder" "$folder/daemons" "$folder/tmp"
export TMPDIR="$folder/tmp"

start_time=$(date +%s)
deadline=$((start_time + duration))
remaining() { echo $((deadline - $(date +%s))); }
# What is left of the time, but at least the seconds given: a fault gets its time to heal.
left_or() { local left=$(($(remaining) - ${2:-0})); [ "$left" -gt "$1" ] && echo "$left" || echo "$1"; }
say() { echo "[$(($(date +%s) - start_time)) s] $*"; }

demo_pid=
daemon_pids=()
# Stops every daemon (TERM, then KILL after 10 s) and sets stop_codes to their exit codes
# (128 + the signal for those a signal ended).
stop_codes=()
stop_daemons() {
    local pid code
    stop_codes=()
    for pid in "${daemon_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${daemon_pids[@]}"; do
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        code=0
        wait "$pid" 2>/dev/null || code=$?
        stop_codes+=("$code")
    done
    daemon_pids=()
}
stop_all() {
    stop_daemons
    if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
        kill -TERM "$demo_pid"
        wait "$demo_pid" || true
    fi
    demo_pid=
    exec 5>&- 2>/dev/null || true
    if [ "$made_folder" = 1 ] && [ "$keep" = 0 ]; then
        rm -rf "$folder"
    fi
}
trap stop_all EXIT

failures=0
check() { # check <what> <condition result 0|1>
    if [ "$2" = 0 ]; then
        echo "  ok: $1"
    else
        echo "  FAILED: $1"
        failures=$((failures + 1))
    fi
}
# Waits until the command succeeds or the seconds are over; 1 then.
wait_for() {
    local limit=$1
    shift
    local until=$(($(date +%s) + limit))
    while ! "$@"; do
        [ "$(date +%s)" -ge "$until" ] && return 1
        sleep 1
    done
}

echo "Load before the run (1, 5, 15 minutes): $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores;" \
    "memory available: $(awk '/MemAvailable/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"

commands="$server_folder/commands"
mkfifo -m 0600 "$commands"
# Every port is a free one the server holds while it runs: its own (the certificate service's,
# which the daemons are told), and two per daemon for its kiosk and monitor servers.
"$demo_server" --cluster --daemon-ports "$((2 * count))" "$server_folder" <"$commands" >"$server_folder/output.txt" 2>&1 &
demo_pid=$!
exec 5>"$commands"
server_ready() { grep -qx ready "$server_folder/output.txt" 2>/dev/null || ! kill -0 "$demo_pid" 2>/dev/null; }
wait_for 120 server_ready || true
if ! grep -qx ready "$server_folder/output.txt"; then
    echo "The demonstration server did not start:" >&2
    cat "$server_folder/output.txt" >&2
    exit 2
fi
# shellcheck source=/dev/null
. "$server_folder/server.env"
IFS=, read -r -a monitor_ports <<<"$NATS_MONITOR_PORTS"
# Sends a command to the demonstration server and waits for its answer; 1 when it failed.
server_command() {
    local seen
    seen=$(grep -c "^[a-z]* $1\$" "$server_folder/output.txt" || true)
    echo "$1" >&5
    answered() { [ "$(grep -c "^[a-z]* $1\$" "$server_folder/output.txt" || true)" -gt "$seen" ]; }
    wait_for 120 answered "$1" && [ "$(grep "^[a-z]* $1\$" "$server_folder/output.txt" | tail -n 1)" = "done $1" ]
}
echo "Bus: $NATS_URLS (monitoring on ports $NATS_MONITOR_PORTS); management server on 127.0.0.1:$((SERVER_PORT + 2))"

# The daemons' ports, two each.
IFS=, read -r -a ports <<<"$DAEMON_PORTS"
certificate_port=$CERTIFICATE_SERVICE_PORT

# The sandboxes: stand-ins and keys (three at a time: each makes an RSA key), a machine id,
# the demonstration CA and the settings.
prepare_sandbox() {
    local index=$1 root="$folder/daemons/$1"
    "$source_dir/scripts/sandbox.sh" "$root" >/dev/null
    mkdir -p "$root/etc" "$root/private/var/Brevane/trust_store" "$root/usr/local/etc"
    [ -s "$root/etc/machine-id" ] || openssl rand -hex 16 >"$root/etc/machine-id"
    install -m 0644 "$ROOT_CA" "$root/private/var/Brevane/trust_store/demonstration-root-ca.pem"
    cat >"$root/usr/local/etc/bvcld.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>server</key><string>127.0.0.1</string>
	<key>primaryPort</key><integer>$SERVER_PORT</integer>
	<key>bvUser</key><string>fleet-$index</string>
	<key>syncComputerName</key><integer>0</integer>
	<key>debugLevel</key><integer>99</integer>
	<key>kioskPort</key><integer>${ports[$((2 * index - 2))]}</integer>
	<key>monitorPort</key><integer>${ports[$((2 * index - 1))]}</integer>
	<key>tickleInterval</key><integer>$tickle</integer>
</dict>
</plist>
PLIST
}
export -f prepare_sandbox
export folder source_dir ROOT_CA SERVER_PORT tickle
export ports_list="${ports[*]}"
seq 1 "$count" | xargs -P 3 -I{} bash -c 'ports=($ports_list); prepare_sandbox {}'

# From here on a failed step is counted and the run goes on.
set +e
for index in $(seq 1 "$count"); do
    root="$folder/daemons/$index"
    (cd "$root" && exec env TZ=UTC BVCLD_PLATFORM_ROOT="$root" BVCLD_NATS_SERVERS="$NATS_URLS" \
        BVCLD_CERTIFICATE_SERVICE_PORT="$certificate_port" "$bvcld" \
        >"$root/output.txt" 2>&1) &
    daemon_pids+=($!)
done
started=$(date +%s)

# The figures come from the logs, the process table and the nodes' monitoring.
figures() { python3 "$source_dir/scripts/fleet-figures.py" "$folder" "$count" "$@"; }
all_alive() {
    local pid
    for pid in "${daemon_pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || return 1
    done
}
# Every daemon answered a request on the bus since the time (seconds since the epoch).
all_on_bus_since() { all_alive && figures answered-since "$1" >/dev/null; }

echo
say "Starting $count daemons (tickle every $tickle s)..."
# Enrolling and installing take the fleet a while on a busy machine: at least a minute and
# three seconds a daemon.
startup_limit=$(($(remaining) * 2 / 5))
[ "$startup_limit" -lt $((60 + 3 * count)) ] && startup_limit=$((60 + 3 * count))
if ! wait_for "$startup_limit" all_on_bus_since 0; then
    echo "Not every daemon reached the bus in time: $(figures answered-since 0 || true)"
    check "every daemon runs" "$(all_alive && echo 0 || echo 1)"
    exit 1
fi
say "All $count daemons answered on the bus after $(($(date +%s) - started)) s"
# Installing the demonstration fileset is part of the start; the rest begins once it is done.
installed() { [ "$(wc -l <"$server_folder/version-statuses.txt" 2>/dev/null || echo 0)" -ge "$count" ]; }
wait_for 60 installed || true
sleep 2

if [ -z "$rest" ]; then
    rest=$(($(remaining) / 5))
    [ "$rest" -lt 10 ] && rest=10
fi
echo
say "At rest for $rest s, with the plain nats.c client beside the fleet..."
rest_start=$(date +%s.%N)
figures sample "${daemon_pids[@]}" >"$folder/rest-start.txt"
reference_requests=$((rest * 1000 / 15))
"$fleet_bench" "$NATS_URLS" "$BUS_CA" "$BUS_CLIENT_CERT" "$BUS_CLIENT_KEY" "$reference_requests" 10 \
    >"$folder/reference.txt" 2>&1 &
reference_pid=$!
sleep "$rest"
figures sample "${daemon_pids[@]}" >"$folder/rest-end.txt"
rest_end=$(date +%s.%N)
wait "$reference_pid" || true
figures rest "$rest_start" "$rest_end" "$folder/rest-start.txt" "$folder/rest-end.txt" "$folder/reference.txt"

echo
say "Fault 1: nats-server node 1 killed, a key-value update written while it is down, then restarted"
figures nodes >"$folder/nodes-before-kill.txt"
echo "  the fleet's nodes: $(awk '{ print $2 }' "$folder/nodes-before-kill.txt" | sort | uniq -c \
    | awk '{ printf "%s%s: %d", (NR > 1 ? ", " : ""), $2, $1 }')"
node1=${NATS_URLS%%,*}
key_lines_before=$(figures count-lines "successfully generated an AES KEY")
kill_time=$(date +%s.%N)
server_command "kill-node 1" || true
server_command rotate-key
check "the key-value update was written while node 1 was down" $?
reconnected() { figures moved-since "$kill_time" "$folder/nodes-before-kill.txt" "$node1" >/dev/null; }
wait_for "$(left_or 60)" reconnected
status=$?
check "the daemons on node 1 reconnected to another node, the others stayed ($(figures moved-since "$kill_time" \
    "$folder/nodes-before-kill.txt" "$node1"))" $status
saw_update() { figures more-lines "successfully generated an AES KEY" "$key_lines_before" >/dev/null; }
wait_for "$(left_or 240)" saw_update
status=$?
check "every daemon took the new server key ($(figures more-lines "successfully generated an AES KEY" "$key_lines_before"), $(printf %.0f "$(echo "$(date +%s.%N) - $kill_time" | bc)") s after the kill)" $status
figures connects "$kill_time" "${monitor_ports[1]}" "${monitor_ports[2]}"
server_command "start-node 1"
check "node 1 came back" $?
all_alive
check "no daemon exited" $?

echo
say "Fault 2: the management server stopped for two tickle intervals ($((2 * tickle)) s), then started"
statuses_before=$(wc -l <"$server_folder/version-statuses.txt" 2>/dev/null || echo 0)
server_command stop
stop_time=$(date +%s.%N)
# Meanwhile a file of each daemon's fileset goes and each is asked to verify: the healing and its
# statuses wait for the server.
python3 "$source_dir/scripts/fleet-figures.py" "$folder" "$count" verify "${ports[@]}" || true
sleep $((2 * tickle))
server_command start
status=$?
start_again=$(date +%s.%N)
check "the management server started again" $status
back() { figures answered-since "$start_again" >/dev/null; }
wait_for "$(left_or 60 15)" back
status=$?
check "every daemon answered on the bus again ($(figures answered-since "$start_again"), $(printf %.0f "$(echo "$(date +%s.%N) - $start_again" | bc)") s after the start)" $status
statuses_arrived() { [ "$(wc -l <"$server_folder/version-statuses.txt")" -ge $((statuses_before + count)) ]; }
wait_for "$(left_or 60 10)" statuses_arrived
status=$?
check "the statuses queued meanwhile arrived ($(($(wc -l <"$server_folder/version-statuses.txt") - statuses_before)) for $count daemons)" $status
wait_for 30 figures healed >/dev/null
status=$?
check "every daemon healed its fileset ($(figures healed))" $status
figures returns "$stop_time" "$start_again"
all_alive
check "no daemon exited" $?

echo
figures sample "${daemon_pids[@]}" >"$folder/end.txt"
figures growth "$folder/rest-start.txt" "$folder/end.txt"
say "Stopping the $count daemons (TERM)..."
stop_daemons
unclean=()
for index in "${!stop_codes[@]}"; do
    [ "${stop_codes[$index]}" = 0 ] || unclean+=("$((index + 1)): ${stop_codes[$index]}")
done
check "every daemon ended with exit code 0 when stopped ($((count - ${#unclean[@]})) of $count${unclean:+; daemon: code ${unclean[*]}})" \
    "$([ ${#unclean[@]} = 0 ] && echo 0 || echo 1)"
echo "Load after the run (1, 5, 15 minutes): $(cut -d' ' -f1-3 /proc/loadavg); the run took $(($(date +%s) - start_time)) s"
[ "$keep" = 1 ] && echo "Kept: $folder"
[ "$failures" = 0 ]
