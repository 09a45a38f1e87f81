#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the status line's length of play costs live play: runs with the status line (stderr a
terminal) and with --quiet, in turns, on a song of about an hour (64 voices).

The status line finds the length of play by a silent run of the whole song on a thread of its
own. For each run: the wall time of the whole process for --ticks TICKS (start-up, TICKS
ticks of 3 ms, the end), and the lateness of each tick's first message (its logged send time
less its scheduled time) over those ticks, p50 and p99. Medians over RUNS runs of each kind.
Also the time of `--check` of the song, which runs it silently the same way.

    python3 bench/status_line.py [--quavlo PATH] [--runs N] [--ticks N]
"""
import argparse
import os
import pty
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SILENT = ("--soundfont", "/nonexistent/quavlo-bench.sf2")


def hour_song():
    """64 voices at 3 ms ticks: 16 notes of 3 ticks in loop A (256 passes) in loop B (91
    passes), 1,118,208 ticks, 55 min 55 s."""
    voices = ["TFF" if v == 0 else "" for v in range(64)]
    body = " L03 O4 ` Z5A K JFF CDEFGAHCDEFGAHCD * ~"
    return b"Hour\r\n" + "|".join(v + body for v in voices).encode() + b"\r\n"


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, max(0, -(-len(values) * q // 100) - 1))]


def play(quavlo, song, work, ticks, quiet):
    log = os.path.join(work, "play.log")
    master, slave = pty.openpty()
    args = [quavlo, *SILENT, "--ticks", str(ticks), "--log", log, song]
    if quiet:
        args.insert(1, "--quiet")
    started = time.monotonic()
    p = subprocess.Popen(args, env=dict(os.environ, XDG_RUNTIME_DIR=work),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    p.wait()
    took = time.monotonic() - started
    os.close(master)
    assert p.returncode == 0, seen
    assert (b"section 0 (0..0)" in seen) != quiet, seen
    first = {}
    with open(log) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 6 and fields[2].isdigit() and int(fields[0]) > 1:
                first.setdefault(int(fields[0]), int(fields[5]) - int(fields[1]) * 1000)
    late = list(first.values())
    return took, percentile(late, 50), percentile(late, 99)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quavlo", default=os.path.join(HERE, "..", "build", "release", "quavlo"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--ticks", type=int, default=300)
    args = ap.parse_args()
    quavlo = os.path.abspath(args.quavlo)
    with tempfile.TemporaryDirectory(prefix="quavlo-status-") as work:
        os.chmod(work, 0o700)
        song = os.path.join(work, "hour.dat")
        with open(song, "wb") as f:
            f.write(hour_song())
        started = time.monotonic()
        check = subprocess.run([quavlo, "--check", song], capture_output=True, text=True)
        print("--check of the song: %.2f s; %s" % (
            time.monotonic() - started,
            [l.strip() for l in check.stdout.splitlines() if "duration" in l][0]))
        rows = {False: [], True: []}
        for _ in range(args.runs):
            for quiet in (False, True):
                rows[quiet].append(play(quavlo, song, work, args.ticks, quiet))
        print("%d runs each, in turns, --ticks %d (%.1f s of play); medians:"
              % (args.runs, args.ticks, args.ticks * 0.003))
        print("%-22s %10s %12s %12s" % ("", "wall (s)", "late p50 us", "late p99 us"))
        for quiet, name in ((False, "status line"), (True, "--quiet")):
            took, p50, p99 = zip(*rows[quiet])
            print("%-22s %10.3f %12d %12d" % (name, statistics.median(took),
                                              statistics.median(p50), statistics.median(p99)))


if __name__ == "__main__":
    main()
