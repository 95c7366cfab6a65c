#!/usr/bin/env python3
"""The header check's compile step takes a precompiled header only where the checked header
includes all of its files itself: a header that forgets an include the precompiled header holds
still fails, and each header gets the largest precompiled header it allows.

    header_check_compile_test.py <c++ compiler> <Qt include folders, ':'-separated>
"""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "cmake", "HeaderCheckCompile.py")
COMPILER = sys.argv[1] if len(sys.argv) > 1 else "c++"
QT_INCLUDES = sys.argv[2].split(":") if len(sys.argv) > 2 else []


class HeaderCheckCompile(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.log = os.path.join(self.folder, "compiles.log")
        # The compiler as the check sees it: it notes each compile command, then runs the real one.
        self.compiler = self.write("cc", f'#!/bin/sh\necho "$@" >> "{self.log}"\nexec {COMPILER} "$@"\n')
        os.chmod(self.compiler, 0o755)
        # Two precompiled headers, the larger first; their text stands in for the compiled form.
        self.objects = self.write("Objects.h", "#pragma once\n#include <QtCore/qobject.h>\n#include <QtCore/qvariant.h>\n")
        self.strings = self.write("Strings.h", "#pragma once\n#include <QtCore/qstring.h>\n")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        return path

    def flags(self):
        return ["-std=c++20", "-fPIC", "-Wall", "-Werror"] + [
            option for folder in QT_INCLUDES for option in ("-isystem", folder)] + ["-I", self.folder]

    def precompile(self, header):
        result = subprocess.run([COMPILER] + self.flags() + ["-w", "-x", "c++-header", header, "-o", header + ".gch"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def check(self, header_text):
        """Compiles a unit of one header as the check does; the exit status and the precompiled
        header the compile of the object took (None without one)."""
        self.write("Checked.h", "#pragma once\n" + header_text)
        unit = self.write("unit.cpp", '#include "Checked.h"\n')
        if os.path.exists(self.log):
            os.remove(self.log)
        command = [sys.executable, SCRIPT, "--compiler", self.compiler,
                   "--pch", self.objects, self.objects, "--pch", self.strings, self.strings,
                   "--", self.compiler] + self.flags() + ["-o", os.path.join(self.folder, "unit.o"), "-c", unit]
        result = subprocess.run(command, capture_output=True, text=True)
        with open(self.log, encoding="utf-8") as log:
            compiles = [line.split() for line in log if " -M " not in f" {line} "]
        self.assertEqual(len(compiles), 1, compiles)
        words = compiles[0]
        taken = words[words.index("-include") + 1] if "-include" in words else None
        return result.returncode, taken, result.stderr

    def test_each_header_takes_the_largest_precompiled_header_it_includes_itself(self):
        cases = [
            ("#include <QtCore/qobject.h>\n#include <QtCore/qvariant.h>\ninline QVariant none() { return {}; }\n",
             self.objects),
            ("#include <QtCore/qstring.h>\ninline QString none() { return {}; }\n", self.strings),
            ("#include <string>\ninline std::string none() { return {}; }\n", None),
        ]
        for text, expected in cases:
            with self.subTest(header=text):
                status, taken, errors = self.check(text)
                self.assertEqual(status, 0, errors)
                self.assertEqual(taken, expected)

    def test_a_missing_include_that_a_precompiled_header_holds_still_fails(self):
        # QVariant is in the larger precompiled header, but the header includes only strings.
        status, taken, errors = self.check("#include <QtCore/qstring.h>\ninline QVariant none() { return {}; }\n")
        self.assertNotEqual(status, 0)
        self.assertIn("QVariant", errors)
        self.assertEqual(taken, self.strings)
        # Nothing of Qt included: no precompiled header, and QString is unknown.
        status, taken, errors = self.check("#include <string>\ninline QString none() { return {}; }\n")
        self.assertNotEqual(status, 0)
        self.assertIsNone(taken)

    def test_the_files_of_a_changed_precompiled_header_are_listed_again(self):
        self.precompile(self.strings)
        strings_only = "#include <QtCore/qstring.h>\ninline QString none() { return {}; }\n"
        self.assertEqual(self.check(strings_only)[:2], (0, self.strings))
        # The smaller header grows by a file the checked header does not include: it no longer fits.
        self.write("Strings.h", "#pragma once\n#include <QtCore/qstring.h>\n#include <QtCore/qvariant.h>\n")
        self.precompile(self.strings)
        self.assertEqual(self.check(strings_only)[:2], (0, None))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
