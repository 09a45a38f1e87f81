# SPDX-License-Identifier: MIT
"""The include check of the layers: the tree passes it, and an upward include fails it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class Layers(unittest.TestCase):
    def test_the_tree_includes_only_downwards(self):
        r = run(ROOT)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_a_planted_upward_include_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            for layer in ("song", "sequencer", "play", "cli"):
                shutil.copytree(os.path.join(ROOT, layer), os.path.join(tmp, layer))
            planted = os.path.join(tmp, "sequencer", "engine.h")
            with open(planted, "a") as f:
                f.write('#include "song/song_file.h"\n#include "cli/cli.h"\n')
            r = run(tmp)
            self.assertEqual(r.returncode, 1)
            lines = r.stdout.splitlines()
            self.assertEqual(len(lines), 2, r.stdout)
            self.assertRegex(lines[0], r'^sequencer/engine\.h:\d+: .*includes cli/cli\.h '
                                       r'\(layer cli, above it\)$')
            self.assertEqual(lines[1], "1 upward include")


if __name__ == "__main__":
    unittest.main()
