# SPDX-License-Identifier: MIT
"""The manual page beyond what --help gives it: its date (SOURCE_DATE_EPOCH's, so that two
builds of a release make the same page), the ENVIRONMENT, FILES and SEE ALSO sections, and
prose that man renders as whole paragraphs, without a warning.

Usage: test_man_page_sections.py PROGRAM PAGE.1 SOURCE_DIR"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "packaging"))
import man_page  # noqa: E402

PROGRAM = PAGE = SOURCE = None


def words(text):
    return " ".join(text.split())


def render(page_path, width="2000n", device="utf8"):
    out = subprocess.run(["groff", "-ww", "-man", "-T" + device, "-P-c", "-P-b", "-P-u",
                          "-P-o", "-rLL=" + width, page_path], check=True,
                         capture_output=True, text=True)
    return out.stdout, out.stderr


class Sections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.help = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True,
                                  text=True).stdout
        with open(PAGE, encoding="utf-8") as f:
            cls.page = f.read()

    def test_the_date_is_source_date_epochs(self):
        cases = [("0", "1970-01-01"), ("1767225599", "2025-12-31"), ("1767225600", "2026-01-01")]
        for epoch, date in cases:
            with self.subTest(epoch=epoch):
                self.assertEqual(man_page.page_date({"SOURCE_DATE_EPOCH": epoch}), date)
                page = man_page.convert(self.help, "9.9", "s", man_page.page_date(
                    {"SOURCE_DATE_EPOCH": epoch}))
                self.assertIn('.TH QUAVLO 1 "%s" "quavlo 9.9"' % date, page)
        # Without it: the last commit's date, or the release's outside a git tree.
        self.assertRegex(man_page.page_date({}), r"^\d{4}-\d\d-\d\d$")
        self.assertRegex(self.page.splitlines()[1], r'^\.TH QUAVLO 1 "\d{4}-\d\d-\d\d" ')

    def test_sections_in_the_usual_order(self):
        titles = re.findall(r'^\.SH "?([A-Z ]+)"?$', self.page, re.M)
        self.assertEqual(titles, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                                  "ENVIRONMENT", "FILES", "SEE ALSO"])
        text = words(render(PAGE)[0])
        for name in ("QUAVLO_SOUNDFONT", "QUAVLO_DOWNLOAD_URL", "XDG_RUNTIME_DIR", "quavlo.dat",
                     "qvstop.dat", "quavlo.lock", "fluidsynth(1)"):
            self.assertIn(name, text)

    def test_the_soundfonts_listed_are_those_the_synth_tries(self):
        with open(os.path.join(SOURCE, "outputs", "synth_output.cpp"), encoding="utf-8") as f:
            source = f.read()
        tried = re.findall(r'"(/usr/share/[^"]+\.sf2)"', source)
        listed = [t for _, items in man_page.EXTRA_SECTIONS for terms, _ in items
                  for t in terms if t.endswith(".sf2")]
        self.assertEqual(listed, tried)

    def test_prose_is_rendered_as_whole_paragraphs(self):
        # On a page as wide as every paragraph, each description of --help that is prose
        # (not a table such as the trace's line formats) is one line: a line broken where
        # the help text breaks it would show as two.
        text, warnings = render(PAGE)
        self.assertEqual(warnings, "")
        lines = [words(line) for line in text.splitlines()]
        checked = 0
        for block in man_page.blocks(self.help):
            if not block[0].endswith(":") or len(block) < 2:
                continue
            for _, column, parts in man_page.entries(block[1:]):
                if any("  " in t and column is not None and i > column for i, t in parts):
                    continue
                prose = words(" ".join(t for _, t in parts))
                with self.subTest(prose[:40]):
                    # A short term stands on the line of its description.
                    self.assertTrue(any(line == prose or line.endswith(" " + prose)
                                        for line in lines), prose)
                    checked += 1
        self.assertGreater(checked, 40)

    def test_man_shows_it_without_a_warning(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        out = subprocess.run(["man", "--warnings", "-l", PAGE], capture_output=True, text=True,
                             env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"))
        self.assertEqual((out.returncode, out.stderr), (0, ""))
        self.assertIn("ENVIRONMENT", out.stdout)


if __name__ == "__main__":
    PROGRAM, PAGE, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1])
