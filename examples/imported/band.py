# SPDX-License-Identifier: MIT
"""Writes band.mid with Debian's mido: a format-1 file of 480 ticks per quarter note, a tempo
track (120 per minute, then 132 from bar 5), a melody on channel 0 (flute), chords on
channel 1 (electric piano, with the sustain pedal), a bass on channel 2 and drums on
channel 9. Made here for quavlo's import example; no rights reserved.

Usage: /usr/bin/python3 band.py OUT.mid"""
import sys

import mido

Q = 480
BARS = 8


def track(events):
    """A track of (tick, message) pairs, in time order, with delta times."""
    t, now = mido.MidiTrack(), 0
    for tick, msg in sorted(events, key=lambda e: e[0]):
        t.append(msg.copy(time=tick - now))
        now = tick
    t.append(mido.MetaMessage('end_of_track', time=0))
    return t


def note(events, ch, at, key, length, vel):
    events.append((at, mido.Message('note_on', channel=ch, note=key, velocity=vel)))
    events.append((at + length, mido.Message('note_off', channel=ch, note=key, velocity=0)))


def band():
    """The piece as a MidiFile."""
    tempo = [(0, mido.MetaMessage('track_name', name='A small band')),
             (0, mido.MetaMessage('set_tempo', tempo=500000)),
             (4 * 4 * Q, mido.MetaMessage('set_tempo', tempo=454545))]
    melody = [(0, mido.Message('program_change', channel=0, program=73))]
    tune = [76, 74, 72, 74, 76, 76, 76, None, 74, 74, 74, None, 76, 79, 79, None]
    for bar in range(BARS):
        for i, key in enumerate(tune[(bar % 4) * 4:(bar % 4) * 4 + 4]):
            if key is not None:
                note(melody, 0, (bar * 4 + i) * Q, key, Q - Q // 8, 96 if i == 0 else 84)
    chords = [(0, mido.Message('program_change', channel=1, program=4)),
              (0, mido.Message('control_change', channel=1, control=10, value=36))]
    harmony = [(60, 64, 67), (55, 59, 62), (57, 60, 64), (53, 57, 60)]
    for bar in range(BARS):
        chords.append((bar * 4 * Q, mido.Message('control_change', channel=1, control=64, value=127)))
        for key in harmony[bar % 4]:
            note(chords, 1, bar * 4 * Q, key, 2 * Q, 64)
            note(chords, 1, (bar * 4 + 2) * Q, key, 2 * Q - Q // 4, 56)
        chords.append(((bar * 4 + 4) * Q - Q // 8,
                       mido.Message('control_change', channel=1, control=64, value=0)))
    bass = [(0, mido.Message('program_change', channel=2, program=33))]
    roots = [36, 43, 45, 41]
    for bar in range(BARS):
        for beat in range(4):
            note(bass, 2, (bar * 4 + beat) * Q, roots[bar % 4] + (7 if beat % 2 else 0), Q // 2, 90)
    drums = []
    for bar in range(BARS):
        for eighth in range(8):
            at = (bar * 8 + eighth) * Q // 2
            note(drums, 9, at, 42, Q // 4, 70 if eighth % 2 else 90)
            if eighth in (0, 4):
                note(drums, 9, at, 36, Q // 4, 110)
            if eighth in (2, 6):
                note(drums, 9, at, 38, Q // 4, 100)
    f = mido.MidiFile(type=1, ticks_per_beat=Q)
    for events in (tempo, melody, chords, bass, drums):
        f.tracks.append(track(events))
    return f


if __name__ == '__main__':
    band().save(sys.argv[1])
