# SPDX-License-Identifier: MIT
"""--import: a MIDI file becomes a song that checks clean, and its export gives back every
note (channel, pitch, velocity) with its onset within one tick of the song. The files come
from Debian's mido, from abcmidi's abc2midi (the ABC tunes of examples/imported) and from the
player's own export; a golden song's export imports to the same notes, tick for tick. Damaged
files get an error that names the file and the byte offset.

The comparisons read every file with mido (tracks merged, times in seconds under the tempo
map), so they hold for any division and track layout of the export."""
import glob
import os
import re
import shutil
import struct
import subprocess
import unittest

import tool_support as ts

ts.use_debian_python('mido')
import mido  # noqa: E402

import midi_samples  # noqa: E402

IMPORTED = os.path.join(ts.REPO, 'examples', 'imported')
# Golden songs of one tempo whose notes all start where a voice of an import can start them.
GOLDEN = ['tests/golden/foundation/gate.dat', 'tests/golden/foundation/two_sections.dat',
          'tests/golden/flow/loop-carry.dat', 'tests/golden/macro/x_voice_major_order.dat',
          'examples/chords.dat', 'examples/drums.dat', 'examples/loops.dat',
          'examples/macros.dat', 'examples/calls.dat']


def file_notes(path):
    """(channel, key, velocity, onset s) of each note of a MIDI file."""
    return [n[:4] for n in notes_with_ends(path)]


def compare(original, back, tick_s):
    """Pairs the notes by channel, key and velocity in onset order: (notes lost, the largest
    onset error in ticks)."""
    lost, worst = 0, 0.0
    pool = list(back)
    for c, n, v, t in original:
        best = min((b for b in pool if b[:3] == (c, n, v)), key=lambda b: abs(b[3] - t),
                   default=None)
        if best is None or abs(best[3] - t) > tick_s * 1.001 + 0.0015:
            lost += 1
            continue
        pool.remove(best)
        worst = max(worst, abs(best[3] - t) / tick_s)
    return lost + len(pool), worst


