# SPDX-License-Identifier: MIT
"""--export: Debian's mido reads the file back with the trace's messages at the trace's times."""
import glob
import os
import resource
import subprocess
import sys
import unittest

import tool_support as ts

ts.use_debian_python('mido')
import mido  # noqa: E402

# A song of two sections: programs, pan and a bank on two channels, a first note of voice 16
# (which sends the bend to the centre), and three messages MIDI cannot carry (bank 200, and
# note 128 on and, at the next note, off).
SONG = (b'%05 =20 T40 CEG|@1 (03 %21 O2 C.G.' + b'|' * 15 + b'@2 L06 DEF'
        b'\xfe L01 (C8 O7 I94 C I80 L0C O4 C/ | @1 %22 G')


def read_back(path):
    """The file read by mido: its channel messages as (ms, status, d1, d2), all tracks merged
    in order of time (each track's own order kept), its first track's meta events as (ms,
    message), the tracks' messages, names and ends, and the file itself. Times come from the
    tempo map in whole microseconds; a time that is no whole millisecond fails."""
    f = mido.MidiFile(path)
    assert f.type in (0, 1), f.type
    tempos = [(t, m.tempo) for t, m in absolute(f.tracks[0]) if m.type == 'set_tempo']
    assert tempos and tempos[0][0] == 0, tempos

    def ms(tick):
        # Microseconds times the division, summed over the tempo map: exact integers.
        scaled, last, tempo = 0, 0, tempos[0][1]
        for t, value in tempos:
            if t > tick:
                break
            scaled += (t - last) * tempo
            last, tempo = t, value
        scaled += (tick - last) * tempo
        assert scaled % (f.ticks_per_beat * 1000) == 0, (tick, scaled)
        return scaled // (f.ticks_per_beat * 1000)

    tracks, names, ends, merged = [], [], [], []
    for track in f.tracks:
        messages = []
        for t, m in absolute(track):
            if not m.is_meta:
                b = m.bytes()
                messages.append((ms(t), b[0], b[1], b[2] if len(b) > 2 else 0))
        last = track[-1]
        assert last.type == 'end_of_track', last
        tracks.append(messages)
        names.append(track.name)
        ends.append(ms(sum(m.time for m in track)))
        merged += messages
    merged.sort(key=lambda m: m[0])  # stable: each track's order stays
    meta = [(ms(t), m) for t, m in absolute(f.tracks[0]) if m.is_meta]
    return merged, meta, dict(file=f, tracks=tracks, names=names, ends=ends)


def absolute(track):
    t = 0
    for m in track:
        t += m.time
        yield t, m


def start_up_or_end(index, message):
    """The start-up's 64 messages and the end's channel mode messages reach every channel."""
    _, status, d1, _ = message
    return index < 64 or (status & 0xF0 == 0xB0 and d1 >= 120)


