#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks that every source file of the library and the program includes only from its own
layer or from a layer below it. The layers, from the bottom up:

  song       the song file, the voice grid, the macro passes
  sequencer  the voice state, the tick engine, the command groups, the loop guard and the
             output interface the engine sends into
  play       the play loop and its schedule, the clock interface, the trace, the offline
             clock and recording, the wire form of messages
  platform   the POSIX and Windows layers, the windows, the notice, files
  outputs    the synth, the ports, the MIDI mapper, the log
  tools      export, render, resampler, check, piano roll
  lsp        the language server: the song as an editor reads it, the protocol
  api        the C API (include/quavlo and api/)
  cli        the program: main, options, help, live play, the status line

Usage: check-layers.py [ROOT]   (default: the folder above this script)
Prints every upward include with its file and line and exits 1 when there is one."""

import os
import re
import sys

LAYERS = ["song", "sequencer", "play", "platform", "outputs", "tools", "lsp", "api", "cli"]
# Folders whose files belong to a layer without being named after it.
ALIASES = {"include": "api"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(relpath):
    top = relpath.split("/", 1)[0]
    top = ALIASES.get(top, top)
    return LAYERS.index(top) if top in LAYERS else None


def check(root):
    faults = []
    for top in LAYERS + list(ALIASES):
        base = os.path.join(root, top)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".c", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                own = layer_of(rel)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = layer_of(m.group(1))
                        if target is not None and target > own:
                            faults.append("%s:%d: %s (layer %s) includes %s (layer %s, above it)"
                                          % (rel, number, rel, LAYERS[own], m.group(1),
                                             LAYERS[target]))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print("%d upward include%s" % (len(faults), "" if len(faults) == 1 else "s"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
