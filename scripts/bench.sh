#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo) and runs each three times, then prints one table: per
# path the project's and the reference's figures (medians), the ratio's minimum, median and
# maximum over the rounds, the goal, and the 1-minute load average seen before the rounds.
#   BUILD_DIR  build folder (default: build-rel)
#   BUILD_TYPE CMake build type (default: RelWithDebInfo, the product's)
#   JOBS       parallel jobs (default: number of cores)
#   ROUNDS     runs of each benchmark (default: 3)
#   BENCHES    the benchmarks to run, separated by spaces (default: all of the table)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build-rel}
jobs=${JOBS:-$(nproc)}
rounds=${ROUNDS:-3}
benches=(${BENCHES:-TransportBench SslSocketBench BusBench InventoryScanBench CatalogBench KioskBench
    HomeScreenBench DownloadBench BoosterBench DeploymentBench})

./scripts/configure.sh "$build_dir" RelWithDebInfo
cmake --build "$build_dir" --parallel "$jobs" --target "${benches[@]}" >&2

# The rows of every round, kept: a table that cannot be printed still leaves them.
results=$build_dir/bench-results.txt
: >"$results"
for bench in "${benches[@]}"; do
    for round in $(seq "$rounds"); do
        load=$(cut -d' ' -f1 /proc/loadavg)
        echo "== $bench, round $round of $rounds (load $load)" >&2
        if ! output=$("$build_dir/bench/$bench" 2>&1); then
            echo "$output" >&2
            echo "$bench failed" >&2
            exit 1
        fi
        { grep '^table|' <<<"$output" || true; } | sed "s/\$/|$load/" >>"$results"
    done
done

python3 - "$results" <<'PYTHON'
import re
import statistics
import sys

rows = {}
for line in open(sys.argv[1]):
    _, path, project, project_figure, reference, reference_figure, ratio, goal, load = line.rstrip("\n").split("|")
    row = rows.setdefault(path, {"project": project, "reference": reference, "goal": goal,
                                 "projects": [], "references": [], "ratios": [], "loads": []})
    row["projects"].append(project_figure)
    row["references"].append(reference_figure)
    row["ratios"].append(float(ratio))
    row["loads"].append(float(load))


def median_figure(figures):
    # The figure of the median value, with its unit.
    ordered = sorted(figures, key=lambda text: float(text.split()[0]))
    return ordered[(len(ordered) - 1) // 2]


def met(median, goal):
    # ">= 0.9" or "<= 3"; the space is optional.
    match = re.match(r"\s*(>=|<=)\s*([0-9.]+)", goal)
    if not match:
        return None
    bound = float(match.group(2))
    return median >= bound if match.group(1) == ">=" else median <= bound


header = ("path", "project", "reference", "ratio min", "median", "max", "goal", "", "load")
table = [header]
for path, row in rows.items():
    ratios = row["ratios"]
    median = statistics.median(ratios)
    table.append((path,
                  "%s %s" % (row["project"], median_figure(row["projects"])),
                  "%s %s" % (row["reference"], median_figure(row["references"])),
                  "%.2f" % min(ratios), "%.2f" % median, "%.2f" % max(ratios), row["goal"],
                  "floor" if row["goal"] == "floor" else {True: "met", False: "NOT MET", None: "no goal"}[met(median, row["goal"])],
                  "%.1f-%.1f" % (min(row["loads"]), max(row["loads"]))))
widths = [max(len(line[column]) for line in table) for column in range(len(header))]
for line in table:
    print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
print("rounds per path: %d; ratios of speeds for goals '>=', of times for goals '<='; load: 1-minute load average"
      % max(len(row["ratios"]) for row in rows.values()))
PYTHON
