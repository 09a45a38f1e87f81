# SPDX-License-Identifier: MIT
"""--roll: a well-formed SVG with a bar for every note, the sections and the tempo marked."""
import os
import sys
import unittest
import xml.etree.ElementTree as ET

import tool_support as ts

SVG = '{http://www.w3.org/2000/svg}'


class RollTest(unittest.TestCase):
    def test_bars_sections_and_tempo(self):
        with ts.temp_dir() as d:
            song = ts.song_file(d, 's.dat', b'T50 CDE|@1 O2 G\xfe T40 L30 A|<B|@2 C',
                                title=b'R\xf6ll & <co>')
            out = os.path.join(d, 'roll.svg')
            r = ts.run('--roll', out, song)
            self.assertEqual(r.returncode, 0, r.stderr)
            root = ET.parse(out).getroot()
            self.assertEqual(root.tag, SVG + 'svg')
            rects = [e for e in root.iter(SVG + 'rect') if e.get('class', '').startswith('v')]
            bars = [e for e in rects if e.find(SVG + 'title') is not None]
            messages, _ = ts.trace(song)
            note_ons = [m for m in messages if m[1] & 0xF0 == 0x90 and m[3] > 0 and ts.carried(m)]
            self.assertEqual(len(bars), len(note_ons))
            self.assertEqual(len(rects) - len(bars), 3)  # the legend: voices 0, 1 and 2
            texts = [''.join(e.itertext()) for e in root.iter(SVG + 'text')]
            self.assertIn('R\u00f6ll & <co>', texts)
            self.assertIn('\u00a70', texts)
            self.assertIn('\u00a71', texts)
            self.assertIn('tempo 80', texts)  # T50 is hexadecimal
            self.assertIn('tempo 64', texts)
            # The note names on the pitch axis, octaves as the song counts them (O3 A is A3).
            self.assertIn('A3', texts)
            self.assertIn('G2', texts)
            titles = [''.join(b.find(SVG + 'title').itertext()) for b in bars]
            # Tempo 80 (8 ms a tick): section 0 lasts 37 ticks, and voice 1's G sounds until
            # its next note, at the start of section 1.
            self.assertIn('voice 1, channel 1: G2 (55), 0:00.0 to 0:00.3', titles)
            self.assertIn('B1', texts)

    def test_a_long_song_keeps_a_scrollable_width(self):
        with ts.temp_dir() as d:
            # 255 lengths of 255 ticks of 10 ms: almost 11 minutes.
            song = ts.song_file(d, 's.dat', b'LFF C ,FF')
            out = os.path.join(d, 'roll.svg')
            self.assertEqual(ts.run('--roll', out, song).returncode, 0)
            width = float(ET.parse(out).getroot().get('width'))
            self.assertLess(width, 20000)
            self.assertGreater(width, 5000)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
