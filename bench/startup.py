#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Start-up of the player against a peer, in interleaved pairs: the medians of N runs each.

  python3 bench/startup.py --base OTHER_QUAVLO [--new build/release/quavlo] [--runs 21]
                           [--soundfont FILE ...]

Two figures:
- `--trace` of a small song (examples/first-melody.dat): wall time from spawn to exit and the
  maximum resident set (/usr/bin/time's, as -v shows it), NEW against BASE
  (say main's binary).
- exec to the first note-on on the synth, NEW against fluidsynth with the same soundfont, both
  on a JACK server of their own (jackd's dummy driver: there is no sound device): each plays
  one note (a one-note song; a one-note MIDI file for `fluidsynth -ni -a jack`). The common
  point is the first call of fluid_synth_noteon, timed by a preloaded shim
  (bench/first_noteon_shim.c, built here) on CLOCK_MONOTONIC, from the moment just before
  the spawn, on the same clock.
Each pair runs in alternating order, so that drift and caches touch both alike.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def spawn_measured(argv):
    """Wall seconds of one run (spawned directly), and its max RSS in KiB from a second run
    under /usr/bin/time, which forks a small process of its own: a spawn from this Python
    would count Python's own pages before the exec. Output discarded."""
    devnull = os.open(os.devnull, os.O_RDWR)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status, _ = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} failed: {status}")
    timed = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, check=True)
    return wall, int(timed.stderr.split()[-1])


def first_noteon(argv, env, stamp):
    """Seconds from just before the spawn to the first fluid_synth_noteon of the process."""
    if os.path.exists(stamp):
        os.unlink(stamp)
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not (os.path.exists(stamp) and os.path.getsize(stamp) > 0):
        if time.monotonic() > deadline or proc.poll() is not None:
            proc.kill()
            sys.exit(f"{argv}: no note-on")
        time.sleep(0.001)
    proc.terminate()
    proc.wait()
    with open(stamp) as f:
        return (int(f.read()) - start) / 1e9


def one_note_midi(path):
    """Format 0, 480 ticks a quarter: note 72 at 0, off after a quarter."""
    track = bytes([0x00, 0x90, 72, 127, 0x83, 0x60, 0x80, 72, 0, 0x00, 0xFF, 0x2F, 0x00])
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 0x01, 0xE0]))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)


def pairs(runs, a, b):
    """Runs a and b alternately (a first on even rounds); their results as two lists."""
    ra, rb = [], []
    for i in range(runs):
        if i % 2 == 0:
            ra.append(a())
            rb.append(b())
        else:
            rb.append(b())
            ra.append(a())
    return ra, rb


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", required=True, help="the quavlo to compare the trace with")
    ap.add_argument("--new", default=os.path.join(ROOT, "build/release/quavlo"))
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--soundfont", action="append",
                    help="soundfonts for the note-on figure (default: TimGM6mb)")
    args = ap.parse_args()
    song = os.path.join(ROOT, "examples/first-melody.dat")
    med = statistics.median

    print(f"--trace {os.path.relpath(song, ROOT)}, {args.runs} interleaved pairs, medians")
    new, base = pairs(args.runs, lambda: spawn_measured([args.new, "--trace", song]),
                      lambda: spawn_measured([args.base, "--trace", song]))
    for name, r in (("new", new), ("base", base)):
        print(f"  {name:5} wall {med(w for w, _ in r) * 1e3:6.2f} ms   "
              f"max RSS {med(m for _, m in r) / 1024:5.2f} MiB")
    print(f"  new/base wall {med(w for w, _ in new) / med(w for w, _ in base):.2f}, "
          f"RSS {med(m for _, m in new) / med(m for _, m in base):.2f}")

    fonts = args.soundfont or ["/usr/share/sounds/sf2/TimGM6mb.sf2"]
    work = tempfile.mkdtemp(prefix="quavlo-startup-")
    jackd = None
    try:
        shim = os.path.join(work, "shim.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", shim,
                        os.path.join(ROOT, "bench/first_noteon_shim.c"), "-ldl"], check=True)
        one_dat = os.path.join(work, "one.dat")
        with open(one_dat, "wb") as f:
            f.write(b"One note\r\nL10 O4 C\r\n")
        one_mid = os.path.join(work, "one.mid")
        one_note_midi(one_mid)
        server = f"quavlo-startup-{os.getpid()}"
        env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
                   JACK_NO_START_SERVER="1", XDG_RUNTIME_DIR=work)
        jackd = subprocess.Popen(["jackd", "-n", server, "-d", "dummy", "-r", "48000",
                                  "-p", "256"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        stamp = os.path.join(work, "stamp")
        run_env = dict(env, LD_PRELOAD=shim, FIRST_NOTEON_FILE=stamp)
        run_env.pop("DISPLAY", None)
        fluidsynth = shutil.which("fluidsynth")
        for font in fonts:
            print(f"exec to the first note-on, {os.path.basename(font)}, JACK dummy server, "
                  f"{args.runs} interleaved pairs, medians")
            q, fs = pairs(
                args.runs,
                lambda: first_noteon([args.new, "--quiet", "--no-gui", "--soundfont", font,
                                      one_dat], run_env, stamp),
                lambda: first_noteon([fluidsynth, "-ni", "-a", "jack", "-g", "0.4", font,
                                      one_mid], run_env, stamp))
            print(f"  quavlo     {med(q) * 1e3:7.1f} ms")
            print(f"  fluidsynth {med(fs) * 1e3:7.1f} ms")
            print(f"  quavlo/fluidsynth {med(q) / med(fs):.2f}")
    finally:
        if jackd:
            jackd.terminate()
            jackd.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
