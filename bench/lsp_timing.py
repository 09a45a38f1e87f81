#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The language server on the 256 x 64 grid beside the check alone: key to diagnostics
(a one-character change to the publish of its diagnostics, with the debounce set to 0),
hover (request to answer, the first after a change, which reads the song's outline, and
the next), and the server's peak memory beside the check's, in interleaved rounds; medians.

Usage: lsp_timing.py [QUAVLO] [--rounds N]   (default: build/release/quavlo, 11 rounds)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "process"))
from lsp_client import Client  # noqa: E402

URI = "file:///bench/grid.dat"


def grid_text():
    """256 sections of 64 voices, each a bar of short notes (bench/report.py's grid)."""
    voice = "L03CDEFGAB>C<BAGFEDC"
    return "Grid\r\n" + "\u00fe".join("|".join([voice] * 64) for _ in range(256)) + "\r\n"


def check_alone(program, path):
    """Wall seconds and peak KiB of quavlo --check on the file."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(program, [program, "--check", path])
    _, _, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("quavlo", nargs="?", default=os.path.join(HERE, "..", "build", "release",
                                                              "quavlo"))
    ap.add_argument("--rounds", type=int, default=11)
    args = ap.parse_args()
    program = os.path.abspath(args.quavlo)
    text = grid_text()
    last_line = text.count("\r\n") - 1  # the song's one line of text
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "grid.dat")
        with open(path, "wb") as f:
            f.write(text.encode("cp1252"))
        client = Client(program)
        client.initialize(options={"debounceMs": 0})
        client.open(URI, text)
        client.diagnostics(URI, 1, timeout=300)
        rows = {"check alone (process)": [], "key to diagnostics": [], "hover after a change": [],
                "hover": []}
        peaks_check = []
        version = 1
        # A note near the end of the text: the hover walks its voice from its start.
        at = {"line": 1, "character": len(text.split("\r\n")[1]) - 3}
        for r in range(args.rounds):
            wall, peak = check_alone(program, path)
            rows["check alone (process)"].append(wall)
            peaks_check.append(peak)
            # One key: the first note of the last voice becomes another and back.
            version += 1
            ch = "D" if version % 2 == 0 else "C"
            start = time.perf_counter()
            client.change(URI, version, [{"range": {"start": {"line": 1, "character": 3},
                                                    "end": {"line": 1, "character": 4}},
                                          "text": ch}])
            client.diagnostics(URI, version, timeout=300)
            rows["key to diagnostics"].append(time.perf_counter() - start)
            for name in ("hover after a change", "hover"):
                start = time.perf_counter()
                client.request("textDocument/hover", {"textDocument": {"uri": URI},
                                                      "position": at})
                rows[name].append(time.perf_counter() - start)
        server_peak = peak_kib(client.proc.pid)
        client.close()
    print("256 x 64 grid, %d bytes, %d rounds (medians):" % (len(text), args.rounds))
    for name, values in rows.items():
        print("  %-24s %8.1f ms" % (name, statistics.median(values) * 1000))
    check_peak = statistics.median(peaks_check)
    print("  %-24s %8d KiB" % ("check's peak memory", check_peak))
    print("  %-24s %8d KiB (%.2f x the check's)" % ("server's peak memory", server_peak,
                                                     server_peak / check_peak))


if __name__ == "__main__":
    main()
