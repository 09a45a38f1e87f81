# SPDX-License-Identifier: MIT
"""MIDI files made with Debian's mido for the import tests: formats 0 and 1, several
divisions, a tempo change in a track of notes, running status (mido writes it), drums and
controllers."""
import os
import sys

import random

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'examples', 'imported'))
from band import track as _track  # noqa: E402


def _notes(channel, start, step, keys, length, velocity=90):
    out = []
    for i, key in enumerate(keys):
        t = start + i * step
        out.append((t, mido.Message('note_on', channel=channel, note=key, velocity=velocity)))
        # note-on with velocity 0 as the note-off, as many files have it
        out.append((t + length, mido.Message('note_on', channel=channel, note=key, velocity=0)))
    return out


def scale_format0(ppq=96):
    """One track, one tempo, a scale in eighths with a chord under it."""
    q = ppq
    ev = [(0, mido.MetaMessage('track_name', name='Scale')),
          (0, mido.MetaMessage('set_tempo', tempo=500000)),
          (0, mido.Message('program_change', channel=0, program=0))]
    ev += _notes(0, 0, q // 2, [60, 62, 64, 65, 67, 69, 71, 72], q // 2 - q // 8, 100)
    for key in (48, 52, 55):
        ev += _notes(1, 0, 2 * q, [key, key + 2], 2 * q, 70)
    f = mido.MidiFile(type=0, ticks_per_beat=ppq)
    f.tracks.append(_track(ev))
    return f


def band_format1(ppq=480):
    """A tempo track with a change from 120 to 150 per minute, a melody, a bass with a
    program and controllers, and drums on channel 9."""
    q = ppq
    tempo = [(0, mido.MetaMessage('set_tempo', tempo=500000)),
             (8 * q, mido.MetaMessage('set_tempo', tempo=400000))]
    melody = [(0, mido.Message('program_change', channel=0, program=73)),
              (0, mido.Message('control_change', channel=0, control=7, value=100)),
              (0, mido.Message('control_change', channel=0, control=10, value=40))]
    melody += _notes(0, 0, q, [72, 74, 76, 77, 79, 77, 76, 74, 72, 71, 72, 74, 76, 74, 72, 67],
                     q - q // 4, 96)
    bass = [(0, mido.Message('program_change', channel=2, program=33)),
            (0, mido.Message('control_change', channel=2, control=64, value=127)),
            (4 * q, mido.Message('control_change', channel=2, control=64, value=0))]
    bass += _notes(2, 0, 2 * q, [36, 43, 41, 43, 36, 43, 41, 36], 2 * q - q // 2, 80)
    drums = _notes(9, 0, q, [36, 42, 38, 42] * 4, q // 4, 110)
    drums += _notes(9, q // 2, q, [42] * 16, q // 4, 60)
    f = mido.MidiFile(type=1, ticks_per_beat=ppq)
    for events in (tempo, melody, bass, drums):
        f.tracks.append(_track(events))
    return f


def waltz_format1(ppq=120):
    """Format 1 with the tempo meta events in the second track, a slower tempo later."""
    q = ppq
    tune = [(0, mido.MetaMessage('set_tempo', tempo=600000)),
            (6 * q, mido.MetaMessage('set_tempo', tempo=750000))]
    tune += _notes(3, 0, q, [67, 64, 64, 65, 62, 62, 60, 62, 64, 65, 67, 67], q // 2, 75)
    f = mido.MidiFile(type=1, ticks_per_beat=ppq)
    f.tracks.append(_track([(0, mido.MetaMessage('track_name', name='Waltz'))]))
    f.tracks.append(_track(tune))
    return f


def random_parts(seed=7, ppq=480):
    """Three tracks of random notes (overlapping, of the same keys, of 1/16 to 4 beats),
    controllers among them and a tempo change: channels 0, 1 and drums on 9."""
    rnd = random.Random(seed)
    f = mido.MidiFile(type=1, ticks_per_beat=ppq)
    for ch in (0, 1, 9):
        ev, t = [], 0
        for _ in range(150):
            t += rnd.choice([0, 60, 120, 240, 480])
            key = rnd.randint(36, 84) if ch != 9 else rnd.choice([36, 38, 42, 46])
            ev += _notes(ch, t, 0, [key], rnd.choice([30, 60, 120, 240, 480, 960, 2000]),
                         rnd.randint(1, 127))
            if rnd.random() < 0.1:
                ev.append((t, mido.Message('control_change', channel=ch,
                                           control=rnd.choice([1, 7, 10, 11, 64]),
                                           value=rnd.randint(0, 127))))
        if ch == 0:
            ev.append((2000, mido.MetaMessage('set_tempo', tempo=400000)))
        f.tracks.append(_track(ev))
    return f


SAMPLES = {'random-format1-480.mid': random_parts,'scale-format0-96.mid': scale_format0, 'band-format1-480.mid': band_format1,
           'waltz-format1-120.mid': waltz_format1}
