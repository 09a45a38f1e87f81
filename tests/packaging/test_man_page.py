# SPDX-License-Identifier: MIT
"""The manual page against the program's --help: the page is made from the help text, so every
paragraph, heading and entry of the help must read the same in the page, and the page built is
the one the program's help gives now.

Usage: test_man_page.py PROGRAM PAGE.1"""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging"))
import man_page  # noqa: E402

PROGRAM = None
PAGE = None


def words(text):
    return " ".join(text.split())


def render(page_path):
    """The page as man shows it, as plain text, without hyphenation or highlighting."""
    out = subprocess.run(["groff", "-ww", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-P-o",
                          "-rLL=150n", page_path], check=True, capture_output=True, text=True)
    return out.stdout, out.stderr


def help_units(help_text):
    """What must stay together in the page: each paragraph, each heading (without its colon)
    and each entry with its description, in words."""
    units = []
    for block in man_page.blocks(help_text):
        first = block[0]
        if first.startswith("Usage: "):
            units.append(words(first[len("Usage: "):]))
        elif first.endswith(":") and all(b.startswith("  ") for b in block[1:]) and len(block) > 1:
            units.append(words(first[:-1]))
            entry = []
            for line in block[1:]:
                if re.match(r"^  \S", line) and entry:
                    units.append(words(" ".join(entry)))
                    entry = []
                entry.append(line)
            units.append(words(" ".join(entry)))
        else:
            units.append(words(" ".join(block)))
    return units


class ManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.help = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True,
                                  text=True).stdout
        cls.version = subprocess.run([PROGRAM, "--version"], check=True, capture_output=True,
                                     text=True).stdout.split()[-1]
        with open(PAGE, encoding="utf-8") as f:
            cls.page = f.read()
        cls.text, cls.warnings = render(PAGE)

    def test_the_built_page_is_the_one_of_this_help(self):
        summary = re.search(r"^quavlo \\- (.*)$", self.page, re.M).group(1)
        self.assertEqual(self.page, man_page.convert(self.help, self.version, summary))
        self.assertIn('"quavlo %s"' % self.version, self.page.splitlines()[1])

    def test_groff_reads_it_without_a_warning(self):
        self.assertEqual(self.warnings, "")

    def test_every_part_of_the_help_reads_the_same_in_the_page(self):
        # Headings may change case ("Exit status" is the section EXIT STATUS).
        text = words(self.text).lower()
        units = [u.lower() for u in help_units(self.help)]
        self.assertGreater(len(units), 30)
        missing = [u for u in units if u not in text]
        self.assertEqual(missing, [])

    def test_every_option_is_an_entry_of_its_own(self):
        # A short form stands first: "-h, --help".
        options = set(re.findall(r"^  ((?:-\w, )?--[a-z-]+)", self.help, re.M))
        self.assertTrue({"--trace", "-h, --help", "-q, --quiet"} <= options, options)
        for option in options:
            term = r"\\fR, \\fB".join(re.escape(o.replace("-", "\\-"))
                                      for o in option.split(", "))
            self.assertRegex(self.page, r"\n\.TP\n\\fB%s\\fR" % term)

    def test_sections_and_layout(self):
        # Table of (help text, roff that must be in the page).
        cases = [
            # a heading is a subsection of OPTIONS; an exit status table is its own section
            ("Modes:\n  --a  b\n", '.SH OPTIONS\n.SS "Modes"\n.TP\n\\fB\\-\\-a\\fR\nb\n'),
            ("Exit status:\n  0  fine\n", '.SH "EXIT STATUS"\n.TP\n\\fB0\\fR\nfine\n'),
            # lines indented past the description stay as they are
            ("Modes:\n  --x N  one\n           two  three\n",
             ".TP\n\\fB\\-\\-x\\fR \\fIN\\fR\none\n.nf\ntwo  three\n.fi\n"),
            # a dash inside a word is a hyphen; a backslash and a leading dot are kept as text
            ("Modes:\n  --y  built-in\n       .dat or a\\b\n", "built-in\n\\&.dat or a\\eb\n"),
            ("Usage: quavlo [A]\n\nA text.\n", ".SH SYNOPSIS\n.B quavlo\n[A]\n.br\n"
             ".SH DESCRIPTION\nA text.\n"),
        ]
        for help_text, roff in cases:
            with self.subTest(help_text=help_text):
                self.assertIn(roff, man_page.convert(help_text, "1", "s"))


if __name__ == "__main__":
    PROGRAM, PAGE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
