# SPDX-License-Identifier: MIT
"""Bad command lines and bad song files, run as real processes: a usage error exits 2 with
one line on stderr; a song file that cannot be played exits 1 with one line that names the
file; nothing hangs. Song files are given with --trace, so no device is needed.

Usage: test_cli.py QUAVLO_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

QUAVLO = None
TIMEOUT = 30  # seconds; far above any of these runs, which end at once


def run(args, user_prefix=(), cwd=None):
    return subprocess.run(list(user_prefix) + [QUAVLO] + list(args), cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)


def has_raw_control(data):
    """A byte that could drive a terminal: C0 (bar the line end), DEL, or a C1 control as one
    byte or in UTF-8, or any byte that is no part of valid UTF-8."""
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return True
    return any((ord(c) < 0x20 and c != '\n') or 0x7F <= ord(c) < 0xA0 for c in text)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='quavlo-cli-')
        os.chmod(self.dir, 0o755)  # other users (the unreadable-file case) may look inside
        self.song = self.write('ok.dat', b'Title\r\nL02 CDE\r\n')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, 'wb') as f:
            f.write(data)
        return path

    def assert_one_line(self, stderr):
        self.assertFalse(has_raw_control(stderr), stderr)
        lines = stderr.decode('utf-8').splitlines()
        self.assertEqual(len(lines), 1, stderr)
        return lines[0]


class UsageErrors(Case):
    def test_bad_command_lines_exit_2_with_one_line(self):
        cases = [
            (['--bogus', '{song}'], 'unknown option --bogus'),
            (['-x', '{song}'], 'unknown option -x'),
            (['--trace', '--ticks', '0', '{song}'], '--ticks needs a whole number'),
            (['--trace', '--ticks', 'x', '{song}'], 'not "x"'),
            (['--trace', '--ticks', '-5', '{song}'], 'not "-5"'),
            (['--trace', '--ticks', '2147483648', '{song}'], '--ticks needs a whole number'),
            (['--trace', '--ticks=', '{song}'], 'option --ticks needs a value'),
            (['--trace', '{song}', '--ticks'], 'option --ticks needs a value'),
            (['--trace', '--ticks', '--quiet', '{song}'], 'option --ticks needs a value'),
            (['--log', '--trace', '{song}'], 'option --log needs a value'),
            (['--trace=yes', '{song}'], 'option --trace takes no value'),
            (['--trace', '--stop'], '--trace and --stop cannot go together'),
            (['--trace', '{song}', '{song}'], 'one song at a time, not 2'),
            (['--trace', ''], 'the song path is empty'),
            (['--check', '--ticks', '5', '{song}'],
             '--ticks goes with live play, --trace, --export, --render and --roll, not with '
             '--check (it checks the whole song)'),
            (['--stop', '--ticks', '5'], 'not with --stop'),
            (['--watch', '-'], '--watch needs a song file to watch, not standard input (-)'),
            (['-qV', '{song}'], 'unknown option -qV'),
        ]
        for args, expected in cases:
            args = [a.replace('{song}', self.song) for a in args]
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b'')
                line = self.assert_one_line(r.stderr)
                self.assertTrue(line.startswith('quavlo: '), line)
                self.assertIn(expected, line)

    def test_an_unknown_option_names_the_one_it_most_likely_misspells(self):
        # (given, suggested or None): a slip of a key or two, a swap, a missing dash, the
        # start of one option; nothing when no option is near or two are as near.
        cases = [
            ('--trcae', '--trace'), ('--tick', '--ticks'), ('--porrt', '--port'),
            ('--wacth', '--watch'), ('-trace', '--trace'), ('-list-ports', '--list-ports'),
            ('--exp', '--export'), ('--sto', '--stop'), ('--verison', '--version'),
            ('--bogus', None), ('-x', None), ('--lop', None), ('--r', None),
        ]
        for given, suggested in cases:
            with self.subTest(given=given):
                r = run([given, self.song])
                self.assertEqual(r.returncode, 2)
                line = self.assert_one_line(r.stderr)
                hint = ' (did you mean %s?)' % suggested if suggested else ''
                self.assertEqual(line, 'quavlo: unknown option %s%s; quavlo --help lists the '
                                       'options' % (given, hint))

    def test_short_forms(self):
        for short, long in (('-h', '--help'), ('-V', '--version')):
            with self.subTest(short):
                self.assertEqual(run([short]).stdout, run([long]).stdout)
                self.assertEqual(run([short]).returncode, 0)
        r = run(['--trace', '-q', self.song])
        self.assertEqual((r.returncode, r.stderr), (0, b''))

    def test_help_wins_over_every_mode_and_version_over_the_others(self):
        # (arguments, what runs): whichever comes first on the line.
        help_text = run(['--help']).stdout
        version = run(['--version']).stdout
        self.assertTrue(version.startswith(b'quavlo '), version)
        cases = [
            (['--version', '--trace', '{song}'], version),
            (['--trace', '{song}', '--version'], version),
            (['--version', '--stop', '--check'], version),
            (['--version', '--help'], help_text),
            (['--help', '--version', '--trace'], help_text),
        ]
        for args, expected in cases:
            args = [a.replace('{song}', self.song) for a in args]
            with self.subTest(args=args):
                r = run(args)
                self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b'', expected))

    def test_a_control_character_in_an_option_is_escaped(self):
        r = run(['--\x1b[2Jboom', self.song])
        self.assertEqual(r.returncode, 2)
        self.assertIn('unknown option --\\x1B[2Jboom', self.assert_one_line(r.stderr))

    def test_a_song_named_like_an_option_plays_after_the_end_of_options(self):
        self.write('-x.dat', b'T\r\nC\r\n')
        r = run(['--trace', '--', '-x.dat'], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.endswith(b' end finished\n'))


class BadSongFiles(Case):
    def assert_refused(self, path, reason, user_prefix=()):
        r = run(['--trace', path], user_prefix)
        self.assertEqual(r.returncode, 1, r.stderr)
        line = self.assert_one_line(r.stderr)
        self.assertEqual(line, path + ': error: ' + reason)
        self.assertEqual(r.stdout, b'0 0 end failure ' + reason.encode() + b'\n')

    def test_missing_file_and_directory(self):
        self.assert_refused(os.path.join(self.dir, 'nosuch.dat'),
                            'cannot open the song file: No such file or directory')
        self.assert_refused(self.dir, 'cannot open the song file: it is a directory')

    def test_empty_file_and_a_file_cut_inside_its_title(self):
        self.assert_refused(self.write('empty.dat', b''),
                            'the file is empty: a song needs a title line and song text')
        self.assert_refused(self.write('cut.dat', b'A title cut sho'),
                            'the file holds only a title line: the song text is missing')

    def test_binary_file_plays_as_written_with_a_warning(self):
        # NUL is an ordinary character of the format, so the bytes are read as song text, but
        # the first NUL is named in one warning. Bytes of all values, as an image or a MIDI
        # file has: the first NUL is at 61 (61 * 7919 + 13 = 1887 * 256).
        garbage = bytes((i * 7919 + 13) % 256 for i in range(4096))
        # (name, bytes, offset of the first NUL, its line and column)
        for name, data, nul, place in [('garbage.dat', garbage, 61, '2:61'),
                                       ('utf16.dat', 'T\r\nCDE\r\n'.encode('utf-16-le'), 1,
                                        '1:2')]:
            with self.subTest(name):
                path = self.write(name, data)
                r = run(['--trace', path])
                warning = ('%s:%s: warning: the file holds a NUL byte at offset %d: it looks '
                           'binary (or UTF-16); its bytes are read as song text'
                           % (path, place, nul))
                self.assertEqual(r.stderr.decode().splitlines()[0], warning)
                last = r.stdout.decode().splitlines()[-1].split(' ')
                self.assertEqual(last[2], 'end')
                self.assertIn(r.returncode, (0, 1))

    def test_huge_file_is_refused_before_it_is_read(self):
        path = os.path.join(self.dir, 'huge.dat')
        with open(path, 'wb') as f:  # sparse: no disk space used
            f.truncate(16 * 1024 * 1024 + 1)
        self.assert_refused(path, 'the file is larger than 16 MiB, far beyond any song')

    def test_files_just_under_the_size_limit_end_at_once(self):
        # Each is 16 MiB less a byte: one long voice, millions of separators, of line ends or
        # of references. None may hang or take the machine's memory (the timeout and the
        # sanitizer build's limits are the test): each ends in a line of its own.
        size = 16 * 1024 * 1024 - 1
        body = size - 3
        cases = [
            (b'L02 ' + b'C' * (body - 4), 0, b' end limit'),
            (b'|' * body, 0, b' end finished'),
            (b'\r\n' * (body // 2) + b'C' * (body % 2), 0, b' end finished'),
            (b'\xfe' * body, 1, b' end failure the song has 16777213 sections; at most 256 '
                               b'are allowed'),
            (b'!T00' * (body // 4) + b' ' * (body % 4), 1,
             b' end failure section 0, voice 0: macro expansion exceeds 16 MiB (a reference '
             b'bomb?)'),
        ]
        for i, (text, status, end) in enumerate(cases):
            with self.subTest(case=i):
                path = self.write('big%d.dat' % i, b'T\r\n' + text)
                self.assertEqual(os.path.getsize(path), size)
                r = run(['--trace', '--ticks', '100', path])
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stdout.endswith(end + b'\n'), r.stdout[-200:])

    def test_a_device_that_never_ends_is_cut_at_the_limit(self):
        if not os.path.exists('/dev/zero'):
            self.skipTest('no /dev/zero')
        self.assert_refused('/dev/zero', 'the file is larger than 16 MiB, far beyond any song')

    def test_unreadable_file(self):
        path = self.write('secret.dat', b'T\r\nCDE\r\n')
        os.chmod(path, 0)
        prefix = ()
        if os.geteuid() == 0:  # root reads any file: try as another user
            setpriv = shutil.which('setpriv')
            if not setpriv:
                self.skipTest('running as root without setpriv')
            prefix = (setpriv, '--reuid=nobody', '--regid=nogroup', '--clear-groups')
            probe = subprocess.run(list(prefix) + ['true'], stderr=subprocess.DEVNULL)
            if probe.returncode != 0:
                self.skipTest('cannot run as nobody')
        self.assert_refused(path, 'cannot open the song file: Permission denied', prefix)

    def test_path_with_controls_is_escaped(self):
        name = os.path.join(self.dir, 'x\x1b]0;owned\x07\u009b\x7f.dat')
        r = run(['--trace', name])
        self.assertEqual(r.returncode, 1)
        line = self.assert_one_line(r.stderr)
        self.assertIn('x\\x1B]0;owned\\x07\\x9B\\x7F.dat: error: cannot open the song file', line)

    def test_a_path_that_is_no_utf8_is_escaped(self):
        name = os.path.join(self.dir, 'bad').encode() + b'\x9b\xff.dat'
        r = subprocess.run([QUAVLO, '--trace', name], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)
        self.assertIn('bad\\x9B\\xFF.dat: error: cannot open the song file', self.assert_one_line(r.stderr))


class CutSongText(Case):
    def test_a_file_cut_in_the_middle_of_a_line_plays_what_it_holds(self):
        # Lines end at CR, CR LF or the end of the file, so a song cut inside its text is
        # the song it now spells: the cut "L0" reads as length 0 and the voice ends.
        whole = run(['--trace', self.write('a.dat', b'T\r\nL02 CDE L0\r\n')])
        cut = run(['--trace', self.write('b.dat', b'T\r\nL02 CDE L0')])
        self.assertEqual(cut.returncode, 0, cut.stderr)
        self.assertEqual(cut.stderr, b'')
        self.assertEqual(cut.stdout, whole.stdout)
        self.assertTrue(cut.stdout.endswith(b' end finished\n'))


if __name__ == '__main__':
    QUAVLO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
