#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Live timing of quavlo against this machine's wake-up latency floor.

Plays generated songs for real at 3 ms and 10 ms ticks with --log and, at the same time,
runs cyclictest (Debian's rt-tests) at the same interval with the same scheduling policy
that the player got. For each tick the lateness of its first message is its logged send
time minus its scheduled time; the table gives p50, p99 and max of these, the lateness at
the end of play (the drift: the schedule is absolute, so it must not grow with the song's
length), the player's CPU time (user + system, from wait4) as a fraction of its wall time, the
floor's p50, p99 and max, and the ratios player / floor. The end drift is the median
lateness of the last 100 ticks.

    python3 bench/live_timing.py            # short: 1-minute songs (about 2 minutes)
    python3 bench/live_timing.py --full     # 1- and 10-minute songs (about 22 minutes)
    python3 bench/live_timing.py --quavlo OLD NEW --runs 3   # builds against each other

With several builds and runs, the runs go in turns (run 1 of each build, then run 2 of each,
...), so that the builds see the same machine, and each row gives the medians over the runs
of each figure and of each run's ratios to the floor that ran beside it.

The player plays on the built-in synth with a soundfont that is not there, so in silence (one
warning), and the figures are those of the player itself; --port NAME sends to a real port.
"""
import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_QUAVLO = os.path.join(HERE, "..", "build", "release", "quavlo")
NOTES = "CDEFGA"
# The drift at the end: the median lateness of the last ticks (the end of play among them),
# so that one late wake-up is not taken for an offset of the schedule.
DRIFT_TICKS = 100
# Silent play: the built-in synth without its soundfont plays in silence, with one warning.
SILENT = ("--soundfont", "/nonexistent/quavlo-bench.sf2")


def tempo_for(interval_ms):
    """The slowest tempo whose tick period, ceil(573 / tempo) ms, is `interval_ms`."""
    for tempo in range(1, 256):
        if -(-573 // tempo) == interval_ms:
            return tempo
    raise SystemExit("no tempo gives a %d ms tick" % interval_ms)


def timing_song(interval_ms, seconds):
    """Two voices of notes two ticks long, one tick apart: a message on every tick but the
    second, one section, ending after about `seconds`."""
    ticks = seconds * 1000 // interval_ms
    n = ticks // 2
    melody = (NOTES * (n // len(NOTES) + 1))[:n]
    v0 = "T%02X L02 O4 " % tempo_for(interval_ms) + melody
    v1 = "L03 O5 C L02 " + melody[:-1]
    return ("Timing %d ms\r\n%s|%s\r\n" % (interval_ms, v0, v1)).encode("cp1252"), ticks


def percentile(sorted_values, q):
    """Nearest-rank percentile of a sorted list."""
    if not sorted_values:
        return float("nan")
    rank = max(1, -(-len(sorted_values) * q // 100))
    return sorted_values[int(rank) - 1]


def hist_percentile(hist, total, q):
    """Nearest-rank percentile of a histogram {value: count} with `total` samples."""
    rank = max(1, -(-total * q // 100))
    seen = 0
    for value in sorted(hist):
        seen += hist[value]
        if seen >= rank:
            return value
    return float("inf")  # in the overflow bucket


def tick_lateness(log_path):
    """Lateness in µs of the first message of every waited-for tick, in order. A log line
    is `PASS MS S D1 D2 MICROS`; pass 0 is the start-up and pass 1 starts without a wait."""
    with open(log_path) as f:
        lines = [line.split() for line in f]
    if not lines or lines[-1][2:3] != ["end"]:
        raise SystemExit("%s: the log does not end with the end line" % log_path)
    late = []
    seen = set()
    for fields in lines:
        if len(fields) != 6 or not fields[2].isdigit():
            continue
        key = (int(fields[0]), int(fields[1]))  # the end of play has its own time
        if key[0] < 2 or key in seen:
            continue
        seen.add(key)
        late.append(int(fields[5]) - key[1] * 1000)
    return late


def run_cyclictest(interval_ms, loops, policy, priority, json_path):
    cmd = ["cyclictest", "--default-system", "-q", "-t1", "-i", str(interval_ms * 1000),
           "-l", str(loops), "-h", "100000", "--json=" + json_path]
    if policy == "fifo":
        cmd += ["-p", str(priority)]
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def floor_stats(json_path):
    with open(json_path) as f:
        thread = json.load(f)["thread"]["0"]
    hist = {int(k): v for k, v in thread.get("histogram", {}).items()}
    total = thread["cycles"]
    return {q: hist_percentile(hist, total, q) for q in (50, 99)} | {"max": thread["max"]}


def measure(quavlo, interval_ms, seconds, port, work):
    song_bytes, ticks = timing_song(interval_ms, seconds)
    name = "t%d-%ds" % (interval_ms, seconds)
    song = os.path.join(work, name + ".dat")
    log = os.path.join(work, name + ".log")
    runtime = os.path.join(work, name + "-run")
    os.mkdir(runtime, 0o700)
    with open(song, "wb") as f:
        f.write(song_bytes)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    started = time.monotonic()
    output = ["--port", port] if port else list(SILENT)
    player = subprocess.Popen([quavlo, "--quiet", *output, "--log", log, song],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    # The player takes its real-time priority (if granted) when play starts.
    time.sleep(0.2)
    try:
        policy = "fifo" if os.sched_getscheduler(player.pid) & 0xFF == os.SCHED_FIFO \
            else "other"
        priority = os.sched_getparam(player.pid).sched_priority
    except OSError:
        policy, priority = "other", 0
    ct_json = os.path.join(work, name + "-cyclictest.json")
    floor = run_cyclictest(interval_ms, ticks, policy, priority, ct_json)
    _, status, usage = os.wait4(player.pid, 0)
    wall = time.monotonic() - started
    player.returncode = os.waitstatus_to_exitcode(status)
    _, ct_err = floor.communicate()
    if player.returncode != 0:
        raise SystemExit("quavlo ended with status %d" % player.returncode)
    if floor.returncode != 0:
        raise SystemExit("cyclictest failed: %s" % ct_err.decode(errors="replace").strip())
    late = tick_lateness(log)
    ordered = sorted(late)
    return {
        "interval": interval_ms, "seconds": seconds, "ticks": len(late),
        "policy": policy if policy == "other" else "fifo %d" % priority,
        "p50": percentile(ordered, 50), "p99": percentile(ordered, 99), "max": ordered[-1],
        "drift": percentile(sorted(late[-DRIFT_TICKS:]), 50),
        "cpu": 100.0 * (usage.ru_utime + usage.ru_stime) / wall,
        "floor": floor_stats(ct_json),
    }


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (model, os.cpu_count(), platform.release())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--full", action="store_true", help="1- and 10-minute songs")
    ap.add_argument("--seconds", type=int, nargs="+", help="song lengths (default: 60)")
    ap.add_argument("--intervals", type=int, nargs="+", default=[3, 10])
    ap.add_argument("--quavlo", nargs="+", default=[DEFAULT_QUAVLO],
                    help="one or more builds, measured in turns")
    ap.add_argument("--runs", type=int, default=1, help="runs of each build (medians)")
    ap.add_argument("--port", help="MIDI port to play to (default: none, silent)")
    ap.add_argument("--keep", help="keep the songs, logs and cyclictest output in this folder")
    args = ap.parse_args()
    seconds = args.seconds or ([60, 600] if args.full else [60])
    if not shutil.which("cyclictest"):
        raise SystemExit("cyclictest not found: apt-get install rt-tests")
    builds = [os.path.abspath(q) for q in args.quavlo]
    for quavlo in builds:
        if not os.access(quavlo, os.X_OK):
            raise SystemExit("no quavlo at %s: build the release preset first" % quavlo)

    work = args.keep or tempfile.mkdtemp(prefix="quavlo-timing-")
    os.makedirs(work, exist_ok=True)
    rows = []
    try:
        for s in seconds:
            for interval in args.intervals:
                runs = {q: [] for q in builds}
                for run in range(args.runs):
                    for b, quavlo in enumerate(builds):
                        print("playing %d s at %d ms ticks, build %d, run %d ..."
                              % (s, interval, b + 1, run + 1), file=sys.stderr)
                        here = os.path.join(work, "b%d-r%d" % (b + 1, run + 1))
                        os.makedirs(here, exist_ok=True)
                        runs[quavlo].append(measure(quavlo, interval, s, args.port, here))
                for b, quavlo in enumerate(builds):
                    rows.append((b + 1, summary(runs[quavlo])))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    print("Live timing on %s" % machine())
    for b, quavlo in enumerate(builds):
        print("build %d: %s" % (b + 1, quavlo))
    print("lateness of each tick's first message against its schedule, in µs; floor: "
          "cyclictest at the same interval and policy, run alongside; %d run(s) of each "
          "build in turns, medians" % args.runs)
    print()
    # One build: the table of old, which bench/report.py reads; several: a column for each
    # row's build.
    several = len(builds) > 1
    print(("| build " if several else "") +
          "| tick | song | ticks | policy | p50 | p99 | max | end drift | CPU "
          "| floor p50 | floor p99 | floor max | p50 ratio | p99 ratio |")
    print(("|---" if several else "") + "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for b, r in rows:
        f = r["floor"]
        song = "%d min" % (r["seconds"] // 60) if r["seconds"] % 60 == 0 else "%d s" % r["seconds"]
        print(("| %d " % b if several else "") +
              "| %d ms | %s | %d | %s | %d | %d | %d | %d | %.2f %% | %d | %d | %d | %.2f | %.2f |"
              % (r["interval"], song, r["ticks"], r["policy"], r["p50"],
                 r["p99"], r["max"], r["drift"], r["cpu"], f[50], f[99], f["max"],
                 r["p50 ratio"], r["p99 ratio"]))


def summary(runs):
    """The medians of the runs' figures, and of each run's own ratios to its floor."""
    mid = statistics.median
    first = runs[0]
    out = {k: first[k] for k in ("interval", "seconds", "ticks", "policy")}
    for k in ("p50", "p99", "max", "drift", "cpu"):
        out[k] = mid(r[k] for r in runs)
    out["floor"] = {k: mid(r["floor"][k] for r in runs) for k in (50, 99, "max")}
    for q in (50, 99):
        out["p%d ratio" % q] = mid(r["p%d" % q] / r["floor"][q] if r["floor"][q] else
                                   float("nan") for r in runs)
    return out


if __name__ == "__main__":
    main()
