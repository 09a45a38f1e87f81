# SPDX-License-Identifier: MIT
# The example hosts of the renderer against quavlo --render --normalize off, frame for frame.
#
# test_hosts.py QUAVLO CPP_HOST [SDL_HOST]: the C++ host's blocks, from the start and after a
# seek to a section, and the SDL host's audio callback through SDL's disk driver.
import os
import struct
import subprocess
import sys
import tempfile
import unittest

QUAVLO, CPP_HOST = sys.argv[1], sys.argv[2]
SDL_HOST = sys.argv[3] if len(sys.argv) > 3 else None
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SONGS = ['message.dat', 'demo.dat', 'drums.dat']


def wav_data(path):
    """The bytes of the data chunk of a RIFF WAVE file."""
    with open(path, 'rb') as f:
        b = f.read()
    assert b[:4] == b'RIFF' and b[8:12] == b'WAVE', path
    at = 12
    while at + 8 <= len(b):
        kind, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if kind == b'data':
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError('no data chunk in ' + path)


def has_soundfont():
    if os.environ.get('QUAVLO_SOUNDFONT'):
        return True
    return any(os.path.isfile(p) for p in ('/usr/share/sounds/sf2/default-GM.sf2',
                                            '/usr/share/sounds/sf2/FluidR3_GM.sf2',
                                            '/usr/share/sounds/sf2/TimGM6mb.sf2'))


class Hosts(unittest.TestCase):
    def setUp(self):
        if not has_soundfont():
            self.skipTest('no soundfont installed')
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def render(self, song, *options):
        wav = os.path.join(self.dir.name, 'render.wav')
        # One synth thread, as the hosts have it: threads sum the voices in their own order.
        subprocess.run([QUAVLO, '-q', '--render', wav, '--normalize', 'off', '--jobs', '1',
                        *options,
                        os.path.join(ROOT, 'examples', song)], check=True)
        return wav_data(wav)

    def test_cpp_host_gives_the_frames_of_render(self):
        for song, section in [(s, None) for s in SONGS] + [('demo.dat', '1'), ('demo.dat', '2')]:
            with self.subTest(song=song, section=section):
                raw = os.path.join(self.dir.name, 'cpp.raw')
                r = subprocess.run([CPP_HOST, os.path.join(ROOT, 'examples', song), raw] +
                                   ([section] if section else []),
                                   capture_output=True, text=True, check=True)
                expected = self.render(song, *(['--from', section] if section else []))
                with open(raw, 'rb') as f:
                    got = f.read()
                self.assertEqual(len(got), len(expected))
                self.assertTrue(got == expected, 'the frames differ')
                self.assertIn('%d frames at 44100 Hz' % (len(expected) // 4), r.stdout)
        # The soundfont from memory gives the same frames.
        sf = [p for p in ('/usr/share/sounds/sf2/default-GM.sf2',
                          '/usr/share/sounds/sf2/TimGM6mb.sf2') if os.path.isfile(p)]
        if sf and not os.environ.get('QUAVLO_SOUNDFONT'):
            raw = os.path.join(self.dir.name, 'mem.raw')
            subprocess.run([CPP_HOST, os.path.join(ROOT, 'examples', 'demo.dat'), raw],
                           env=dict(os.environ, QUAVLO_SOUNDFONT_MEMORY=sf[0]),
                           capture_output=True, check=True)
            with open(raw, 'rb') as f:
                self.assertTrue(f.read() == self.render('demo.dat'), 'the frames differ')
        r = subprocess.run([CPP_HOST, os.path.join(ROOT, 'examples', 'message.dat'),
                            os.path.join(self.dir.name, 'm.raw')],
                           capture_output=True, text=True, check=True)
        # The box at 1440 ms sounds at frame 1440 * 44.1.
        self.assertIn('frame 63504: NOW THE SECOND HALF', r.stdout)
        self.assertIn('"A message": 1940 ms, 1 sections', r.stdout)

    def test_cpp_host_reports_what_does_not_load(self):
        bad = os.path.join(self.dir.name, 'bad.dat')
        with open(bad, 'wb') as f:
            f.write(b'Fail\r\nC D|\r\n  O7 UFF IFF B\r\n')
        r = subprocess.run([CPP_HOST, bad, os.path.join(self.dir.name, 'x.raw')],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, bad + ':3:14: error: section 0, voice 1, offset 11: note number '
                         '373 is outside 0..255\n')

    def test_sdl_host_plays_the_frames_of_render_through_the_callback(self):
        if not SDL_HOST:
            self.skipTest('built without SDL2')
        for song, gain in [('message.dat', '0'), ('demo.dat', '-3')]:
            with self.subTest(song=song):
                raw = os.path.join(self.dir.name, 'out.raw')
                env = dict(os.environ, SDL_AUDIODRIVER='disk', SDL_DISKAUDIOFILE=raw,
                           SDL_DISKAUDIODELAY='0')
                r = subprocess.run([SDL_HOST, os.path.join(ROOT, 'examples', song), gain],
                                   env=env, capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('through disk', r.stdout)
                expected = self.render(song, '--gain', gain)
                with open(raw, 'rb') as f:
                    got = f.read()
                # The callback's frames, then the silence of the buffers after the end.
                self.assertGreaterEqual(len(got), len(expected))
                if got[:len(expected)] != expected:
                    first = next(i for i in range(len(expected)) if got[i] != expected[i])
                    self.fail('the frames differ from frame %d of %d on' % (first // 4, len(expected) // 4))
                self.assertEqual(got[len(expected):].strip(b'\0'), b'')


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
