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
            self.assertEqual(out.splitlines()[0], path + ':3:6: section 0, voice 1, offset 11: '
                             'note number 373 is outside 0..255')
            self.assertIn('ends at the failure above', out)

            code, out, _, path = self.check(d, b'%21 C\xfe@9 L01 (C8 O7 I94 C')
            self.assertEqual(code, 0)
            lines = out.splitlines()
            self.assertEqual(lines[0], path + ':2:14: section 1, voice 0, offset 7: warning: '
                             'control change 0 = 200 on channel 9: MIDI cannot carry a value '
                             'above 127, so the message is dropped')
            # Section 1 starts at tick 14; on channel 9 no transposition applies, so note 108
            # is sent and carried.
            self.assertEqual(lines[1], 'summary of ' + path + ':')
            self.assertEqual(lines[2:], [
                '  sections: 2 (voices in each: 1 1)',
                '  duration: 0:00.140 (14 ticks), ends after the last section',
                '  notes: 2',
                '  channels: 0 9',
                '  programs: channel 0: 33',
            ])

    def test_missing_file(self):
        r = ts.run('--check', '/nonexistent/song.dat')
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stdout.startswith(b'/nonexistent/song.dat: cannot open the song file'))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
