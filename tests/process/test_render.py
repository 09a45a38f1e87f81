# SPDX-License-Identifier: MIT
"""--render: a WAV of the right length that is not silent, with notes at their pitch."""
import math
import os
import struct
import subprocess
import sys
import unittest
import wave

import proc_support as ps
import tool_support as ts

sys.path.insert(0, os.path.join(ts.REPO, 'bench'))
import render_speed  # noqa: E402  (the dense song of the render bench)

RATE = 44100


def frames_for(ms, tail_seconds):
    return (ms * RATE + 500) // 1000 + round(tail_seconds * RATE)


def sox_stat(path):
    r = subprocess.run(['sox', path, '-n', 'stat'], capture_output=True, text=True, timeout=60)
    values = {}
    for line in r.stderr.splitlines():
        if ':' in line:
            key, _, value = line.partition(':')
            try:
                values[key.strip()] = float(value)
            except ValueError:
                pass
    return values


def samples(path, rate=RATE):
    """The interleaved stereo samples of a 16-bit WAV file."""
    with wave.open(path) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, rate)
        n = w.getnframes()
        return struct.unpack('<%dh' % (2 * n), w.readframes(n))


def left_channel(path):
    return samples(path)[0::2]


def strongest_frequency(samples, start, size=8192, low=50, high=2000):
    """The frequency of the strongest partial over a Hann window, to a tenth of a hertz."""
    seg = [x * (0.5 - 0.5 * math.cos(2 * math.pi * i / (size - 1)))
           for i, x in enumerate(samples[start:start + size])]

    def magnitude(f):
        w = 2 * math.pi * f / RATE
        re = sum(x * math.cos(w * i) for i, x in enumerate(seg))
        im = sum(x * math.sin(w * i) for i, x in enumerate(seg))
        return math.hypot(re, im)

    best = max(range(low, high, 10), key=magnitude)
    lo, hi = best - 10.0, best + 10.0
    while hi - lo > 0.1:  # the peak is the one maximum of the main lobe
        a, b = lo + (hi - lo) / 3, hi - (hi - lo) / 3
        if magnitude(a) < magnitude(b):
            lo = a
        else:
            hi = b
    return (lo + hi) / 2