class Import(unittest.TestCase):
    def import_file(self, mid, d, *extra):
        song = os.path.join(d, os.path.basename(mid) + '.dat')
        r = ts.run('--import', mid, '-o', song, *extra)
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        tick = int(re.search(r'tick (\d+) ms', err).group(1))
        check = ts.run('--check', song)
        self.assertEqual(check.returncode, 0, check.stdout)
        self.assertNotIn(b'error', check.stdout + check.stderr)
        self.assertNotIn(b'warning', check.stdout + check.stderr)
        return song, tick, err

    def round_trip(self, mid, d):
        song, tick, err = self.import_file(mid, d)
        back = os.path.join(d, 'back.mid')
        r = ts.run('--export', back, song)
        self.assertEqual(r.returncode, 0, r.stderr)
        lost, worst = compare(file_notes(mid), file_notes(back), tick / 1000)
        self.assertEqual(lost, 0, '%s: %d notes lost\n%s' % (mid, lost, err))
        self.assertLessEqual(worst, 1.0, mid)
        return worst

    def test_files_made_by_mido(self):
        with ts.temp_dir() as d:
            for name, make in midi_samples.SAMPLES.items():
                with self.subTest(name=name):
                    mid = os.path.join(d, name)
                    make().save(mid)
                    self.round_trip(mid, d)

    @unittest.skipUnless(shutil.which('abc2midi'), 'abcmidi is not installed')
    def test_tunes_made_by_abc2midi(self):
        with ts.temp_dir() as d:
            for abc in sorted(glob.glob(os.path.join(IMPORTED, '*.abc'))):
                with self.subTest(tune=os.path.basename(abc)):
                    mid = os.path.join(d, os.path.basename(abc) + '.mid')
                    subprocess.run(['abc2midi', abc, '-o', mid], check=True,
                                   capture_output=True)
                    self.round_trip(mid, d)

    def test_the_players_own_export(self):
        with ts.temp_dir() as d:
            for song in sorted(glob.glob(os.path.join(ts.REPO, 'examples', '*.dat'))):
                with self.subTest(song=os.path.basename(song)):
                    mid = os.path.join(d, 'first.mid')
                    self.assertEqual(ts.run('--export', mid, song).returncode, 0)
                    self.round_trip(mid, d)

    def test_a_golden_song_comes_back_tick_for_tick(self):
        def notes_in_ticks(song, tick):
            with ts.temp_dir() as d:
                mid = os.path.join(d, 'x.mid')
                self.assertEqual(ts.run('--export', mid, song).returncode, 0)
                return [(c, n, v, round(t * 1000 / tick), round((e - t) * 1000 / tick))
                        for c, n, v, t, e in notes_with_ends(mid)]
        for name in GOLDEN:
            with self.subTest(song=name), ts.temp_dir() as d:
                original = os.path.join(ts.REPO, name)
                mid = os.path.join(d, 'x.mid')
                self.assertEqual(ts.run('--export', mid, original).returncode, 0)
                song, tick, _ = self.import_file(mid, d)
                self.assertEqual(notes_in_ticks(song, tick), notes_in_ticks(original, tick))

    def test_damaged_files_name_the_file_and_the_offset(self):
        header = b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96)
        def track(body):
            return b'MTrk' + struct.pack('>I', len(body)) + body
        ok = track(b'\x00\x90\x3c\x40\x60\x80\x3c\x00\x00\xff\x2f\x00')
        cases = [
            (b'RIFF0000', 'offset 0: no Standard MIDI File'),
            (header + ok[:15], 'offset 18: the chunk\'s length 12 runs past the end'),
            (header + track(b'\x00\x90\x3c'), 'offset 25: cut short in a channel message'),
            (header + track(b'\x00\x3c\x40'), 'offset 23: the data byte 0x3C has no status'),
            (b'MThd' + struct.pack('>IHHH', 6, 1, 65535, 96) + ok,
             'offset 10: the header announces 65535 tracks'),
            (header + b'MTrk\xff\xff\xff\xff' + ok, 'offset 18: the chunk\'s length 4294967295'),
            (header + track(b'\x00\xff\x01\x8f\xff\xff\x7f'), 'offset 23: a meta event of'),
            (header + track(b'\x00\x90\x3c\xc0'), 'offset 25: the data byte 0xC0'),
            (b'MThd' + struct.pack('>IHHH', 6, 2, 1, 96) + ok, 'offset 8: format 2 (independent patterns'),
            (header + track(b'\x8f\xff\xff\xff\x7f\x90\x3c\x40'), 'offset 22: a variable-length'),
        ]
        with ts.temp_dir() as d:
            for data, want in cases:
                with self.subTest(want=want):
                    mid = os.path.join(d, 'bad.mid')
                    with open(mid, 'wb') as f:
                        f.write(data)
                    r = ts.run('--import', mid, '-o', '-')
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(mid + ': error: ' + want, r.stderr.decode())
                    self.assertEqual(r.stdout, b'')

    def test_outputs_and_choices(self):
        with ts.temp_dir() as d:
            mid = os.path.join(d, 'tune.mid')
            midi_samples.scale_format0().save(mid)
            # to standard output, in the file format: the title line first, CR LF
            r = ts.run('--import', mid, '-o', '-', '--tick-ms', '10')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith(b'Scale\r\nT3F '), r.stdout[:40])
            self.assertNotIn(b'\n', r.stdout.replace(b'\r\n', b''))
            self.assertIn(b'tick 10 ms (T3F): as --tick-ms asks', r.stderr)
            # beside the MIDI file, but never over a file that is there
            r = ts.run('--import', mid, '--tempo', '23')
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b'tick 25 ms (T17)', r.stderr)
            with open(os.path.join(d, 'tune.dat'), 'rb') as f:
                self.assertTrue(f.read().startswith(b'Scale\r\nT17 '))
            r = ts.run('--import', mid)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'is there already', r.stderr)
            for args, status, want in [
                (['--tick-ms', '7', '-o', '-'], 0, b'tick 7 ms (T5F)'),
                (['--tick-ms', '3', '-o', '-'], 0, b'tick 3 ms (TFF)'),  # the shortest
                (['--tick-ms', '2', '-o', '-'], 1, b'2 ms (3 to 573 ms, and not every one); '
                 b'the nearest: 3\n'),
                (['--tick-ms', '200', '-o', '-'], 1, b'no tempo gives a tick of 200 ms'),
                (['--tick-ms', '41', '-o', '-'], 0, b'tick 41 ms (T0E)'),
                (['--tick-ms', '10', '--tempo', '23', '-o', '-'], 1, b'not the 10 ms'),
                (['--tempo', '300'], 2, b'--tempo needs a tempo from 1 to 255'),
                (['-o', mid], 1, b'names the song file itself'),
            ]:
                with self.subTest(args=args):
                    r = ts.run('--import', mid, *args)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(want, r.stderr)
            r = ts.run('--export', 'x.mid', '-o', 'y', 'song.dat')
            self.assertEqual(r.returncode, 2)
            self.assertIn(b'go with --import only', r.stderr)

    def test_the_imported_examples_check_clean(self):
        songs = sorted(glob.glob(os.path.join(IMPORTED, '*.dat')))
        self.assertEqual(len(songs), 3)
        for song in songs:
            with self.subTest(song=os.path.basename(song)):
                r = ts.run('--check', song)
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertNotIn(b'warning', r.stdout + r.stderr)
                with open(song[:-4] + '.mid', 'rb') as f:
                    self.assertEqual(f.read(4), b'MThd')


def notes_with_ends(path):
    """(channel, key, velocity, onset s, offset s) of each note, by onset."""
    notes, on, now = [], {}, 0.0
    for m in mido.MidiFile(path):
        now += m.time
        if m.type == 'control_change' and m.control == 123:
            for k in sorted(k for k in on if k[0] == m.channel):
                v, t = on.pop(k)
                notes.append((k[0], k[1], v, t, now))
        if m.type not in ('note_on', 'note_off'):
            continue
        k = (m.channel, m.note)
        if k in on:
            v, t = on.pop(k)
            notes.append((k[0], k[1], v, t, now))
        if m.type == 'note_on' and m.velocity > 0:
            on[k] = (m.velocity, now)
    return sorted(notes, key=lambda n: (n[3], n[0], n[1], n[4]))


if __name__ == '__main__':
    import sys
    unittest.main(argv=sys.argv[:1])
