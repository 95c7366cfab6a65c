#!/usr/bin/env python3
"""The figures of scripts/fleet-bench.sh, from the daemons' logs (in UTC), the process table and
the nodes' monitoring endpoints.

    fleet-figures.py <folder> <N> <command> [arguments...]

Commands:
    answered-since T          every daemon answered a bus request after T (seconds since the epoch)
    connected-since T         every daemon connected to the bus after T; prints the nodes they are on
    nodes                     the node each daemon is on now, "index URL" per line
    moved-since T NODES URL   every daemon that was on the node URL (NODES: a file of the nodes
                              command) connected to another node after T, and the others did not
                              connect again
    count-lines TEXT          the lines holding TEXT, per daemon, comma-separated
    more-lines TEXT COUNTS    every daemon has more such lines than the counts given
    sample PID...             "pid resident-kB cpu-ticks" per daemon
    rest T0 T1 S0 S1 REF      the figures at rest between two samples, with the reference's line
    connects T PORT...        connections per second the nodes (monitoring ports) took after T
    returns T0 T1             first answered bus request per daemon after T1, per second
    growth S0 S1              resident memory growth between two samples
    verify PORT...            removes a file of the fileset in each sandbox and asks each daemon
                              (kiosk ports, every second one of the list) to verify
    healed                    the file is back in every sandbox
Exits 1 when a condition does not hold.
"""

import datetime
import json
import os
import re
import socket
import statistics
import sys
import time
import urllib.request

ANSWERED = re.compile(r"\[NATS\] request to \S+ answered in (\d+) us \((\d+) us on the bus\)")
CONNECTED = re.compile(r"Successfully connected to NATS: (\S+)")
TIMESTAMP = re.compile(r"^(\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\.\d{3})")
TICKS = os.sysconf("SC_CLK_TCK")


def log_path(folder, index):
    return os.path.join(folder, "daemons", str(index), "private/var/log/bvcld.log")


def lines_of(folder, index, needle):
    """(time, line) of the log lines holding the needle."""
    try:
        with open(log_path(folder, index), encoding="utf-8", errors="replace") as log:
            for line in log:
                if needle in line:
                    match = TIMESTAMP.match(line)
                    when = 0.0
                    if match:
                        when = datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S.%f").replace(
                            tzinfo=datetime.timezone.utc).timestamp()
                    yield when, line
    except FileNotFoundError:
        return


def last_node(folder, index):
    """The node of the daemon's last connection, None before the first."""
    nodes = [CONNECTED.search(line).group(1) for _, line in lines_of(folder, index, "Successfully connected")]
    return nodes[-1] if nodes else None


def percentile(values, share):
    if not values:
        return 0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * (len(ordered) - 1) + 0.5))]


def per_second(times):
    """The largest number of events within one second (a sliding window), and the spread."""
    ordered = sorted(times)
    largest, first = 0, 0
    for last, when in enumerate(ordered):
        while when - ordered[first] >= 1.0:
            first += 1
        largest = max(largest, last - first + 1)
    spread = ordered[-1] - ordered[0] if ordered else 0
    return largest, spread


