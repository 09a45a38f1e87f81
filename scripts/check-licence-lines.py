#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source file of the tree names its licence: an SPDX-License-Identifier line among its
first three lines (a #! line or the like may come first).

    scripts/check-licence-lines.py [ROOT]

Prints one line per file that lacks it, and a count; exits 1 when any does. Data (songs,
traces, corpora), JSON and Markdown are left alone, as are build folders and npm's packages.
"""

import os
import sys

SOURCE_SUFFIXES = (".c", ".h", ".cpp", ".py", ".sh", ".js", ".mjs", ".cmake", ".map", ".list",
                   ".css", ".html", ".in", ".bash", ".fish", ".dict", ".supp", ".suppr")
SOURCE_NAMES = ("CMakeLists.txt", "run", "_quavlo", "rules")
SKIPPED_FOLDERS = {".git", "node_modules", "corpus", "golden", "fixtures"}


def sources(root):
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIPPED_FOLDERS and not (rel == "." and d.startswith("build")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES) or name in SOURCE_NAMES:
                yield os.path.normpath(os.path.join(rel, name))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    missing = 0
    checked = 0
    for path in sources(root):
        checked += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            head = [f.readline() for _ in range(3)]
        if not any("SPDX-License-Identifier: MIT" in line for line in head):
            print(f"{path}:1: no SPDX-License-Identifier line in its first three lines")
            missing += 1
    print(f"{missing} of {checked} source files without a licence line")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
