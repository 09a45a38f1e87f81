#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The trace against the floor of the machine, and export's peak memory against the trace's.

    python3 bench/trace_speed.py [--build build/release] [--before OLD_QUAVLO] [--pairs 11]

It writes a message-heavy song (16 voices of two-tick notes at 3 ms ticks for ten minutes:
3.2 million messages, a 74.7 MB trace), then runs, interleaved, for each of the pairs:
  - `quavlo --trace SONG > /dev/null`, the whole process timed (exec, load, play, write);
  - the floor, bench/trace_floor: the same lines made from their five numbers with
    std::to_chars into a 64 KiB block and written a block at a time (only that loop timed,
    its reading of the trace before the clock starts is left out);
  - with --before, the same trace of another quavlo (an older build).
It prints the medians, the ratio to the floor, and the peak resident memory (max RSS from
wait4) of --trace and --export of the same song.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def heavy_song(path: Path) -> Path:
    voice = " L02 O3 ` Z61 K JFF CDEF * ~"
    voices = ["TBF" + voice] + [voice] * 15
    path.write_bytes(("Heavy\r\n" + "|".join(voices) + "\r\n").encode("cp1252"))
    return path


def timed(cmd, stdout=subprocess.DEVNULL):
    """Wall seconds, CPU seconds (user + system), max RSS in KiB and stderr of a run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{cmd[0]} failed: {err}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--before", help="another quavlo to trace the same song with")
    parser.add_argument("--pairs", type=int, default=11)
    args = parser.parse_args()
    quavlo = str(Path(args.build) / "quavlo")
    floor = str(Path(args.build) / "bench" / "trace_floor")
    with tempfile.TemporaryDirectory() as tmp:
        tmpdir = Path(tmp)
        song = heavy_song(tmpdir / "heavy.dat")
        trace = tmpdir / "heavy.trace"
        with trace.open("wb") as out:
            subprocess.run([quavlo, "--trace", str(song)], stdout=out, check=True)
        size = trace.stat().st_size
        lines = sum(1 for _ in trace.open("rb"))
        runs = {"ours": [], "floor": [], "before": []}
        for _ in range(args.pairs):
            runs["ours"].append(timed([quavlo, "--trace", str(song)])[:2])
            runs["floor"].append(tuple(float(x) for x in timed([floor, str(trace)])[3].split()))
            if args.before:
                runs["before"].append(timed([args.before, "--trace", str(song)])[:2])
        trace_rss = timed([quavlo, "--trace", str(song)])[2]
        export_rss = timed([quavlo, "--export", str(tmpdir / "heavy.mid"), str(song)])[2]
        print(f"song: {lines:,} lines, {size / 1e6:.1f} MB of trace; {args.pairs} interleaved runs")

        def median(name, which):
            return statistics.median(run[which] for run in runs[name])

        fw, fc = median("floor", 0), median("floor", 1)
        print(f"floor (to_chars + 64 KiB writes): wall {fw * 1000:4.0f} ms, CPU {fc * 1000:4.0f} ms")
        for name, label in (("ours", "quavlo --trace"), ("before", "before --trace")):
            if runs[name]:
                w, c = median(name, 0), median(name, 1)
                print(f"{label} (whole process):   wall {w * 1000:4.0f} ms = {w / fw:.2f} x,"
                      f" CPU {c * 1000:4.0f} ms = {c / fc:.2f} x the floor's")
        print(f"peak RSS: --trace {trace_rss / 1024:.1f} MiB, --export {export_rss / 1024:.1f} MiB"
              f" = {export_rss / trace_rss:.2f} x")


if __name__ == "__main__":
    main()
