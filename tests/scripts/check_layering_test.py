#!/usr/bin/env python3
"""The layering check passes on the source tree and fails, naming the file and the include, on a
small tree with one include that points up."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "scripts", "check-layering.py")


def run(tree):
    return subprocess.run([sys.executable, SCRIPT, tree], capture_output=True, text=True)


def write(tree, path, text):
    full = os.path.join(tree, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(text)


class LayeringCheck(unittest.TestCase):
    def assert_refused(self, cases, direction):
        """Each include, planted on line 2 of its file below a lower include that passes, fails."""
        for path, include, own, target in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as tree:
                write(tree, path, f'#include "platform/PlatformRoot.h"\n#include "{include}"\n')
                result = run(tree)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f'{path}:2: #include "{include}" points {direction} from {own} into {target}',
                              result.stdout)
                self.assertNotIn(":1:", result.stdout)

    def test_source_tree_passes(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_downward_includes_pass(self):
        with tempfile.TemporaryDirectory() as tree:
            write(tree, "QtClient/catalog/Catalog.cpp",
                  '#include "QtClient/catalog/Catalog.h"\n#include "QtClient/filesets/File.h"\n'
                  '#include "core/foundation/DLog.h"\n#include "platform/PlatformRoot.h"\n#include <QString>\n')
            write(tree, "core/net/Socket.cpp", '#include "records/BVIClient.h"\n#include "brevane/x.pb.h"\n')
            result = run(tree)
            self.assertEqual(result.returncode, 0, result.stdout)

    def test_upward_includes_fail_naming_file_and_include(self):
        cases = [
            ("QtClient/filesets/File.cpp", "QtClient/catalog/Catalog.h", "QtClient/filesets", "QtClient/catalog"),
            ("QtClient/connection/Link.h", "QtClient/daemon/MainController.h", "QtClient/connection",
             "QtClient/daemon"),
            ("core/crypto/Key.cpp", "core/http/Body.h", "core/crypto", "core/http"),
            ("core/foundation/Log.cpp", "QtClient/settings/PrefManager.h", "core/foundation", "QtClient/settings"),
            ("platform/Root.cpp", "core/foundation/DLog.h", "platform", "core/foundation"),
            ("gui/KioskClient.cpp", "QtClient/catalog/KioskSocket.h", "gui", "QtClient/catalog"),
            ("core/transport/Frame.cpp", "gui/KioskClient.h", "core/transport", "gui"),
        ]
        self.assert_refused(cases, "up")

    def test_rooms_beside_each_other_include_neither(self):
        cases = [
            ("gui/KioskClient.cpp", "kiosk/api/BvcldServerApi.h", "gui", "kiosk"),
            ("kiosk/api/BvcldServerApi.cpp", "gui/KioskClient.h", "kiosk", "gui"),
        ]
        self.assert_refused(cases, "across")

    def test_unplaced_folder_and_loose_source_fail(self):
        with tempfile.TemporaryDirectory() as tree:
            write(tree, "core/newthing/A.cpp", "\n")
            write(tree, "QtClient/Loose.cpp", "\n")
            result = run(tree)
            self.assertEqual(result.returncode, 1)
            self.assertIn("core/newthing: a folder without a place in the order", result.stdout)
            self.assertIn("QtClient/Loose.cpp: a source file outside every room", result.stdout)


if __name__ == "__main__":
    unittest.main()
