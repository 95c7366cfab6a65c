#!/usr/bin/env python3
"""Compiles one unit of the header check, with a precompiled header where that hides nothing.

    HeaderCheckCompile.py --compiler <c++> [--pch <header> <pch include>]... -- <command>...

The command is the unit's compile command (a launcher, then the compiler and its arguments). A
precompiled header makes the unit cheaper, but it would also declare what the checked header
forgot to include. So a precompiled header is used only when the checked header includes every
file of it by itself: the unit's own files (listed by the preprocessor, -M) must hold all the
files of the precompiled header's source. The first such header of the list is taken; without
one the unit is compiled as it is. The files of a precompiled header are listed once for each
set of arguments, in a file next to it, until the header or the precompiled header changes.
"""

import hashlib
import os
import subprocess
import sys


def preprocessor(compiler, arguments, source):
    """The unit's compile command without its source, output and dependency-file arguments."""
    command = [compiler]
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument == source:
            continue
        command.append(argument)
    return command


def dependencies(command, file):
    """The files that the file includes, as the preprocessor lists them (-M); None on an error."""
    result = subprocess.run(command + ["-w", "-M", "-MF", "-", file], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    rule = result.stdout.replace("\\\n", " ")
    return {os.path.realpath(path) for path in rule.split(":", 1)[1].split()}


def precompiled_dependencies(command, header, include):
    """The files of a precompiled header's source, kept next to the precompiled header for these
    arguments until the header or the precompiled header changes."""
    try:
        built = max(os.stat(include + ".gch").st_mtime_ns, os.stat(header).st_mtime_ns)
    except OSError:
        return dependencies(command, header)
    key = hashlib.sha1("\0".join(command + [header]).encode()).hexdigest()[:16]
    cache = f"{include}.deps-{key}"
    try:
        if os.stat(cache).st_mtime_ns >= built:
            with open(cache, encoding="utf-8") as lines:
                return set(lines.read().splitlines())
    except OSError:
        pass
    files = dependencies(command, header)
    if files is not None:
        written = f"{cache}.{os.getpid()}"
        with open(written, "w", encoding="utf-8") as out:
            out.write("\n".join(sorted(files)))
        os.replace(written, cache)
    return files


def main(argv):
    separator = argv.index("--")
    options, command = argv[:separator], argv[separator + 1:]
    compiler = options[options.index("--compiler") + 1]
    pchs = [(options[i + 1], options[i + 2]) for i, option in enumerate(options) if option == "--pch"]
    at = command.index(compiler)
    arguments = command[at + 1:]
    source = arguments[arguments.index("-c") + 1]

    preprocess = preprocessor(compiler, arguments, source)
    own = dependencies(preprocess, source)
    if own is not None:
        for header, include in pchs:
            needed = precompiled_dependencies(preprocess, header, include)
            if needed is not None and needed - {os.path.realpath(header)} <= own:
                command = command[:at + 1] + ["-include", include] + arguments
                break
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
