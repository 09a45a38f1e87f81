#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Render speed: quavlo --render against Debian fluidsynth's own -F render of the MIDI file
that quavlo --export writes of the same song, same soundfont, same rate, in the same run.
Run on demand:

    /usr/bin/python3 bench/render_speed.py [QUAVLO] [SOUNDFONT] [--pairs N] [--before QUAVLO]

Two generated songs of 3 minutes at 10 ms ticks: a dense one (16 voices on 16 channels, a
note every 120 ms on each) and a sparse one (2 voices). Each is rendered on 1 and on 4 cores:
quavlo with --jobs N, fluidsynth with -o synth.cpu-cores=N. One round renders every song and
core count once with each program, the order of the two programs swapped from one round to
the next; N rounds (default 5) give N interleaved pairs. The table has the medians of the wall
time of each (whole process) and their ratio, and the ratio of the medians of the real-time
factors (seconds of audio written per second of wall time): fluidsynth -F writes some 20 s
more, mostly silence after the song, where quavlo writes a 2 s tail. --before QUAVLO adds an
older build of the program to each round, on 1 core.

--draft adds to each round, on 1 core, quavlo --render --quality draft --jobs 1 and Debian
TiMidity++'s render of the same MIDI file (timidity -c CFG -Ow, CFG one line naming the same
soundfont), in turn with the others, and a second table of those three.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time
import wave

RATE = 44100
HEX = '0123456789ABCDEF'


def dense_song():
    """16 voices on 16 channels, their own programs and pans; a note every 120 ms on each,
    the notes gated at 100 ms (their release runs on); 188 passes of 96 ticks: 3:00.5."""
    patterns = ['CEGE DFAF', 'C.G.A.E.', 'EGBG FACA', 'C,01 A,01 F,01 G,01']
    voices = []
    for v in range(16):
        if v == 9:
            voices.append('@9 L0C $60 JBB K O3 C D C D C D C D *')
        else:
            voices.append('@%s %%%02X =%02X X0A L0C O%d JBB K %s *' %
                          (HEX[v], (v * 8 + 1) % 128, v * 8, 2 + v % 3, patterns[v % 4]))
    return b'Dense render bench\r\n' + '|'.join(voices).encode() + b'\r\n'


def sparse_song():
    """A square lead and a bass: a note every 240 and 480 ms; 3:00.5."""
    voices = ['%50 L18 O3 JBB K C E G E *', '@1 %20 L30 O1 JBB K C G *']
    return b'Sparse render bench\r\n' + '|'.join(voices).encode() + b'\r\n'