@unittest.skipUnless(os.path.exists(ts.TIMGM), 'needs timgm6mb-soundfont')
class RenderTest(unittest.TestCase):
    def render(self, d, song, *args):
        out = os.path.join(d, 'out.wav')
        r = ts.run('--render', out, '--soundfont', ts.TIMGM, *args, song)
        self.assertEqual(r.returncode, 0, r.stderr)
        # No progress bar when stderr is not a terminal; no temporary file left behind.
        self.assertEqual(r.stderr, b'')
        self.assertEqual([f for f in os.listdir(d) if f.endswith('.tmp')], [])
        return out

    def test_length_and_level(self):
        demo = os.path.join(ts.REPO, 'examples', 'demo.dat')
        _, end = ts.trace(demo)
        with ts.temp_dir() as d:
            for tail, args in ((2, ()), (0, ('--tail', '0')), (0.5, ('--tail', '0.5'))):
                out = self.render(d, demo, *args)
                with wave.open(out) as w:
                    self.assertEqual(w.getnframes(), frames_for(end, tail))
                stat = sox_stat(out)
                self.assertAlmostEqual(stat['Length (seconds)'], frames_for(end, tail) / RATE, 5)
                self.assertGreater(stat['RMS     amplitude'], 0.02)
                # The peak is set to -1 dBFS: loud, and no clipping.
                peak = max(stat['Maximum amplitude'], -stat['Minimum amplitude'])
                self.assertGreater(peak, 0.85)
                self.assertLess(peak, 0.8915)

    def test_a_sustained_a_sounds_at_440_hz(self):
        with ts.temp_dir() as d:
            # Square lead (program 80, GM 81), one A of octave 3 (note 69) for 255 ticks.
            out = self.render(d, ts.song_file(d, 'a.dat', b'%50 LFF A'), '--tail', '0')
            samples = left_channel(out)
            f = strongest_frequency(samples, int(0.8 * RATE))
            self.assertLess(abs(f - 440) / 440, 0.01, f)
            # And an octave higher when the song says so.
            out = self.render(d, ts.song_file(d, 'a.dat', b'%50 LFF O4 A'), '--tail', '0')
            f = strongest_frequency(left_channel(out), int(0.8 * RATE))
            self.assertLess(abs(f - 880) / 880, 0.01, f)

    def test_events_start_at_their_exact_frame(self):
        # The same note, once after a rest of 2 ticks and once after one of 22 ticks, so the
        # second render is the first one moved by exactly 20 ticks of frames: 441, 882 and 960
        # frames at 10 ms ticks (not multiples of the synth's 64-frame block), 1323 at 7 ms and
        # 44.1 kHz. A bank select on channel 1 at tick 3 gives both songs the same common
        # divisor of their event times (one tick), so the synth runs at the same rate for
        # both. They differ only by the effects' modulation, which runs from the start: up to
        # 5% of the peak, where a frame too early or too late differs by half of it or more.
        # A draft, whose synth runs at a lower rate, keeps them as exactly.
        cases = [(tempo, period, rate, quality)
                 for tempo, period in (('3C', 10), ('90', 4), ('52', 7), ('BF', 3))
                 for rate in (22050, 44100, 48000) for quality in ('normal', 'draft')]
        with ts.temp_dir() as d:
            for tempo, period, rate, quality in cases:
                shift = 20 * period * rate // 1000
                rendered = []
                for rest in ('02', '16'):
                    text = b'T%s %%50 L%s / L0C A|@1 L03 / (00' % (tempo.encode(),
                                                                    rest.encode())
                    out = self.render(d, ts.song_file(d, 's.dat', text), '--tail', '0.3',
                                      '--rate', str(rate), '--quality', quality)
                    rendered.append(samples(out, rate))
                now, later = rendered
                case = (period, rate, quality)
                self.assertEqual(len(later) - len(now), 2 * shift, case)
                self.assertEqual(later[:2 * shift], (0,) * (2 * shift), case)
                peak = max(map(abs, now))
                worst = max(abs(a - b) for a, b in zip(later[2 * shift:], now))
                self.assertLess(worst, 0.15 * peak, case)

    def test_note_offs_are_exact(self):
        # A note of gate 1 tick against the same note of gate 2 ticks: the renders are the same
        # up to the first one's note-off and part within a few frames of it (the release grows
        # from nothing). FluidSynth would hold both notes for 10 ms by default, which makes the
        # two renders one at 3 ms ticks. A louder note long after sets the peak of both.
        cases = [(tempo, period, rate, quality) for tempo, period in (('BF', 3), ('52', 7))
                 for rate in (22050, 44100, 48000) for quality in ('normal', 'draft')]
        with ts.temp_dir() as d:
            for tempo, period, rate, quality in cases:
                rendered = []
                for gate in ('01', '02'):
                    text = b'T%s %%50 $40 X%s L0C A|@1 %%50 ?10 L10 A' % (tempo.encode(),
                                                                        gate.encode())
                    out = self.render(d, ts.song_file(d, 's.dat', text), '--tail', '0',
                                      '--rate', str(rate), '--jobs', '1',
                                      '--quality', quality)
                    rendered.append(samples(out, rate))
                short, longer = rendered
                case = (period, rate, quality)
                off = period * rate / 1000
                parted = next((i // 2 for i, (a, b) in enumerate(zip(short, longer))
                               if abs(a - b) > 1), None)
                self.assertIsNotNone(parted, case)
                self.assertGreaterEqual(parted, off - 1, case)
                self.assertLessEqual(parted, off + 4, case)

    def test_threads_give_the_same_bytes(self):
        # 16 voices of sustained chords on 16 programs: more than 256 synth voices at a time,
        # shared among the threads. The default quality is normal, and a draft differs.
        text = b'|'.join(b'@%X %%%02X [ L06 O%d CEGB DFAC EGBD' % (v, 8 * v, 2 + v % 4)
                         for v in range(16))
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'dense.dat', text)
            rendered = []
            for args in (('--jobs', '1'), ('--jobs', '4'), ('--quality', 'normal'),
                         ('--quality', 'draft')):
                out = self.render(d, song, *args, '--tail', '0.5')
                with open(out, 'rb') as f:
                    rendered.append(f.read())
            self.assertEqual(rendered[0], rendered[1])
            self.assertEqual(rendered[0], rendered[2])
            self.assertNotEqual(rendered[0], rendered[3])

    def test_no_note_loses_its_voice_unsaid(self):
        # The render bench's dense song, 12 s of it: 16 notes sound at once, and with their
        # releases they take some 330 of the synth's voices, past FluidSynth's default of 256.
        dense = render_speed.dense_song().replace(b'JBB', b'J0C')
        warning = b"quavlo: warning: the synth's %d voices were all in use at "
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'dense.dat', dense)
            self.render(d, song, '--tail', '0')  # voices for the song: no warning
            chord = ts.song_file(d, 'chord.dat', b'[ L20 CEGB')  # 4 voices and more
            for path, polyphony in ((song, 256), (chord, 3), (chord, 1)):
                with self.subTest(polyphony=polyphony):
                    out = os.path.join(d, 'out.wav')
                    r = ts.run('--render', out, '--soundfont', ts.TIMGM, '--tail', '0',
                               '--polyphony', str(polyphony), path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)  # said once, counted
                    self.assertTrue(lines[0].startswith(warning % polyphony), r.stderr)
                    self.assertIn(b'(--polyphony %d gives them room)' % (2 * polyphony),
                                  lines[0])
            self.render(d, chord, '--tail', '0', '--polyphony', '8')

    def test_controls_and_errors(self):
        with ts.temp_dir() as d:
            song = ts.song_file(d, 's.dat', b'C\xfe LFF D')
            out = self.render(d, song, '--from', '1', '--tail', '0')
            with wave.open(out) as w:
                # Section 1 alone: 256 ticks of 10 ms.
                self.assertEqual(w.getnframes(), frames_for(2560, 0))
            r = ts.run('--render', os.path.join(d, 'x.wav'), '--soundfont', '/nonexistent.sf2',
                       song)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'soundfont', r.stderr)
            r = ts.run('--render', os.path.join(d, 'x.wav'), song,
                       env={'QUAVLO_SOUNDFONT': os.path.join(d, 's.dat')})
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'cannot load the soundfont', r.stderr)
            for bad in (['--rate', '44101'], ['--rate', '200000'], ['--tail', '-1'],
                        ['--jobs', '0'], ['--jobs', '257'], ['--jobs', 'all'],
                        ['--quality', 'best'], ['--polyphony', '0'],
                        ['--polyphony', '65536']):
                r = ts.run('--render', os.path.join(d, 'x.wav'), *bad, song)
                self.assertEqual(r.returncode, 2, bad)
            r = ts.run('--export', os.path.join(d, 'x.mid'), '--jobs', '2', song)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b'--jobs goes with --render only', r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, 'x.wav')))

    def test_progress_bar_on_a_terminal_unless_quiet(self):
        song_text = b'TFF L02 O4 CDEFGAH'
        with ts.temp_dir() as d:
            song = ts.song_file(d, 's.dat', song_text)
            for args, shown in (((), True), (('--quiet',), False), (('-q',), False)):
                with self.subTest(args=args):
                    rc, seen = ps.run_on_terminal([ts.PROGRAM, '--render',
                                                   os.path.join(d, 'o.wav'), '--soundfont',
                                                   ts.TIMGM, *args, song], timeout=60)
                    self.assertEqual(rc, 0, seen)
                    self.assertEqual('rendering [' in seen, shown, seen)

    @unittest.skipUnless(os.path.exists('/usr/bin/fluidsynth'), 'needs fluidsynth')
    def test_fluidsynth_renders_the_exported_file(self):
        demo = os.path.join(ts.REPO, 'examples', 'demo.dat')
        with ts.temp_dir() as d:
            mid = os.path.join(d, 'demo.mid')
            self.assertEqual(ts.run('--export', mid, demo).returncode, 0)
            wav = os.path.join(d, 'fs.wav')
            subprocess.run(['fluidsynth', '-F', wav, '-T', 'wav', '-ni', ts.TIMGM, mid],
                           capture_output=True, check=True, timeout=60)
            self.assertGreater(sox_stat(wav)['RMS     amplitude'], 0.001)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
