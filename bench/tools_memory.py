#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Peak memory and output size of the offline tools (--export, --roll, --render) on songs
that show one "!M" box many times, for one or more builds of quavlo side by side:

    /usr/bin/python3 bench/tools_memory.py [--runs N] QUAVLO [QUAVLO ...]

The songs: loop B around loop A around one box of about 1,000 bytes (256 * 256 boxes in
the first tick), as one voice (1,050 bytes) and as 64 such voices (64 KiB). Each program
runs each tool on each song N times (default 3), the programs interleaved run by run;
the table gives the median maximum resident set size (/usr/bin/time -v) and the size of
the file written, or the exit status when the tool failed.
"""
import os
import statistics
import subprocess
import sys
import tempfile

SOUNDFONT = '/usr/share/sounds/sf2/TimGM6mb.sf2'


def nested(text_bytes):
    return 'ZFF`JFFK!M' + 'A' * text_bytes + '*~'


def songs():
    one = b'NESTED\r\n' + nested(1050 - 8 - 12).encode()
    many = b'NESTED64\r\n' + '|'.join([nested(1024 - 13)] * 64).encode()
    assert len(one) == 1050 and len(many) == 64 * 1024 + 9, (len(one), len(many))
    return [('nested 1,050 B', one), ('nested 64 KiB', many)]


TOOLS = [('export', ['--export', 'out.mid']), ('roll', ['--roll', 'out.svg']),
         ('render', ['--render', 'out.wav', '--soundfont', SOUNDFONT, '--tail', '0'])]


def run(program, args, song, work):
    out = os.path.join(work, args[1])
    if os.path.exists(out):
        os.remove(out)
    cmd = ['/usr/bin/time', '-v', program] + [args[0], out] + args[2:] + [song]
    r = subprocess.run(cmd, capture_output=True, text=True, errors='replace', timeout=900)
    rss = next(int(line.split(':')[1]) for line in r.stderr.splitlines()
               if 'Maximum resident set size' in line)
    status = next(int(line.split(':')[1]) for line in r.stderr.splitlines()
                  if 'Exit status' in line) if 'Exit status' in r.stderr else r.returncode
    size = os.path.getsize(out) if os.path.exists(out) else None
    return rss, size, status


def main():
    args = sys.argv[1:]
    runs = 3
    if args[:1] == ['--runs']:
        runs = int(args[1])
        args = args[2:]
    programs = [os.path.abspath(p) for p in args]
    if not programs:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix='quavlo-bench-') as work:
        rows = []
        for name, data in songs():
            song = os.path.join(work, 'song.dat')
            with open(song, 'wb') as f:
                f.write(data)
            for tool, targs in TOOLS:
                got = {p: [] for p in programs}
                for _ in range(runs):
                    for p in programs:  # interleaved
                        got[p].append(run(p, targs, song, work))
                for p in programs:
                    rss = statistics.median(g[0] for g in got[p]) / 1024
                    size, status = got[p][-1][1], got[p][-1][2]
                    if size is None or status != 0:
                        shown = 'exit %d' % status
                    elif size >= 1e6:
                        shown = '%.1f MB' % (size / 1e6)
                    else:
                        shown = '%.1f kB' % (size / 1e3)
                    rows.append((name, tool, p, '%.0f MB' % rss, shown))
    print('| song | tool | program | max RSS (median of %d) | output |' % runs)
    print('|---|---|---|---|---|')
    for row in rows:
        print('| %s |' % ' | '.join(row))


if __name__ == '__main__':
    main()