class ExportTest(unittest.TestCase):
    def compare(self, expected, end, out, fmt):
        """The file against the trace: every message MIDI can carry, at its time."""
        merged, meta, f = read_back(out)
        carried = [m for m in expected if ts.carried(m)]
        self.assertEqual(f['file'].type, fmt)
        self.assertEqual(f['ends'], [end] * len(f['ends']))
        if fmt == 0:
            self.assertEqual(len(f['tracks']), 1)
            self.assertEqual(f['tracks'][0], carried)
        else:
            self.assertEqual(f['tracks'][0], [])  # the tempo track holds no message
            channels = [t[0][1] & 0x0F for t in f['tracks'][1:]]
            self.assertEqual(channels, sorted(set(channels)))
            for channel, track in zip(channels, f['tracks'][1:]):
                self.assertEqual(track, [m for m in carried if m[1] & 0x0F == channel])
            for i, m in enumerate(expected):
                if ts.carried(m) and m[1] & 0x0F not in channels:
                    self.assertTrue(start_up_or_end(i, m), m)
        return meta, f

    def check_against_trace(self, song):
        with ts.temp_dir() as d:
            out = os.path.join(d, 'out.mid')
            expected, end = ts.trace(song)
            for fmt in (1, 0):
                r = ts.run('--export', out, '--export-format', str(fmt), song)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.listdir(d), ['out.mid'])  # no temporary file left
                meta, f = self.compare(expected, end, out, fmt)
            dropped = len(expected) - sum(1 for m in expected if ts.carried(m))
            return r.stderr.decode(), dropped, meta

    def test_every_golden_song_in_both_formats(self):
        songs = sorted(glob.glob(os.path.join(ts.REPO, 'tests', 'golden', '**', '*.dat'),
                                 recursive=True))
        self.assertGreater(len(songs), 20)
        with ts.temp_dir() as d:
            out = os.path.join(d, 'out.mid')
            for song in songs:
                with self.subTest(song=os.path.relpath(song, ts.REPO)):
                    expected, end = ts.trace(song)
                    traced = ts.run('--trace', song).stdout.decode().splitlines()[-1]
                    for fmt in (1, 0):
                        r = ts.run('--export', out, '--export-format', str(fmt), song)
                        if ' end failure ' in traced:
                            self.assertEqual(r.returncode, 1, r.stderr)
                            continue
                        self.assertIn(r.returncode, (0, 4), r.stderr)
                        self.compare(expected, end, out, fmt)

    def test_a_waltz_lines_up_at_a_resolution_of_its_own(self):
        # 96 beats per minute as T60 with a quarter of 104 ticks (L68), five bars of 3/4 in
        # two voices: at --ppq 480 every note-on is on the beats of 480 ticks, the tempo keeps
        # the song's 96 per minute, and the sections' lengths give the time signature.
        waltz = (b'T60 O3 L68 C E G E C E D F A G E C F E D |\r\n'
                 b'O2 L68 C G G C G G G B B C G G D A A')
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'waltz.dat', waltz, title=b'Waltz')
            out = os.path.join(d, 'waltz.mid')
            r = ts.run('--export', out, '--ppq', '480', song)
            self.assertEqual((r.returncode, r.stderr), (0, b''))
            f = mido.MidiFile(out)
            self.assertEqual(f.ticks_per_beat, 480)
            tempos = [m.tempo for m in f.tracks[0] if m.type == 'set_tempo']
            self.assertEqual(tempos, [624000])  # 104 ticks of 6 ms
            self.assertEqual(round(mido.tempo2bpm(tempos[0])), 96)
            signature = [(m.numerator, m.denominator) for m in f.tracks[0]
                         if m.type == 'time_signature']
            self.assertEqual(signature, [(3, 4)])
            onsets = sorted(t for track in f.tracks for t, m in absolute(track)
                            if m.type == 'note_on' and m.velocity > 0)
            self.assertEqual(len(onsets), 30)
            self.assertEqual(onsets, sorted([480 * i for i in range(15)] * 2))
            # No track for channel 0's note-offs only: every voice plays on channel 0 here.
            self.assertEqual([t.name for t in f.tracks], ['Waltz', 'Acoustic Grand Piano'])
            # --time-signature says it; --beat makes times fall between ticks, which is told.
            r = ts.run('--export', out, '--time-signature', '6/8', '--ppq', '480', '--beat',
                       '100', song)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, song.encode() + b': warning: at --ppq 480, 48 messages '
                             b'fall between two MIDI ticks and go to the nearest; every time is '
                             b'exact at a division that is a multiple of 25\n')
            f = mido.MidiFile(out)
            self.assertEqual([(m.numerator, m.denominator) for m in f.tracks[0]
                              if m.type == 'time_signature'], [(6, 8)])
            self.assertEqual([m.tempo for m in f.tracks[0] if m.type == 'set_tempo'], [600000])

    def test_a_channel_of_note_offs_only_gets_no_track(self):
        # The drums' voice's first note switches off note 0 on channel 0, as every voice's
        # first note does: that alone makes no track of channel 0.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'drums.dat', b'@9 O1 L18 C D C D')
            out = os.path.join(d, 'drums.mid')
            r = ts.run('--export', out, song)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([t.name for t in mido.MidiFile(out).tracks], ['Test', 'Drums'])

    def test_quarter_notes_fall_on_the_beats(self):
        # Quarter notes (L18, 24 ticks) at tempo 60 with a few halves: the division is the
        # quarter note, so every note-on stands on a beat; channel 9's track is the drums.
        song = os.path.join(ts.REPO, 'tests', 'fixtures', 'quarter-notes.dat')
        with ts.temp_dir() as d:
            out = os.path.join(d, 'out.mid')
            r = ts.run('--export', out, song)
            self.assertEqual(r.returncode, 0, r.stderr)
            f = mido.MidiFile(out)
            self.assertEqual(f.ticks_per_beat, 24)
            self.assertEqual([t.name for t in f.tracks],
                             ['Quarter notes', 'Acoustic Grand Piano', 'Drums'])
            tempos = [m.tempo for m in f.tracks[0] if m.type == 'set_tempo']
            self.assertEqual(tempos, [240000])  # 24 ticks of 10 ms
            onsets = [t for track in f.tracks for t, m in absolute(track)
                      if m.type == 'note_on' and m.velocity > 0]
            self.assertGreater(len(onsets), 8)
            self.assertEqual([t % 24 for t in onsets], [0] * len(onsets))
            # --ppq sets the division and the tempo keeps the beat: every note-on on the new
            # grid; a beat that the slowest tick makes too long fails.
            r = ts.run('--export', out, '--ppq', '96', song)
            self.assertEqual(r.returncode, 0, r.stderr)
            f = mido.MidiFile(out)
            self.assertEqual(f.ticks_per_beat, 96)
            self.assertEqual([m.tempo for m in f.tracks[0] if m.type == 'set_tempo'], [240000])
            self.assertEqual(sorted(t for track in f.tracks for t, m in absolute(track)
                                    if m.type == 'note_on' and m.velocity > 0),
                             sorted(4 * t for t in onsets))
            os.remove(out)
            slow = ts.song_file(d, 'slow.dat', b'T01 C')
            r = ts.run('--export', out, '--beat', '30', slow)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'a beat of 30 ticks a quarter note does not fit', r.stderr)
            self.assertIn(b'this song takes at most 29', r.stderr)
            self.assertFalse(os.path.exists(out))

    def test_demo_matches_its_trace(self):
        stderr, dropped, _ = self.check_against_trace(os.path.join(ts.REPO, 'examples', 'demo.dat'))
        self.assertEqual((stderr, dropped), ('', 0))

    def test_song_with_uncarried_messages(self):
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', SONG, title=b'Caf\xe9 \x80')
            self.assertEqual(ts.run('--trace', song).returncode, 0)
            stderr, dropped, meta = self.check_against_trace(song)
            self.assertEqual(dropped, 3)
            # One warning for all of them.
            self.assertEqual(stderr.count('\n'), 1, stderr)
            self.assertIn('warning: 3 messages with a data byte above 127 cannot travel as MIDI',
                          stderr)
            names = [m.name for _, m in meta if m.type == 'track_name']
            # mido reads meta text as Latin-1; the bytes are UTF-8.
            self.assertEqual([n.encode('latin-1').decode('utf-8') for n in names],
                             ['Caf\u00e9 \u20ac'])
            markers = [(t, m.text) for t, m in meta if m.type == 'marker']
            self.assertEqual([text for _, text in markers], ['section 0', 'section 1'])

    def test_a_failure_leaves_nothing_written(self):
        with ts.temp_dir() as d:
            target = os.path.join(d, 'out.mid')
            with open(target, 'wb') as f:
                f.write(b'old')
            failing = ts.song_file(d, 'fail.dat', b'O7 UFF IFF B')
            r = ts.run('--export', target, failing)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'note number 373 is outside 0..255', r.stderr)
            with open(target, 'rb') as f:
                self.assertEqual(f.read(), b'old')
            self.assertEqual(sorted(os.listdir(d)), ['fail.dat', 'out.mid'])
            # A directory that does not exist: an error, no file.
            good = ts.song_file(d, 'good.dat', b'C')
            r = ts.run('--export', os.path.join(d, 'no', 'out.mid'), good)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b'cannot write', r.stderr)
            # Over a directory: the rename fails and the temporary file goes.
            os.mkdir(os.path.join(d, 'dir.mid'))
            r = ts.run('--export', os.path.join(d, 'dir.mid'), good)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(sorted(os.listdir(d)), ['dir.mid', 'fail.dat', 'good.dat', 'out.mid'])

    def test_a_box_before_the_next_section(self):
        # A box in a section's last tick, the next section's start in the tick after it.
        song = os.path.join(ts.REPO, 'tests', 'golden', 'regressions',
                            'box-before-next-section.dat')
        stderr, dropped, meta = self.check_against_trace(song)
        self.assertEqual((stderr, dropped), ('', 0))
        self.assertEqual([(t, m.type, getattr(m, 'text', '')) for t, m in meta
                          if m.type in ('text', 'marker')],
                         [(0, 'marker', 'section 0'), (0, 'text', 'HI'),
                          (10, 'marker', 'section 1')])

    def test_boxes_past_the_bounds_are_left_out_with_one_warning(self):
        # Loop B around loop A around a box of 1,000 bytes: 65,536 boxes in the first tick.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', b'ZFF`JFFK!M' + b'A' * 1000 + b'*~')
            out = os.path.join(d, 'out.mid')
            r = ts.run('--export', out, song)
            self.assertEqual(r.returncode, 0, r.stderr)
            kept = 4 * 1024 * 1024 // 1000
            self.assertEqual(r.stderr.decode(),
                             '%s: warning: %d "!M" boxes (%d bytes of text) past the first %d '
                             'are left out of the MIDI file\n'
                             % (song, 65536 - kept, (65536 - kept) * 1000, kept))
            _, meta, _ = read_back(out)
            self.assertEqual(sum(1 for _, m in meta if m.type == 'text'), kept)
            self.assertLess(os.path.getsize(out), 5 * 1024 * 1024)

    def test_running_out_of_memory_ends_in_the_error_line(self):
        with open(ts.PROGRAM, 'rb') as f:
            if b'__asan_init' in f.read():
                self.skipTest('a sanitized build reserves far more address space')
        # 64 voices of 33,000 one-tick notes, up to the bound of 4,194,304 messages: their
        # recording takes some 64 MB, the MIDI file 16 MB. The export streams the file as it
        # plays, so it fits in 80 MB of address space (the program itself takes some 45 MB);
        # the piano roll, which records the song, runs out and ends in the error line.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat',
                                b'|'.join(b'L01 ' + b'C' * 33000 for _ in range(64)))
            limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (80 << 20, 80 << 20))
            out = os.path.join(d, 'out.mid')
            r = subprocess.run([ts.PROGRAM, '--export', out, song], capture_output=True,
                               preexec_fn=limit, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreater(os.path.getsize(out), 16_000_000)
            os.remove(out)
            r = subprocess.run([ts.PROGRAM, '--roll', os.path.join(d, 'out.svg'), song],
                               capture_output=True, preexec_fn=limit, timeout=60)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertTrue(r.stderr.decode().endswith('%s: out of memory\n' % song), r.stderr)
            self.assertEqual(os.listdir(d), ['song.dat'])

    def test_ticks_past_the_hour_say_that_the_hour_applies(self):
        # Tempo 01: 573 ms a tick, ten hours of play. "--ticks 60000" ended at the hour with
        # the warning that the song does not end within an hour, as if --ticks were not there.
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'ten.dat', b'T01 LFF C,FF,FF')
            out = os.path.join(d, 'out.mid')
            # (--ticks, the warning, the end's time in ms: a tick of 573 ms, the first one past
            # the hour at the bound)
            for ticks, warning, end in [
                (None, 'the song does not end within an hour of play', 6283 * 573),
                ('60000', '--ticks 60000 reaches past an hour of play, and the song tools play '
                          'an hour at most', 6283 * 573),
                ('6000', None, 6000 * 573),
            ]:
                for option, made in (('--export', 'MIDI file'), ('--roll', 'piano roll')):
                    with self.subTest(ticks=ticks, option=option):
                        r = ts.run(option, out, *(['--ticks', ticks] if ticks else []), song)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        said = ['%s: warning: %s; the %s ends there' % (song, warning, made)]
                        self.assertEqual(r.stderr.decode().splitlines(), said if warning else [])
                        if option == '--export':  # the end silences the channels
                            self.assertEqual(max(m[0] for m in read_back(out)[0]), end)

    def test_playback_controls(self):
        with ts.temp_dir() as d:
            song = ts.song_file(d, 'song.dat', b'C|@1 E\xfe D|@1 F\xfe G|@1 A')

            def notes(*args):
                out = os.path.join(d, 'out.mid')
                r = ts.run('--export', out, *args, song)
                self.assertEqual(r.returncode, 0, r.stderr)
                return [(t, s & 0x0F, d1) for t, s, d1, d2 in read_back(out)[0]
                        if s & 0xF0 == 0x90 and d2 > 0]

            # Sections of 13 ticks of 10 ms; the one started at lasts from 0 ms.
            self.assertEqual(notes(), [(0, 0, 60), (0, 1, 64), (130, 0, 62), (130, 1, 65),
                                       (260, 0, 67), (260, 1, 69)])
            self.assertEqual(notes('--from', '1', '--to', '1'), [(0, 0, 62), (0, 1, 65)])
            self.assertEqual(notes('--from', '2'), [(0, 0, 67), (0, 1, 69)])
            self.assertEqual(notes('--mute', '1'), [(0, 0, 60), (130, 0, 62), (260, 0, 67)])
            self.assertEqual(notes('--solo', '1'), [(0, 1, 64), (130, 1, 65), (260, 1, 69)])
            self.assertEqual(notes('--solo', '0-1', '--mute', '0'), notes('--mute', '0'))
            # Controls that name what the song does not have are faults of the command line,
            # in every mode that takes them: status 2, and nothing is written.
            x = os.path.join(d, 'x')
            for mode in (['--export', x + '.mid'], ['--roll', x + '.svg'],
                         ['--render', x + '.wav'], ['--no-gui', '--quiet']):
                for bad, said in ((['--from', '3'], b"--from 3: the song's sections are 0 to 2"),
                                  (['--to', '5'], b"--to 5: the song's sections are 0 to 2"),
                                  (['--mute', '1,5-6'],
                                   b'--mute 5,6: the song has no voice 5,6 (its voices are 0,1)'),
                                  (['--solo', '2'],
                                   b'--solo 2: the song has no voice 2 (its voices are 0,1)')):
                    with self.subTest(mode=mode[0], bad=bad):
                        r = ts.run(*mode, *bad, song)
                        self.assertEqual(r.returncode, 2, r.stderr)
                        self.assertEqual(r.stderr, b'quavlo: ' + said +
                                         b'; quavlo --help lists the options\n')
            self.assertEqual([f for f in os.listdir(d) if f.startswith('x.')], [])
            for bad in (['--mute', '64'], ['--solo', '2-1'], ['--from', 'x'], ['--tail', '1']):
                r = ts.run('--export', os.path.join(d, 'x.mid'), *bad, song)
                self.assertEqual(r.returncode, 2, bad)
            self.assertFalse(os.path.exists(os.path.join(d, 'x.mid')))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