def sample(pids):
    for pid in pids:
        try:
            with open("/proc/%s/status" % pid) as status:
                rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
            with open("/proc/%s/stat" % pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            print(pid, rss, int(fields[11]) + int(fields[12]))
        except (OSError, StopIteration):
            print(pid, 0, 0)


def read_sample(path):
    return [tuple(int(word) for word in line.split()) for line in open(path) if line.strip()]


def main():
    folder, count, command, arguments = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    daemons = range(1, count + 1)

    if command == "answered-since":
        since = float(arguments[0])
        done = sum(1 for index in daemons if any(when >= since for when, _ in lines_of(folder, index, "answered in")))
        print("%d of %d" % (done, count))
        return 0 if done == count else 1

    if command == "connected-since":
        since = float(arguments[0])
        nodes = {}
        for index in daemons:
            last = [CONNECTED.search(line).group(1) for when, line in lines_of(folder, index, "Successfully connected")
                    if when >= since]
            if last:
                nodes[last[-1]] = nodes.get(last[-1], 0) + 1
        done = sum(nodes.values())
        print("%d of %d, on %s" % (done, count, ", ".join("%s: %d" % item for item in sorted(nodes.items())) or "none"))
        return 0 if done == count else 1

    if command == "nodes":
        for index in daemons:
            print(index, last_node(folder, index) or "none")
        return 0

    if command == "moved-since":
        since, lost = float(arguments[0]), arguments[2]
        with open(arguments[1], encoding="utf-8") as listing:
            before = dict(line.split() for line in listing if line.strip())
        moved, stayed, to = 0, 0, {}
        on_lost = [index for index in daemons if before.get(str(index)) == lost]
        for index in daemons:
            again = [CONNECTED.search(line).group(1) for when, line in lines_of(folder, index, "Successfully connected")
                     if when >= since]
            if index in on_lost:
                if again and again[-1] != lost:
                    moved += 1
                    to[again[-1]] = to.get(again[-1], 0) + 1
            elif not again:
                stayed += 1
        print("%d of the %d on the lost node moved (%s); %d of the other %d kept their connection" % (
            moved, len(on_lost), ", ".join("to %s: %d" % item for item in sorted(to.items())) or "none", stayed,
            count - len(on_lost)))
        return 0 if moved == len(on_lost) and stayed == count - len(on_lost) else 1

    if command == "count-lines":
        print(",".join(str(sum(1 for _ in lines_of(folder, index, arguments[0]))) for index in daemons))
        return 0

    if command == "more-lines":
        before = [int(value) for value in arguments[1].split(",")]
        now = [sum(1 for _ in lines_of(folder, index, arguments[0])) for index in daemons]
        done = sum(1 for old, new in zip(before, now) if new > old)
        print("%d of %d" % (done, count))
        return 0 if done == count else 1

    if command == "sample":
        sample(arguments)
        return 0

    if command == "rest":
        start, end = float(arguments[0]), float(arguments[1])
        first, last = read_sample(arguments[2]), read_sample(arguments[3])
        seconds = end - start
        cpu = [(b[2] - a[2]) / TICKS for a, b in zip(first, last)]
        rss = [b[1] / 1024 for b in last]
        totals, on_bus = [], []
        for index in daemons:
            for when, line in lines_of(folder, index, "answered in"):
                if start <= when <= end:
                    match = ANSWERED.search(line)
                    totals.append(int(match.group(1)))
                    on_bus.append(int(match.group(2)))
        print("  resident memory of one daemon: median %.1f MiB, max %.1f MiB" % (statistics.median(rss), max(rss)))
        print("  CPU time of one daemon over %.0f s: median %.2f s, max %.2f s (%.2f%% and %.2f%% of a core)"
              % (seconds, statistics.median(cpu), max(cpu), 100 * statistics.median(cpu) / seconds,
                 100 * max(cpu) / seconds))
        print("  bus requests the fleet made: %.1f per second (%d in %.0f s)" % (len(totals) / seconds, len(totals),
                                                                               seconds))
        reference = dict(re.findall(r"(\w+)=(\d+)", open(arguments[4]).read()))
        print("  daemons' request/reply: p50 %.2f ms, p99 %.2f ms (on the bus alone: p50 %.2f ms, p99 %.2f ms)"
              % (percentile(totals, 0.5) / 1000, percentile(totals, 0.99) / 1000, percentile(on_bus, 0.5) / 1000,
                 percentile(on_bus, 0.99) / 1000))
        if "p50_us" in reference and int(reference["p50_us"]) > 0:
            p50, p99 = int(reference["p50_us"]), int(reference["p99_us"])
            print("  plain nats.c request/reply: p50 %.2f ms, p99 %.2f ms (%s requests, %s failed)"
                  % (p50 / 1000, p99 / 1000, reference.get("requests"), reference.get("failed")))
            print("  ratio daemon/plain: p50 %.2f, p99 %.2f (on the bus alone: p50 %.2f, p99 %.2f)"
                  % (percentile(totals, 0.5) / p50, percentile(totals, 0.99) / p99, percentile(on_bus, 0.5) / p50,
                     percentile(on_bus, 0.99) / p99))
        else:
            print("  plain nats.c request/reply: no figures (%s)" % open(arguments[4]).read().strip())
        return 0

    if command == "connects":
        since = float(arguments[0])
        starts = []
        for port in arguments[1:]:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%s/connz?limit=100000" % port, timeout=10) as answer:
                    connections = json.load(answer).get("connections") or []
            except OSError:
                continue
            for connection in connections:
                if not connection.get("name", "").startswith("Brevane Client"):
                    continue
                text = re.sub(r"(\.\d{6})\d*", r"\1", connection["start"]).replace("Z", "+00:00")
                when = datetime.datetime.fromisoformat(text).timestamp()
                if when >= since:
                    starts.append(when)
        largest, spread = per_second(starts)
        print("  connects per second the other nodes saw: at most %d of %d daemons (%d connects over %.1f s)"
              % (largest, count, len(starts), spread))
        return 0

    if command == "returns":
        start = float(arguments[1])
        firsts = []
        for index in daemons:
            times = [when for when, _ in lines_of(folder, index, "answered in") if when >= start]
            if times:
                firsts.append(min(times))
        largest, spread = per_second(firsts)
        print("  first bus answers after the restart: at most %d of %d daemons in one second (over %.1f s)"
              % (largest, count, spread))
        return 0

    if command == "growth":
        first, last = read_sample(arguments[0]), read_sample(arguments[1])
        growth = [(b[1] - a[1]) / 1024 for a, b in zip(first, last)]
        print("Resident memory growth from the rest to the end: median %.1f MiB, max %.1f MiB"
              % (statistics.median(growth), max(growth)))
        return 0

    if command == "verify":
        # A file of the fileset goes in every sandbox, and each daemon is asked to verify: the
        # healing's download and its statuses wait for the server. The kiosk server learns the
        # client's user from the socket table: the connections stay open a moment.
        for index in daemons:
            try:
                os.remove(os.path.join(folder, "daemons", str(index), "top.txt"))
            except FileNotFoundError:
                pass
        body = b'{"msgType": "verifyReq", "verifyReq": {"requestId": 1}}'
        open_sockets = []
        for port in arguments[0::2]:
            try:
                kiosk = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
                kiosk.sendall(len(body).to_bytes(4, "big") + body)
                open_sockets.append(kiosk)
            except OSError as error:
                print("kiosk port %s: %s" % (port, error), file=sys.stderr)
        time.sleep(2)
        for kiosk in open_sockets:
            kiosk.close()
        return 0

    if command == "healed":
        done = sum(1 for index in daemons if os.path.isfile(os.path.join(folder, "daemons", str(index), "top.txt")))
        print("%d of %d" % (done, count))
        return 0 if done == count else 1

    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main())
