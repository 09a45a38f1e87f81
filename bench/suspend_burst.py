#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What goes out after a player is stopped and continued: two builds, interleaved.

A song of 8 voices of 20 ms notes plays live to a --log (on the built-in synth with a
soundfont that is not there, so in silence); after 1 s the player is stopped (SIGTSTP, as Ctrl-Z, or SIGSTOP) for
PAUSE seconds and continued. From each log: the most messages sent within any 2 ms (the final
silence left out; the start-up's 64 and the first tick's 16 make 80), the song time those
messages span, and how many went out more than 50 ms after their time. Medians of RUNS runs
of each build, run in turns.

    python3 bench/suspend_burst.py OLD_QUAVLO NEW_QUAVLO [--signal stop|tstp] [--pause S] [--runs N]
"""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time


def run(quavlo, sig, pause, work):
    env = dict(os.environ, XDG_RUNTIME_DIR=work)
    song = os.path.join(work, "song.dat")
    log = os.path.join(work, "play.log")
    with open(song, "wb") as f:
        f.write(b"T\r\n" + b"|".join(b"@%X L02 O4 " % c + b"CDEFGAB" * 60 for c in range(8))
                + b"\r\n")
    p = subprocess.Popen([quavlo, "--quiet", "--soundfont", "/nonexistent/quavlo-bench.sf2", "--log", log,
                          song], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    p.send_signal(sig)
    time.sleep(pause)
    p.send_signal(signal.SIGCONT)
    p.wait(timeout=60)
    msgs = []
    with open(log) as f:
        for line in f:
            x = line.split()
            if len(x) == 6 and x[2].isdigit():
                msgs.append((int(x[1]), int(x[5])))
    msgs = msgs[:-48]
    most, span, j = 0, 0, 0
    for i in range(len(msgs)):
        while msgs[i][1] - msgs[j][1] > 2000:
            j += 1
        if i - j + 1 > most:
            most, span = i - j + 1, msgs[i][0] - msgs[j][0]
    late = sum(1 for ms, us in msgs if us - ms * 1000 > 50_000)
    return most, span, late


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--signal", choices=("stop", "tstp"), default="tstp")
    ap.add_argument("--pause", type=float, default=1.2)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    sig = signal.SIGSTOP if a.signal == "stop" else signal.SIGTSTP
    rows = {"old": [], "new": []}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(a.runs):
            for name in ("old", "new"):
                rows[name].append(run(getattr(a, name), sig, a.pause, work))
    print("| build | signal | pause | most messages in 2 ms | song ms they span | "
          "messages > 50 ms late |")
    print("|---|---|---|---|---|---|")
    for name, r in rows.items():
        print("| %s | SIG%s | %.1f s | %g | %g | %g |" % (
            name, a.signal.upper(), a.pause, statistics.median(x[0] for x in r),
            statistics.median(x[1] for x in r), statistics.median(x[2] for x in r)))


if __name__ == "__main__":
    main()
