# SPDX-License-Identifier: MIT
"""The licence lines: every source file of the tree has one, and a file without one fails."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-licence-lines.py")


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class LicenceLines(unittest.TestCase):
    def test_every_source_file_of_the_tree_has_one(self):
        r = run(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertRegex(r.stdout, r"^0 of [1-9]\d\d+ source files without a licence line\n$")

    def test_a_file_without_one_fails_and_data_is_left_alone(self):
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(os.path.join(ROOT, "song"), os.path.join(tmp, "song"))
            # The SPDX line pushed below the first three lines no longer counts.
            with open(os.path.join(ROOT, "song", "macros.h")) as f:
                text = f.read()
            with open(os.path.join(tmp, "song", "macros.h"), "w") as f:
                f.write("\n\n\n" + text)
            with open(os.path.join(tmp, "song", "new.py"), "w") as f:
                f.write("#!/usr/bin/env python3\nprint()\n")
            os.makedirs(os.path.join(tmp, "tests", "golden"))
            with open(os.path.join(tmp, "tests", "golden", "song.dat"), "w") as f:
                f.write("Title\r\nC\r\n")
            r = run(tmp)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.splitlines(), [
                "song/macros.h:1: no SPDX-License-Identifier line in its first three lines",
                "song/new.py:1: no SPDX-License-Identifier line in its first three lines",
                f"2 of {len(os.listdir(os.path.join(tmp, 'song')))} source files without a licence line",
            ])


if __name__ == "__main__":
    unittest.main()
