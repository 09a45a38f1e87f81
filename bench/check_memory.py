#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak memory of `quavlo --check` on the largest files of one byte repeated: 16 MiB of "|"
(millions of voices past the 64th) and of CR (millions of empty lines), against the song's
size. With two programs (say a build before and after a change), their runs alternate and
the medians of each are compared.

Usage: check_memory.py QUAVLO [QUAVLO_BEFORE] [--runs N]
"""
import argparse
import os
import statistics
import sys
import tempfile

SIZE = 16 << 20  # the largest song file


def peak_kib(program, path):
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(program, [program, "--check", path])
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss  # KiB on Linux


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("programs", nargs="+")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        files = {}
        for name, byte in (("bars", b"|"), ("crs", b"\r")):
            title = b"Big\r\n"
            path = os.path.join(d, name + ".dat")
            with open(path, "wb") as f:
                f.write(title + byte * (SIZE - len(title)))
            files[name] = path
        for name, path in files.items():
            peaks = {p: [] for p in args.programs}
            for _ in range(args.runs):
                for p in args.programs:
                    peaks[p].append(peak_kib(p, path))
            for p in args.programs:
                m = statistics.median(peaks[p])
                print("%-5s %-40s median peak %7.1f MiB = %5.2f bytes per input byte (%d runs)"
                      % (name, p, m / 1024, m * 1024 / SIZE, args.runs))


if __name__ == "__main__":
    sys.exit(main())
