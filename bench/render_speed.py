#!/usr/bin/python3
"""Render speed: quavlo --render against Debian fluidsynth's own -F render of the MIDI file
that quavlo --export writes of the same song, in the same run. Run on demand:

    /usr/bin/python3 bench/render_speed.py [build/release/quavlo] [SOUNDFONT]

Prints the seconds of audio rendered per second of wall time (the real-time factor) of
each, the best of three runs, and the export's time for the song.
"""
import os
import subprocess
import sys
import tempfile
import time
import wave

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', 'build', 'release', 'quavlo')
SOUNDFONT = sys.argv[2] if len(sys.argv) > 2 else '/usr/share/sounds/sf2/TimGM6mb.sf2'
RATE = 44100
RUNS = 3


def song_text():
    """Eight voices on eight channels with their own programs, 8 sections: about 2 minutes."""
    hexd = '0123456789ABCDEF'
    sections = []
    for s in range(8):
        voices = []
        for v in range(8):
            head = 'T0F @%s %%1%s ' % (hexd[v], hexd[v]) if s == 0 else ''
            voices.append(head + 'L18 O%d X10 CEGE DFAF EGBG C.,02 /' % (2 + v % 4))
        sections.append('|'.join(voices))
    return b'Render bench\r\n' + b'\xfe'.join(x.encode() for x in sections) + b'\r\n'


def best_time(args):
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def seconds_of(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def main():
    with tempfile.TemporaryDirectory(prefix='quavlo-bench-') as d:
        song = os.path.join(d, 'song.dat')
        with open(song, 'wb') as f:
            f.write(song_text())
        mid = os.path.join(d, 'song.mid')
        export = best_time([PROGRAM, '--export', mid, song])
        ours = os.path.join(d, 'ours.wav')
        t_ours = best_time([PROGRAM, '--render', ours, '--soundfont', SOUNDFONT, '--rate',
                            str(RATE), song])
        theirs = os.path.join(d, 'fluidsynth.wav')
        t_theirs = best_time(['fluidsynth', '-q', '-n', '-i', '-F', theirs, '-T', 'wav', '-r',
                              str(RATE), SOUNDFONT, mid])
        a_ours, a_theirs = seconds_of(ours), seconds_of(theirs)
        print('song: %.1f s of play, 8 voices; soundfont %s' % (a_ours - 2, SOUNDFONT))
        print('export (whole process): %.3f s' % export)
        print('%-28s %8s %8s %10s' % ('render', 'audio s', 'wall s', 'x realtime'))
        print('%-28s %8.1f %8.3f %10.1f' % ('quavlo --render', a_ours, t_ours, a_ours / t_ours))
        print('%-28s %8.1f %8.3f %10.1f' % ('fluidsynth -F (our .mid)', a_theirs, t_theirs,
                                            a_theirs / t_theirs))


if __name__ == '__main__':
    main()
