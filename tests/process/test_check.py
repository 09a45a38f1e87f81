# SPDX-License-Identifier: MIT
"""--check: compiler-style messages on stdout, a summary, and the exit status."""
import os
import sys
import unittest

import tool_support as ts


class CheckTest(unittest.TestCase):
    def check(self, d, text, name='song.dat'):
        path = ts.song_file(d, name, text)
        r = ts.run('--check', path)
        return r.returncode, r.stdout.decode(), r.stderr.decode(), path

    def test_failure_warnings_and_summary(self):
        with ts.temp_dir() as d:
            # The failure: the "B" at offset 11 of voice 1, which goes on over the line break,
            # is column 6 of line 3.
            code, out, err, path = self.check(d, b'C|O7 UFF\r\n IFF B')
            self.assertEqual(code, 1)
            self.assertEqual(err, '')
            self.assertEqual(out.splitlines()[0], path + ':3:6: error: section 0, voice 1, offset 11: '
                             'note number 373 is outside 0..255')
            self.assertIn('ends at the failure above', out)

            code, out, _, path = self.check(d, b'%21 C\xfe@9 L01 (C8 O7 I94 C')
            self.assertEqual(code, 0)
            lines = out.splitlines()
            self.assertEqual(lines[0], path + ':2:14: warning: section 1, voice 0, offset 7: '
                             'control change 0 = 200 on channel 9: MIDI cannot carry a value '
                             'above 127, so the message is dropped')
            # Section 1 starts at tick 14; on channel 9 no transposition applies, so note 108
            # is sent and carried.
            self.assertEqual(lines[1], 'summary of ' + path + ':')
            self.assertEqual(lines[2:], [
                '  sections: 2 (voices in each: 1 1)',
                '  duration: 0:00.140 (14 ticks), ends after the last section',
                # The notes are 13 ticks apart, a quarter note of 10 ms ticks.
                '  tempo: 461.54 beats per minute, a quarter note of 13 ticks at T3C (10 ms ticks)',
                '  notes: 2 (at most 1 sounding at once)',
                '  channels: 0 9',
                '  programs: channel 0: 33 Electric Bass (finger)',
            ])

    def test_failure_in_inserted_text(self):
        with ts.temp_dir() as d:
            # Section 1 takes in voice 1 of section 0, which takes in voice 2: the failing "B"
            # is written in voice 2, and each reference on the way is named where it stands.
            code, out, _, path = self.check(d, b'C|!T02|IFF B\xfe\r\nO7 UFF !X0001')
            self.assertEqual(code, 1)
            self.assertEqual(out.splitlines()[:4], [
                path + ':2:12: error: section 1, voice 0, offset 13: note number 373 is outside 0..255',
                path + ':2:12: note: B in octave 7 is note 119; the voice\'s transposition ("I") '
                'adds +127 and the global transposition ("U") +127',
                path + ':2:3: note: in the text inserted by "!T02"',
                path + ':3:8: note: in the text inserted by "!X0001"',
            ])

    def test_findings_before_play_and_werror(self):
        with ts.temp_dir() as d:
            # Voice 0 plays for ever (the call jumps to its start): voice 1 ends the song.
            code, out, err, path = self.check(d, b'L8C D W05|L30 / T00')
            self.assertEqual((code, err), (0, ''))
            lines = out.splitlines()
            self.assertTrue(lines[0].startswith(path + ':2:3: warning: section 0, voice 0, offset 2: '
                                                '"L8C" reads the operand 8C (140)'),
                            lines[0])
            self.assertTrue(lines[1].startswith(path + ':2:7: warning: section 0, voice 0, offset 6: '
                                                '"W05" calls label 05'), lines[1])
            self.assertEqual(lines[2], 'summary of ' + path + ':')
            r = ts.run('--check', '--werror', path)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout.decode(), out)
            # A song without warnings passes with --werror too.
            clean = ts.song_file(d, 'clean.dat', b'L08 C D')
            self.assertEqual(ts.run('--check', '--werror', clean).returncode, 0)
            r = ts.run('--werror', '--trace', clean)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b'--werror goes with --check only', r.stderr)

    def test_a_failure_that_quotes_a_control_prints_it_escaped(self):
        # The error names the character that has no Windows-1252 form and shows it: a C1 CSI
        # or a right-to-left override must reach the terminal escaped, on standard output
        # (the check's report) as on standard error (the other tools).
        for char, shown in [('\u009b', '\\x9B'), ('\u202e', '\\u202E')]:
            with self.subTest(char=shown), ts.temp_dir() as d:
                path = ts.song_file(d, 'song.dat', b'C' + char.encode() + b' D',
                                    title=b'\xef\xbb\xbfTest')
                want = '%s:2:2: error: the character U+%04X ("%s") has no Windows-1252 form' % (
                    path, ord(char), shown)
                for args in (['--check'], ['--trace'], ['--export', os.path.join(d, 'x.mid')]):
                    r = ts.run(*args, path)
                    self.assertEqual(r.returncode, 1, args)
                    printed = (r.stdout + r.stderr).decode()
                    self.assertNotIn(char, printed, args)
                    self.assertIn(want, printed, args)

    def test_missing_file(self):
        r = ts.run('--check', '/nonexistent/song.dat')
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.startswith(b'/nonexistent/song.dat: error: cannot open the song file'))

    # Under the sanitizers the program reads many times slower: the bound takes minutes.
    @unittest.skipIf(ts.PROGRAM and b'__asan_init' in open(ts.PROGRAM, 'rb').read(),
                     'a sanitized build')
    def test_a_song_that_reads_without_end_fails_at_the_command_bound(self):
        # 29 bytes: loop A of 256 passes around loop B of 256 passes in every tick, for ever.
        # The tools took hours to reach the hour of play; at the bound they stop and name the
        # voice that read the most.
        song = b'Slow\r\nQ00KJFF`ZFF~*L02CL00W00'
        self.assertEqual(len(song), 29)
        reason = ('section 0, voice 0: the song reads more than 268435456 commands without '
                  'ending; this voice reads the most of them: ')
        with ts.temp_dir() as d:
            path = os.path.join(d, 'slow.dat')
            with open(path, 'wb') as f:
                f.write(song)
            r = ts.run('--check', path)
            self.assertEqual(r.returncode, 1)
            lines = r.stdout.decode().splitlines()
            self.assertTrue(lines[0].startswith(path + ':2:1: error: ' + reason), lines[0])
            self.assertTrue(lines[3].endswith('ends at the failure above'), lines[3])
            mid = os.path.join(d, 'slow.mid')
            r = ts.run('--export', mid, path)
            self.assertEqual(r.returncode, 1)
            self.assertTrue(r.stderr.decode().startswith(path + ':2:1: error: ' + reason))
            self.assertFalse(os.path.exists(mid))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
