#!/usr/bin/env python3
"""Compiles one unit of the header check, with a precompiled header where that hides nothing.

    HeaderCheckCompile.py --compiler <c++> [--pch <header> <pch include>]... -- <command>...

The command is the unit's compile command (a launcher, then the compiler and its arguments). A
precompiled header makes the unit cheaper, but it would also declare what the checked header
forgot to include. So a precompiled header is used only when the checked header includes every
file of it by itself: the unit's own files (listed by the preprocessor, -M) must hold all the
files of the precompiled header's source. The first such header of the list is taken; without
one the unit is compiled as it is.
"""

import os
import subprocess
import sys


def dependencies(compiler, arguments, source, file):
    """The files that the file includes, as the preprocessor lists them (-M), with the arguments
    of the unit's compile of source."""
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
    result = subprocess.run(command + ["-w", "-M", "-MF", "-", file], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    rule = result.stdout.replace("\\\n", " ")
    return {os.path.realpath(path) for path in rule.split(":", 1)[1].split()}


def main(argv):
    separator = argv.index("--")
    options, command = argv[:separator], argv[separator + 1:]
    compiler = options[options.index("--compiler") + 1]
    pchs = [(options[i + 1], options[i + 2]) for i, option in enumerate(options) if option == "--pch"]
    at = command.index(compiler)
    arguments = command[at + 1:]
    source = arguments[arguments.index("-c") + 1]

    own = dependencies(compiler, arguments, source, source)
    if own is not None:
        for header, include in pchs:
            needed = dependencies(compiler, arguments, source, header)
            if needed is not None and needed - {os.path.realpath(header)} <= own:
                command = command[:at + 1] + ["-include", include] + arguments
                break
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
