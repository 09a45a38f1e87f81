#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Peak memory of --export against --trace on a message-heavy 10-minute song, for one or
more builds of quavlo side by side:

    /usr/bin/python3 bench/export_memory.py [--runs N] [--keep SONG] QUAVLO [QUAVLO ...]

The song: one section of 64 voices, each playing notes of 2 ticks at the start tempo
(10 ms a tick) for 10 minutes: 30,000 notes a voice, 3.84 million messages in all (the
offline tools keep at most 4,194,304). Each program runs --trace (to /dev/null) and --export
(in both formats) N times (default 3), interleaved run by run; the table gives the median
maximum resident set size (/usr/bin/time -v) of each, and the export's share of the trace's.
"""
import os
import statistics
import subprocess
import sys
import tempfile

MINUTES = 10
VOICES = 64
LENGTH = 2  # ticks a note
PERIOD_MS = 10


def song_bytes():
    notes = MINUTES * 60_000 // PERIOD_MS // LENGTH
    scale = 'CDEFGAB'
    voice = f'L{LENGTH:02X}' + (scale * (notes // len(scale) + 1))[:notes]
    return b'Message-heavy\r\n' + '|'.join(
        f'@{v % 16:X}O{2 + v % 4}' + voice for v in range(VOICES)).encode() + b'\r\n'


def peak_kib(cmd):
    r = subprocess.run(['/usr/bin/time', '-v'] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, errors='replace', timeout=900)
    rss = next(int(line.split(':')[1]) for line in r.stderr.splitlines()
               if 'Maximum resident set size' in line)
    if r.returncode != 0:
        sys.exit(f'{cmd} failed ({r.returncode}): {r.stderr[-2000:]}')
    return rss


def main():
    args = sys.argv[1:]
    runs = 3
    keep = None
    while args[:1] in (['--runs'], ['--keep']):
        if args[0] == '--runs':
            runs = int(args[1])
        else:
            keep = args[1]
        args = args[2:]
    programs = [os.path.abspath(p) for p in args]
    if not programs:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix='quavlo-bench-') as work:
        song = keep or os.path.join(work, 'heavy.dat')
        with open(song, 'wb') as f:
            f.write(song_bytes())
        out = os.path.join(work, 'out.mid')

        def modes(program):
            """--trace, then --export in each format the program has."""
            found = [('trace', [program, '--trace', song]),
                     ('export', [program, '--export', out, song])]
            if '--export-format' in subprocess.run([program, '--help'], capture_output=True,
                                                   text=True).stdout:
                found.append(('export, format 0',
                              [program, '--export', out, '--export-format', '0', song]))
            return found

        runs_of = {p: modes(p) for p in programs}
        results = {(p, m): [] for p in programs for m, _ in runs_of[p]}
        for _ in range(runs):
            for p in programs:
                for m, cmd in runs_of[p]:
                    results[(p, m)].append(peak_kib(cmd))
        print(f'| program | mode | peak RSS (median of {runs}) | of the trace\'s |')
        print('|---|---|---|---|')
        for p in programs:
            trace = statistics.median(results[(p, 'trace')])
            for m, _ in runs_of[p]:
                med = statistics.median(results[(p, m)])
                print(f'| {p} | {m} | {med / 1024:.1f} MiB | {med / trace:.2f}x |')


if __name__ == '__main__':
    main()
