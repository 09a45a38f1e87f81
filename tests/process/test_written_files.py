# SPDX-License-Identifier: MIT
"""The files that --export, --render, --roll, --import and --log write: an interrupted render,
or one past the limit on a file's size, leaves no temporary file, a target name of the longest
length a directory allows is written, the song file itself is never written over (named, or
read on standard input), --import never writes over or through what holds the name beside the
MIDI file, a file written over keeps its permissions and owner, output that cannot reach
standard output fails the run, and a path's bidirectional controls never reach the terminal
as they are."""
import os
import resource
import signal
import stat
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


def file_tools():
    """Each tool that writes a file, as its arguments (the song in.dat, the MIDI file in.mid)
    and the file it writes."""
    tools = [(['--export', 'out.mid', 'in.dat'], 'out.mid'),
             (['--roll', 'out.svg', 'in.dat'], 'out.svg'),
             (['--import', 'in.mid', '-o', 'out.dat'], 'out.dat')]
    if os.path.exists(ts.TIMGM):
        tools.append((['--render', 'out.wav', '--soundfont', ts.TIMGM, 'in.dat'], 'out.wav'))
    return tools


def run_in(d, *args, **kwargs):
    return subprocess.run([ts.PROGRAM, *args], cwd=d, capture_output=True, timeout=60,
                          env=dict(os.environ, XDG_RUNTIME_DIR=d), **kwargs)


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

    def test_a_song_on_standard_input_is_never_written_over(self):
        # "--export song.dat - < song.dat" replaced the song with the MIDI file.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG)
            with open(song, 'rb') as f:
                original = f.read()
            os.symlink('song.dat', os.path.join(d, 'link.dat'))
            os.link(song, os.path.join(d, 'hard.dat'))
            for option in ('--export', '--render', '--roll', '--log'):
                for target in ('song.dat', 'link.dat', 'hard.dat', '/dev/stdin'):
                    with self.subTest(option=option, target=target):
                        extra = ['--port', 'none'] + (['--format', 'wav'] if option == '--render'
                                                      else [])
                        with open(song, 'rb') as stdin:
                            r = run_in(d, option, target, *extra, '-', stdin=stdin)
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertEqual(r.stderr.decode(),
                                         'quavlo: %s %s names the song file read on standard '
                                         'input; nothing is written over it\n' % (option, target))
                        with open(song, 'rb') as f:
                            self.assertEqual(f.read(), original)
                        self.assertEqual(hidden_temporary_files(d), [])
            # A song from a pipe, or from another file, is written out as before.
            r = run_in(d, '--export', 'song.dat', '-', input=original)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(song, 'rb') as f:
                self.assertEqual(f.read(4), b'MThd')
            with open(os.path.join(d, 'other.dat'), 'wb') as f:
                f.write(original)
            with open(os.path.join(d, 'other.dat'), 'rb') as stdin:
                r = run_in(d, '--roll', 'song.dat', '-', stdin=stdin)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_import_beside_the_midi_file_never_goes_over_or_through_a_name_held(self):
        # A link "tune.dat -> victim/key" that leads nowhere beside tune.mid: the import
        # without -o made victim/key, its first line the MIDI file's track name.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG)
            mid = os.path.join(d, 'tune.mid')
            self.assertEqual(ts.run('--export', mid, song).returncode, 0)
            beside = os.path.join(d, 'tune.dat')
            os.mkdir(os.path.join(d, 'victim'))
            with open(os.path.join(d, 'kept'), 'wb') as f:
                f.write(b'kept')

            def plant(kind):
                if kind == 'dangling link':
                    os.symlink(os.path.join('victim', 'key'), beside)
                elif kind == 'link to a file':
                    os.symlink('kept', beside)
                elif kind == 'link to itself':
                    os.symlink('tune.dat', beside)
                elif kind == 'file':
                    with open(beside, 'wb') as f:
                        f.write(b'kept')
                elif kind == 'directory':
                    os.mkdir(beside)
                elif kind == 'FIFO':
                    os.mkfifo(beside)

            for kind in ('dangling link', 'link to a file', 'link to itself', 'file', 'directory',
                         'FIFO'):
                with self.subTest(held_by=kind):
                    plant(kind)
                    before = sorted(os.listdir(d))
                    r = ts.run('-q', '--import', mid)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertEqual(r.stderr.decode(),
                                     'quavlo: %s is there already; --output names the file to '
                                     'write (also over it)\n' % beside)
                    self.assertEqual(sorted(os.listdir(d)), before)
                    self.assertEqual(os.listdir(os.path.join(d, 'victim')), [])
                    with open(os.path.join(d, 'kept'), 'rb') as f:
                        self.assertEqual(f.read(), b'kept')
                    if os.path.isdir(beside) and not os.path.islink(beside):
                        os.rmdir(beside)
                    else:
                        os.unlink(beside)
            # A MIDI file that cannot be imported leaves the name free again.
            bad = os.path.join(d, 'bad.mid')
            with open(bad, 'wb') as f:
                f.write(b'MThd\0\0\0\6\0\1\0\1')
            r = ts.run('-q', '--import', bad)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertFalse(os.path.lexists(os.path.join(d, 'bad.dat')))
            # A name that is free is written.
            r = ts.run('-q', '--import', mid)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(stat.S_ISREG(os.lstat(beside).st_mode))
            with open(beside, 'rb') as f:
                self.assertTrue(f.read().startswith(b'Test\r\n'))
            self.assertEqual(hidden_temporary_files(d), [])

    def test_a_limit_on_the_file_size_leaves_no_temporary_file(self):
        # ulimit -f: SIGXFSZ ended each tool with its ".quavlo-XXXXXXXX.tmp" left behind.
        limit = 1024
        with ts.temp_dir() as d:
            notes = b'L02 O4 ' + b'C D E F G A B ' * 150
            ts.song_file(d, 'in.dat', notes)
            self.assertEqual(run_in(d, '--export', 'in.mid', 'in.dat').returncode, 0)

            def limited():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            for args, out in file_tools():
                with self.subTest(tool=args[0]):
                    # Without the limit the file is larger than it.
                    r = run_in(d, *args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertGreater(os.path.getsize(os.path.join(d, out)), limit)
                    with open(os.path.join(d, out), 'wb') as f:
                        f.write(b'older')
                    r = run_in(d, *args, preexec_fn=limited)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(b'File too large', r.stderr)
                    self.assertEqual(hidden_temporary_files(d), [])
                    with open(os.path.join(d, out), 'rb') as f:
                        self.assertEqual(f.read(), b'older')
                    os.unlink(os.path.join(d, out))

    def test_a_file_written_over_keeps_its_permissions_and_owner(self):
        # The rename put a new file of mode 0644 and of the user's own in the place of a
        # private file of 0600.
        with ts.temp_dir() as d:
            ts.song_file(d, 'in.dat', SONG)
            self.assertEqual(run_in(d, '--export', 'in.mid', 'in.dat').returncode, 0)
            # Root may give the file to anyone; another user keeps the file's group where it
            # is one of the user's own.
            owner = (4321, 8765) if os.geteuid() == 0 else (os.geteuid(), os.getegid())
            for args, name in file_tools():
                out = os.path.join(d, name)
                for mode in (0o600, 0o640, 0o604):
                    with self.subTest(tool=args[0], mode=oct(mode)):
                        with open(out, 'wb') as f:
                            f.write(b'older')
                        os.chmod(out, mode)
                        os.chown(out, *owner)
                        r = run_in(d, *args)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        st = os.stat(out)
                        self.assertEqual(stat.S_IMODE(st.st_mode), mode)
                        self.assertEqual((st.st_uid, st.st_gid), owner)
                        with open(out, 'rb') as f:
                            self.assertNotEqual(f.read(), b'older')
                # A new file has the usual permissions.
                os.unlink(out)
                self.assertEqual(run_in(d, *args).returncode, 0)
                umask = os.umask(0)
                os.umask(umask)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o666 & ~umask)
                os.unlink(out)

    def test_output_that_cannot_reach_standard_output_fails(self):
        # "--check > /dev/full" ended with status 0 and the report lost.
        with ts.temp_dir() as d:
            ts.song_file(d, 'in.dat', SONG)
            ts.song_file(d, 'fails.dat', b'L04 C !MA no end')
            self.assertEqual(run_in(d, '--export', 'in.mid', 'in.dat').returncode, 0)
            cases = [
                (['--check', 'in.dat'], "the check's report "),
                (['--check', 'fails.dat'], "the check's report "),
                (['--trace', 'in.dat'], 'the trace '),
                (['--export', '-', 'in.dat'], ''),
                (['--roll', '-', 'in.dat'], ''),
                (['--import', 'in.mid', '-o', '-'], ''),
                (['--help'], ''),
                (['--version'], ''),
            ]
            if os.path.exists(ts.TIMGM):
                cases.append((['--render', '-', '--soundfont', ts.TIMGM, 'in.dat'], ''))
            for args, what in cases:
                with self.subTest(args=args):
                    with open('/dev/full', 'wb') as full:
                        r = subprocess.run([ts.PROGRAM, *args], cwd=d, stdout=full,
                                           stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    lines = r.stderr.decode().splitlines()
                    said = [line for line in lines if 'to standard output' in line]
                    self.assertEqual(len(said), 1, lines)
                    self.assertTrue(said[0].startswith('quavlo: cannot write %sto standard output'
                                                       % what), said)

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
