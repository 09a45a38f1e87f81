# SPDX-License-Identifier: MIT
"""The option table against what is made of it: --help lists its rows in their order, each
option's help names the modes it goes with, and the shells offer each row's values and
offer an option that goes after another (--stop --wait) only after it.

Usage: test_option_table.py PROGRAM TABLE_PROGRAM COMPLETIONS_DIR"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import test_completions  # noqa: E402

PROGRAM = TABLE = FOLDER = None


class OptionTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = json.loads(subprocess.run([TABLE], check=True, capture_output=True,
                                              text=True).stdout)
        cls.rows = cls.table["options"]
        cls.help = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True,
                                  text=True).stdout
        test_completions.FOLDER = FOLDER
        cls.tmp = tempfile.TemporaryDirectory()
        cls.shells = test_completions.Shells(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_shell(self, shell, line):
        if shutil.which(shell) is None or (shell == "bash" and not os.path.exists(
                test_completions.BASH_COMPLETION)):
            self.skipTest(shell + " or its completion system is not installed")
        return getattr(self.shells, shell)(line)

    def test_help_lists_every_row_in_order(self):
        terms = [m.group(1) for m in re.finditer(r"^  (-\S*(?: \S+)*?)(?:  |\n)", self.help,
                                                 re.M)]
        self.assertEqual(terms, [row["term"] for row in self.rows])
        names = [row["name"] for row in self.rows]
        self.assertEqual(len(names), len(set(names)))

    def test_the_help_of_an_option_names_the_modes_it_goes_with(self):
        # The heading of the playback controls names their modes for all of them.
        heading = re.search(r"^Playback controls \((.*)\):$", self.help, re.M).group(1)
        for row in self.rows:
            with self.subTest(row["name"]):
                said = [row["help"], row["after"] or ""]
                if row["section"] == "controls":
                    said.append(heading)
                said = " ".join(" ".join(said).split())
                modes = row["goesWith"] or []
                for mode in modes:
                    self.assertIn(mode, said)
                # "--render: ..." says that it goes with --render only.
                lead = re.match(r"(--[a-z-]+|live play):", row["help"])
                if lead:
                    self.assertEqual(modes, [lead.group(1)])

    def test_the_shells_offer_each_rows_values(self):
        for row in self.rows:
            if not row["choices"]:
                continue
            for shell in ("bash", "zsh", "fish"):
                with self.subTest(shell=shell, option=row["name"]):
                    got = self.run_shell(shell, "quavlo %s " % row["name"])
                    self.assertEqual(set(got), set(row["choices"].split()))

    def test_an_option_that_goes_after_another_is_offered_after_it(self):
        later = [row for row in self.rows if row["after"]]
        self.assertEqual([row["name"] for row in later], ["--wait"])
        for shell in ("bash", "zsh", "fish"):
            for row in later:
                with self.subTest(shell=shell, option=row["name"]):
                    self.assertNotIn(row["name"], self.run_shell(shell, "quavlo --"))
                    self.assertIn(row["name"],
                                  self.run_shell(shell, "quavlo %s --" % row["after"]))


if __name__ == "__main__":
    PROGRAM, TABLE, FOLDER = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    unittest.main(argv=sys.argv[:1])