def wall(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def seconds_of(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser()
    p.add_argument('quavlo', nargs='?',
                   default=os.path.join(here, '..', 'build', 'release', 'quavlo'))
    p.add_argument('soundfont', nargs='?', default='/usr/share/sounds/sf2/TimGM6mb.sf2')
    p.add_argument('--pairs', type=int, default=5)
    p.add_argument('--before', help='an older quavlo, rendered beside on 1 core')
    p.add_argument('--cores', default='1,4')
    p.add_argument('--draft', action='store_true',
                   help='also quavlo --quality draft and timidity -Ow, on 1 core')
    a = p.parse_args()
    cores = [int(c) for c in a.cores.split(',')]
    with tempfile.TemporaryDirectory(prefix='quavlo-bench-') as d:
        songs = []
        for name, text in (('dense', dense_song()), ('sparse', sparse_song())):
            song = os.path.join(d, name + '.dat')
            with open(song, 'wb') as f:
                f.write(text)
            mid = os.path.join(d, name + '.mid')
            subprocess.run([a.quavlo, '--export', mid, song], check=True)
            songs.append((name, song, mid))
        ours_wav = os.path.join(d, 'ours.wav')
        theirs_wav = os.path.join(d, 'fluidsynth.wav')
        timidity_wav = os.path.join(d, 'timidity.wav')
        timidity_cfg = os.path.join(d, 'timidity.cfg')
        with open(timidity_cfg, 'w') as f:
            f.write('soundfont %s\n' % a.soundfont)

        def ours(song, n, program=None, quality='normal'):
            args = [program or a.quavlo, '--render', ours_wav, '--soundfont', a.soundfont,
                    '--rate', str(RATE), song]
            if program is None:
                args[3:3] = ['--jobs', str(n), '--quality', quality]
            return timed(args, ours_wav)

        def timidity(mid):
            args = ['timidity', '-c', timidity_cfg, '-Ow', '-s', str(RATE), '-o', timidity_wav,
                    mid]
            return timed(args, timidity_wav)

        def theirs(mid, n):
            args = ['fluidsynth', '-q', '-n', '-i', '-o', 'synth.cpu-cores=%d' % n, '-F',
                    theirs_wav, '-T', 'wav', '-r', str(RATE), a.soundfont, mid]
            return timed(args, theirs_wav)

        factors = {}  # (song, cores, program): real-time factors
        for r in range(a.pairs):
            for name, song, mid in songs:
                for n in cores:
                    runs = [('quavlo', lambda s=song, n=n: ours(s, n)),
                            ('fluidsynth', lambda m=mid, n=n: theirs(m, n))]
                    if a.before and n == 1:
                        runs.append(('before', lambda s=song: ours(s, 1, a.before)))
                    if a.draft and n == 1:
                        runs.append(('draft', lambda s=song: ours(s, 1, quality='draft')))
                        runs.append(('timidity', lambda m=mid: timidity(m)))
                    if r % 2:
                        runs.reverse()
                    for program, run in runs:
                        factors.setdefault((name, n, program), []).append(run())
        print('songs: 3:00.5 of play each at 10 ms ticks, %d Hz, soundfont %s, %d pairs'
              % (RATE, a.soundfont, a.pairs))
        print('| song | cores | quavlo s | fluidsynth -F s | speed: fluidsynth s / quavlo s |'
              ' by real-time factor |' + (' before s |' if a.before else ''))
        print('|---|---|---|---|---|---|' + ('---|' if a.before else ''))

        def medians(key):
            runs = factors[key]
            return (statistics.median(w for w, _ in runs),
                    statistics.median(audio / w for w, audio in runs), runs[0][1])

        for name, _, _ in songs:
            for n in cores:
                q, q_rtf, q_audio = medians((name, n, 'quavlo'))
                f, f_rtf, f_audio = medians((name, n, 'fluidsynth'))
                row = '| %s | %d | %.2f | %.2f | %.2f | %.2f |' % (name, n, q, f, f / q,
                                                                  q_rtf / f_rtf)
                if a.before:
                    b = factors.get((name, n, 'before'))
                    row += (' %.2f |' % medians((name, n, 'before'))[0]) if b else ' |'
                print(row)
        for name, _, _ in songs:
            print('%s: audio written: quavlo %.1f s, fluidsynth -F %.1f s' % (
                name, medians((name, 1, 'quavlo'))[2], medians((name, 1, 'fluidsynth'))[2]))
        if a.draft and 1 in cores:
            print()
            print('| song | quavlo s | quavlo --quality draft s | timidity -Ow s | speed: '
                  'timidity s / draft s | by real-time factor | draft spread s |')
            print('|---|---|---|---|---|---|---|')
            for name, _, _ in songs:
                q = medians((name, 1, 'quavlo'))[0]
                dr, dr_rtf, _ = medians((name, 1, 'draft'))
                t, t_rtf, _ = medians((name, 1, 'timidity'))
                runs = [w for w, _ in factors[(name, 1, 'draft')]]
                print('| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f-%.2f |' % (
                    name, q, dr, t, t / dr, dr_rtf / t_rtf, min(runs), max(runs)))
            for name, _, _ in songs:
                print('%s: audio written: timidity %.1f s' % (
                    name, medians((name, 1, 'timidity'))[2]))
        # More cores of ours against fluidsynth's default of one.
        if 1 in cores:
            for name, _, _ in songs:
                for n in cores:
                    if n != 1:
                        q = medians((name, n, 'quavlo'))[0]
                        f = medians((name, 1, 'fluidsynth'))[0]
                        print('%s: fluidsynth -F on 1 core s / quavlo on %d cores s: %.2f'
                              % (name, n, f / q))


def timed(args, path):
    """The wall time of the render and the seconds of audio it wrote."""
    seconds = wall(args)
    return seconds, seconds_of(path)


if __name__ == '__main__':
    main()
