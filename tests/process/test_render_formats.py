# SPDX-License-Identifier: MIT
"""--render in every format, read back by sox (Opus by opusdec, which sox lacks): type,
encoding, rate, channels, length, level and pitch; the level options; standard output; the
errors."""
import math
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import unittest

import tool_support as ts
from test_render import frames_for, strongest_frequency

# Square lead (program 80), one A of octave 3 (440 Hz) for 255 ticks of 10 ms.
SUSTAINED_A = b'%50 LFF A'
END_MS = 2560  # and the end of play one tick later
TAIL = 0.25
PEAK = 10 ** (-1 / 20)  # -1 dBFS


def soxi(path, flag):
    r = subprocess.run(['soxi', flag, path], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


def peak_of(path, kind=None):
    r = subprocess.run(['sox'] + (['-t', kind] if kind else []) + [path, '-n', 'stat'],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    values = dict(re.findall(r'^(Maximum|Minimum) amplitude:\s+(\S+)', r.stderr, re.M))
    return max(float(values['Maximum']), -float(values['Minimum']))


def mono_44100(path):
    """The samples of a file, both channels mixed, as 16-bit ones at 44.1 kHz."""
    raw = subprocess.run(['sox', '-D', path, '-t', 's16', '-r', '44100', '-c', '1', '-'],
                         capture_output=True, check=True, timeout=60).stdout
    return struct.unpack('<%dh' % (len(raw) // 2), raw)


def full_scale_count(path):
    """The 16-bit samples of a WAV file at full scale."""
    with open(path, 'rb') as f:
        data = f.read()[44:]
    return sum(1 for v in struct.unpack('<%dh' % (len(data) // 2), data) if abs(v) == 32767)


@unittest.skipUnless(os.path.exists(ts.TIMGM), 'needs timgm6mb-soundfont')
@unittest.skipUnless(shutil.which('sox') and shutil.which('opusdec'), 'needs sox and opus-tools')
class RenderFormats(unittest.TestCase):
    def setUp(self):
        self.dir_handle = ts.temp_dir()
        self.dir = self.dir_handle.name
        self.song = ts.song_file(self.dir, 'a.dat', SUSTAINED_A)

    def tearDown(self):
        self.dir_handle.cleanup()

    def render(self, name, *args, stderr=b''):
        out = os.path.join(self.dir, name)
        r = ts.run('--render', out, '--soundfont', ts.TIMGM, '--tail', str(TAIL), *args,
                   self.song)
        self.assertEqual(r.returncode, 0, r.stderr)
        if stderr is not None:
            self.assertEqual(r.stderr, stderr)
        self.assertEqual([f for f in os.listdir(self.dir) if f.endswith('.tmp')], [])
        return out, r.stderr

    def test_each_format_reads_back_with_its_type_length_level_and_pitch(self):
        # (file name, options, the file's first bytes hold, sox's encoding, rate)
        cases = [
            ('a.wav', [], b'WAVE', '16-bit Signed Integer PCM', 44100),
            ('a.wav', ['--bits', '24'], b'WAVE', '24-bit Signed Integer PCM', 44100),
            ('a.wav', ['--bits', '32', '--rate', '48000'], b'WAVE', '32-bit Floating Point PCM',
             48000),
            ('a.flac', [], b'fLaC', '16-bit FLAC', 44100),
            ('A.FLAC', ['--bits', '24'], b'fLaC', '24-bit FLAC', 44100),
            ('a.ogg', [], b'vorbis', 'Vorbis', 44100),
            ('a.oga', ['--rate', '22050'], b'vorbis', 'Vorbis', 22050),
            ('a.opus', [], b'OpusHead', None, 48000),
            ('a.opus', ['--rate', '24000'], b'OpusHead', None, 24000),
            # The option wins over the extension.
            ('flac.wav', ['--format', 'flac'], b'fLaC', '16-bit FLAC', 44100),
            ('take', ['--format', 'ogg'], b'vorbis', 'Vorbis', 44100),
        ]
        lossless = ('Signed Integer PCM', 'Floating Point PCM', 'FLAC')
        for name, args, magic, encoding, rate in cases:
            with self.subTest(name=name, args=args):
                out, _ = self.render(name, *args)
                with open(out, 'rb') as f:
                    head = f.read(44)
                self.assertIn(magic, head)
                frames = (END_MS * rate + 500) // 1000 + math.floor(TAIL * rate + 0.5)
                if not args and name.endswith('.wav'):
                    # The plain 44-byte header of 16-bit stereo PCM, as before libsndfile.
                    data = 4 * frames
                    self.assertEqual(head, b'RIFF' + struct.pack('<I', 36 + data) +
                                     b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate,
                                                               4 * rate, 4, 16) +
                                     b'data' + struct.pack('<I', data))
                if encoding is None:
                    # Opus decodes at 48 kHz, whatever rate went in; the header keeps the rate.
                    info = subprocess.run(['opusinfo', out], capture_output=True, text=True,
                                          timeout=60).stdout
                    self.assertIn('Original sample rate: %d Hz' % rate, info)
                    wav = out + '.wav'
                    subprocess.run(['opusdec', '--quiet', '--rate', '48000', out, wav],
                                   check=True, timeout=60)
                    out, rate, frames = wav, 48000, frames * 48000 // rate
                else:
                    bits, _, kind = encoding.rpartition('-bit ')
                    self.assertEqual(soxi(out, '-e'), kind)
                    if bits:
                        self.assertEqual(soxi(out, '-b'), bits)
                self.assertEqual(int(soxi(out, '-r')), rate)
                self.assertEqual(int(soxi(out, '-c')), 2)
                self.assertEqual(int(soxi(out, '-s')), frames)
                peak = peak_of(out)
                if encoding and encoding.endswith(lossless):
                    self.assertAlmostEqual(peak, PEAK, delta=0.0005)
                else:  # lossy: the peak moves a little
                    self.assertAlmostEqual(peak, PEAK, delta=0.05)
                f = strongest_frequency(mono_44100(out), int(0.8 * 44100))
                self.assertLess(abs(f - 440) / 440, 0.01, f)

    def test_gain_and_normalize_set_the_level(self):
        default, _ = self.render('default.wav')
        default_peak = peak_of(default)
        for gain in ('-6', '-0.5', '+0.5'):
            with self.subTest(gain=gain):
                out, _ = self.render('gain.wav', '--gain', gain)
                self.assertAlmostEqual(peak_of(out), default_peak * 10 ** (float(gain) / 20),
                                       delta=0.0001)
        # Off: the synth's own level, which the gain then moves; the gain that normalizing
        # would add gives the default render again, to the precision of the peaks measured
        # from 16-bit samples.
        raw, _ = self.render('raw.flac', '--normalize', 'off')
        raw_peak = peak_of(raw)
        self.assertGreater(abs(raw_peak - default_peak), 0.01)
        out, _ = self.render('raw.wav', '--normalize', 'off', '--gain',
                             '%.6f' % (20 * math.log10(default_peak / raw_peak)))
        with open(out, 'rb') as a, open(default, 'rb') as b:
            x, y = a.read(), b.read()
        self.assertEqual(x[:44], y[:44])
        worst = max(abs(p - q) for p, q in zip(struct.unpack('<%dh' % ((len(x) - 44) // 2), x[44:]),
                                               struct.unpack('<%dh' % ((len(y) - 44) // 2), y[44:])))
        self.assertLessEqual(worst, 8)

    def test_a_gain_that_clips_clips_to_full_scale_and_says_how_often(self):
        out, err = self.render('loud.wav', '--gain', '12', stderr=None)
        m = re.fullmatch(rb'quavlo: warning: (\d+) of (\d+) samples went beyond full scale and '
                         rb'were clipped to it \(a lower --gain keeps them whole\)\n', err)
        self.assertTrue(m, err)
        clipped, total = int(m.group(1)), int(m.group(2))
        self.assertEqual(total, 2 * frames_for(END_MS, TAIL))
        self.assertGreater(clipped, 0)
        # Every clipped sample sits at full scale (a few more round up to it).
        at_full_scale = full_scale_count(out)
        self.assertLessEqual(clipped, at_full_scale)
        self.assertLess(at_full_scale - clipped, clipped // 10 + 10)
        self.assertAlmostEqual(peak_of(out), 1.0, delta=0.0001)

    def test_standard_output_gives_the_file_s_bytes_through_a_pipe(self):
        for name, args, kind in (('a.wav', [], 'wav'), ('a.flac', ['--format', 'flac'], 'flac'),
                                 ('a.wav', ['--bits', '24'], 'wav')):
            with self.subTest(args=args):
                out, _ = self.render(name, *args)
                quavlo = subprocess.Popen(
                    [ts.PROGRAM, '--render', '-', '--soundfont', ts.TIMGM, '--tail', str(TAIL),
                     *args, self.song], cwd=self.dir, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                sox = subprocess.run(['sox', '-t', kind, '-', '-n', 'stat'], stdin=quavlo.stdout,
                                     capture_output=True, text=True, timeout=60)
                quavlo.stdout.close()
                _, err = quavlo.communicate(timeout=60)
                self.assertEqual(quavlo.returncode, 0, err)
                self.assertEqual(err, b'')
                self.assertEqual(sox.returncode, 0, sox.stderr)
                length = float(re.search(r'Length \(seconds\):\s+(\S+)', sox.stderr).group(1))
                self.assertAlmostEqual(length, frames_for(END_MS, TAIL) / 44100, places=5)
                piped = subprocess.run(
                    [ts.PROGRAM, '--render', '-', '--soundfont', ts.TIMGM, '--tail', str(TAIL),
                     *args, self.song], cwd=self.dir, capture_output=True, timeout=60).stdout
                with open(out, 'rb') as f:
                    self.assertEqual(piped, f.read())
        # No file named "-" in the working directory, and no temporary file left there.
        self.assertEqual(sorted(os.listdir(self.dir)), ['a.dat', 'a.flac', 'a.wav'])
        # Never to a terminal: refused before the render.
        master, slave = pty.openpty()
        try:
            r = subprocess.run([ts.PROGRAM, '--render', '-', '--soundfont', ts.TIMGM, self.song],
                               stdout=slave, stderr=subprocess.PIPE, cwd=self.dir, timeout=60)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, b'quavlo: --render - writes a binary audio file, not for a '
                                   b'terminal; redirect standard output to a file or a pipe\n')

    def test_errors_name_the_fault_and_write_nothing(self):
        # (options, the exit status, a piece of the error line)
        cases = [
            (['--render', 'x.mp3'], 2, b'the extension ".mp3" names no format quavlo writes '
                                       b'(.wav, .flac, .ogg or .oga, .opus); or name one with '
                                       b'--format wav|flac|ogg|opus'),
            (['--render', 'x'], 2, b'--render x: the name has no extension to tell the format'),
            (['--render', 'x.wav', '--format', 'mp3'], 2,
             b'--format takes wav, flac, ogg or opus, not "mp3"'),
            (['--render', 'x.flac', '--bits', '32'], 2,
             b'--bits 32 (float) goes with WAV only: FLAC takes 16 or 24'),
            (['--render', 'x.wav', '--format', 'flac', '--bits', '32'], 2, b'FLAC takes 16 or 24'),
            (['--render', 'x.wav', '--bits', '8'], 2, b'--bits takes 16, 24 or 32'),
            (['--render', 'x.ogg', '--bits', '24'], 2, b'--bits goes with WAV and FLAC, not Ogg'),
            (['--render', 'x.opus', '--rate', '44100'], 2,
             b'--rate 44100: Opus takes 8000, 12000, 16000, 24000 or 48000'),
            (['--render', 'x.wav', '--normalize', 'rms'], 2, b'--normalize takes peak or off'),
            (['--export', 'x.mid', '--bits', '24'], 2, b'--bits goes with --render only'),
            (['--roll', 'x.svg', '--gain', '3'], 2, b'--gain goes with --render only'),
        ] + [(['--render', 'x.wav', '--gain', bad], 2, b'--gain needs decibels from -60 to 60')
             for bad in ('loud', '3dB', '61', '-60.5', 'nan', 'inf', '++1')]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = subprocess.run([ts.PROGRAM, *args, '--soundfont', ts.TIMGM, self.song],
                                   cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ['a.dat'])


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
