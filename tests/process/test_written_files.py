# SPDX-License-Identifier: MIT
"""The files that --export, --render, --roll and --log write: an interrupted render leaves no
temporary file, a target name of the longest length a directory allows is written, the song
file itself is never written over, and a path's bidirectional controls never reach the
terminal as they are."""
import os
import signal
import subprocess
import sys
import time
import unittest

import tool_support as ts

SONG = b'L04 O4 C D E F G'
# Tempo 01: ticks of 573 ms; twelve holds of 255 ticks, some 30 minutes to render.
LONG_RENDER = b'T01 L01 O4 C' + b' ,FF' * 12


def written_tools():
    """Each option that writes a file, with the file's extension (the render with a soundfont)."""
    tools = [('--export', '.mid'), ('--roll', '.svg')]
    if os.path.exists(ts.TIMGM):
        tools.append(('--render', '.wav'))
    return tools


def hidden_temporary_files(directory):
    return [f for f in os.listdir(directory) if f.startswith('.') and f.endswith('.tmp')]


class WrittenFiles(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(ts.TIMGM), 'needs timgm6mb-soundfont')
    def test_an_interrupted_render_leaves_no_temporary_file(self):
        # Each of the three ended the program with its 16-bit copy of the float frames still
        # in ".out.wav.XXXXXXXX.tmp" (420 MB seen); the older target is kept as it was.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'long.dat', LONG_RENDER)
            out = os.path.join(d, 'out.wav')
            for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(signal=signo.name):
                    with open(out, 'wb') as f:
                        f.write(b'older')
                    p = subprocess.Popen([ts.PROGRAM, '--render', out, '--soundfont', ts.TIMGM,
                                          song], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
                    deadline = time.monotonic() + 30
                    while not hidden_temporary_files(d):  # the render has begun writing
                        self.assertIsNone(p.poll(), 'the render ended before it was signalled')
                        self.assertLess(time.monotonic(), deadline)
                        time.sleep(0.005)
                    time.sleep(0.2)
                    p.send_signal(signo)
                    _, err = p.communicate(timeout=30)
                    # The signal still ends the program, as a shell sees it.
                    self.assertEqual(p.returncode, -signo, err)
                    self.assertEqual(sorted(os.listdir(d)), ['long.dat', 'out.wav'])
                    with open(out, 'rb') as f:
                        self.assertEqual(f.read(), b'older')

    def test_a_target_name_of_255_bytes_is_written(self):
        # The temporary name was the target's with 14 bytes more, past the 255 a directory
        # allows: "File name too long" for a name of 242 to 255 bytes.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG)
            for option, ext in written_tools():
                for length in (241, 255):
                    with self.subTest(option=option, length=length):
                        name = os.path.join(d, 'n' * (length - len(ext)) + ext)
                        r = ts.run(option, name, '--soundfont', ts.TIMGM, song)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertGreater(os.path.getsize(name), 0)
                        self.assertEqual(hidden_temporary_files(d), [])
                        os.unlink(name)
            # One byte more is a name no directory takes: a clear error, nothing left.
            name = os.path.join(d, 'n' * 252 + '.mid')
            r = ts.run('--export', name, song)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'File name too long', r.stderr)
            self.assertEqual(sorted(os.listdir(d)), ['song.dat'])

    def test_a_link_stays_a_link(self):
        # The rename went over the link itself: "--export /dev/stdout" with the output in a
        # file turned the system's /dev/stdout into a regular file. Links here stand for it:
        # one to a file, one to the program's own output (a pipe).
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG)
            for option, ext in written_tools():
                with self.subTest(option=option):
                    plain = os.path.join(d, 'plain' + ext)
                    self.assertEqual(ts.run(option, plain, '--soundfont', ts.TIMGM,
                                            song).returncode, 0)
                    with open(plain, 'rb') as f:
                        expected = f.read()
                    target = os.path.join(d, 'target' + ext)
                    to_file = os.path.join(d, 'to-file' + ext)
                    to_output = os.path.join(d, 'to-output' + ext)
                    os.symlink(target, to_file)
                    os.symlink('/proc/self/fd/1', to_output)
                    r = ts.run(option, to_file, '--soundfont', ts.TIMGM, song)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    r = ts.run(option, to_output, '--soundfont', ts.TIMGM, song)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, expected)
                    self.assertTrue(os.path.islink(to_file) and os.path.islink(to_output))
                    with open(target, 'rb') as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(hidden_temporary_files(d), [])

    def test_the_song_file_itself_is_never_written_over(self):
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG)
            with open(song, 'rb') as f:
                original = f.read()
            os.symlink('song.dat', os.path.join(d, 'link.dat'))
            os.link(song, os.path.join(d, 'hard.dat'))
            names = ['song.dat', './song.dat', 'link.dat', 'hard.dat',
                     os.path.join('..', os.path.basename(d), 'song.dat')]
            for option in ('--export', '--render', '--roll', '--log'):
                for target in names:
                    with self.subTest(option=option, target=target):
                        # A render to a .dat name needs its format named.
                        extra = ['--port', 'none'] + (['--format', 'wav'] if option == '--render'
                                                      else [])
                        r = subprocess.run([ts.PROGRAM, option, target, *extra, 'song.dat'],
                                           cwd=d, capture_output=True, timeout=60,
                                           env=dict(os.environ, XDG_RUNTIME_DIR=d))
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertEqual(r.stderr.decode(),
                                         'quavlo: %s %s names the song file itself; nothing is '
                                         'written over it\n' % (option, target))
                        with open(song, 'rb') as f:
                            self.assertEqual(f.read(), original)
                        self.assertEqual(hidden_temporary_files(d), [])
            # Another file beside it is written as before.
            r = subprocess.run([ts.PROGRAM, '--export', 'other.mid', 'song.dat'], cwd=d,
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_bidirectional_controls_in_paths_are_escaped(self):
        # "no<RLO>tad.mid" showed as "nodim.dat" on a terminal.
        with ts.temp_dir() as d:
            rlo = '\u202e'
            missing = os.path.join(d, 'no' + rlo + 'tad.mid')
            r = ts.run('--export', os.path.join(d, 'out' + '\u2067' + '.mid'), missing)
            self.assertEqual(r.returncode, 1)
            err = r.stderr.decode()
            self.assertEqual(err, '%s: error: cannot open the song file: No such file or directory\n'
                             % os.path.join(d, 'no\\u202Etad.mid'))
            song = ts.song_file(d, 'song.dat', SONG)
            r = ts.run('--roll', os.path.join(d, 'no dir' + rlo, 'x.svg'), song)
            self.assertEqual(r.returncode, 1)
            self.assertIn('no dir\\u202E/x.svg', r.stderr.decode())
            self.assertNotIn(rlo.encode(), r.stderr)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
