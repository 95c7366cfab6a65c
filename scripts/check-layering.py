#!/usr/bin/env python3
"""Fails when a source file includes a header of a room above its own.

The rooms, from the top down: the daemon's classes (QtClient/<room>), with the two user programs
beside each other (the per-session agent gui/ and the kiosk app kiosk/) below the daemon's catalog
and its local servers (QtClient/servers, which the catalog owns and which reach it only through
a registered interface) and above the daemon rooms they may reuse (the agent reads the settings store and the profile
records), the core libraries (core/<folder>, with the inventory records among them) and the
stand-in layer (platform/).
A file may include headers of its own room and of the rooms below it; rooms that share a level
(given together as a tuple) may not include each other. Every folder under QtClient/ and core/
must have its place in the order, so a new one is placed on purpose.

    scripts/check-layering.py [source tree]     (default: the tree this script lies in)

Prints one line per upward include and exits with 1 when there is any.
"""

import os
import re
import sys

# Top first; a tuple is one level of rooms beside each other.
ROOMS = [
    "QtClient/daemon",
    "QtClient/inventory",
    "QtClient/catalog",
    "QtClient/servers",
    ("gui", "kiosk"),
    "QtClient/Mac",
    "QtClient/connection",
    "QtClient/filesets",
    "QtClient/policies",
    "QtClient/settings",
    "core/booster",
    "core/net",
    "core/inventory_query",
    "core/http",
    "core/bus",
    "core/crypto",
    "core/transport",
    "core/software",
    "core/system",
    "core/smart_groups",
    "core/inventory",
    "records",
    "core/inventory_schema",
    "core/filesets",
    "core/plist",
    "core/filesystem",
    "core/sql",
    "core/foundation",
    "platform",
]
# The trees whose folders are rooms, and the trees whose files are checked.
ROOM_PARENTS = ["QtClient", "core"]
CHECKED = ["QtClient", "gui", "kiosk", "core", "records", "platform"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".h.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def levels():
    """Every room with the index of its level, top first."""
    for index, entry in enumerate(ROOMS):
        for room in entry if isinstance(entry, tuple) else (entry,):
            yield room, index


def room_of(path):
    """The room a path (relative to the tree, with slashes) lies in, or None."""
    for room, _ in levels():
        if path == room or path.startswith(room + "/"):
            return room
    return None


def check(tree):
    problems = []
    for parent in ROOM_PARENTS:
        base = os.path.join(tree, parent)
        if not os.path.isdir(base):
            continue
        for entry in sorted(os.listdir(base)):
            full = os.path.join(base, entry)
            if os.path.isdir(full) and room_of(parent + "/" + entry) is None:
                problems.append(f"{parent}/{entry}: a folder without a place in the order of scripts/check-layering.py")
            elif os.path.isfile(full) and entry.endswith(SOURCE_SUFFIXES):
                problems.append(f"{parent}/{entry}: a source file outside every room")

    rank = dict(levels())
    for top in CHECKED:
        for folder, folders, files in os.walk(os.path.join(tree, top)):
            folders.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                relative = os.path.relpath(full, tree).replace(os.sep, "/")
                own = room_of(relative)
                if own is None:
                    continue
                try:
                    with open(full, encoding="utf-8", errors="replace") as source:
                        lines = source.readlines()
                except OSError as error:
                    problems.append(f"{relative}: cannot be read ({error.strerror})")
                    continue
                for number, line in enumerate(lines, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = room_of(match.group(1))
                    if target is None or target == own:
                        continue
                    if rank[target] < rank[own]:
                        problems.append(f'{relative}:{number}: #include "{match.group(1)}" points up from '
                                        f"{own} into {target}")
                    elif rank[target] == rank[own]:
                        problems.append(f'{relative}:{number}: #include "{match.group(1)}" points across from '
                                        f"{own} into {target}")
    return problems


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(tree)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layering check: {len(problems)} problem(s)")
        return 1
    print("layering check: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
