# SPDX-License-Identifier: MIT
"""The include check of the layers: the tree passes it, and an upward include fails it. And
the layers below the program name none of its options in their messages: a C host has no
--from; the program words its options itself."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


# Below the program, yet the program's own: the synth plugin's client in the program, which
# prints its warning itself.
PROGRAM_SIDE = {"tools/synth_plugin_client.cpp"}
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def string_literals(text):
    """The contents of the string literals of C or C++ source, comments left out."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
        elif text[i] == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i + 1:j])
            i = j + 1
        else:
            i += 1
    return out


def options_named(root):
    found = []
    for layer in ("song", "sequencer", "play", "tools", "api"):
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if not name.endswith((".h", ".cpp", ".c")) or rel in PROGRAM_SIDE:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for literal in string_literals(f.read()):
                        found += [(rel, m) for m in OPTION.findall(literal)]
    return found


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


    def test_the_layers_below_the_program_name_none_of_its_options(self):
        self.assertEqual(options_named(ROOT), [])

    def test_a_planted_option_name_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "play"))
            with open(os.path.join(tmp, "play", "x.cpp"), "w") as f:
                f.write('// "--from" in a comment\n/* "--to" */\n'
                        'const char* a = "a -- b, x--y";\n'
                        'const char* b = "give \\"--tempo 9\\"";\n')
            self.assertEqual(options_named(tmp), [("play/x.cpp", "--tempo")])


if __name__ == "__main__":
    unittest.main()
