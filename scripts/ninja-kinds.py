#!/usr/bin/env python3
"""The step time of a build, summed by kind of step, from the build folder's .ninja_log.

    ninja-kinds.py <build>/.ninja_log...

Each output counts once, with its last recorded step (a rebuild replaces the first). Kinds: test
units, their moc units, the header check, the product's moc units, precompiled headers, each
product folder's units ("lib:<folder>"), and the rest (links, generators, copies).
"""

import collections
import sys


def load(path):
    steps = {}
    with open(path, encoding="utf-8") as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, _ = line.rstrip("\n").split("\t")
            steps[output] = (int(start), int(end))
    return steps


def kind(output):
    if output.startswith("tests/") and output.endswith(".o"):
        return "test units" if "autogen" not in output else "test moc"
    if output.startswith("header-check/") or "_header_check" in output:
        return "header check"
    if "autogen" in output and output.endswith(".o"):
        return "moc units"
    if output.endswith(".gch") or "cmake_pch" in output:
        return "pch"
    if output.endswith(".o"):
        return "lib:" + output.split("/")[0]
    return "link/other"


def main(paths):
    for path in paths:
        seconds = collections.Counter()
        counts = collections.Counter()
        for output, (start, end) in load(path).items():
            seconds[kind(output)] += (end - start) / 1000
            counts[kind(output)] += 1
        print(f"{path}: {sum(seconds.values()):.0f} s of step time in {sum(counts.values())} steps")
        for name, total in seconds.most_common():
            print(f"  {name:20s} {total:8.0f} s {counts[name]:5d}")


if __name__ == "__main__":
    main(sys.argv[1:])
