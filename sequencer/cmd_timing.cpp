// SPDX-License-Identifier: MIT
// Timing and note commands: lengths, gate times, tempo, octaves, transpositions, rests,
// holds and repeats.
#include <algorithm>

#include "sequencer/commands.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

// Uses the channel the note was started on, not the present one, so an "@" in between cannot leave
// the note hanging.
void NoteOffLast(CommandContext& ctx) {
  const VoiceState& v = ctx.voice;
  ctx.midi().SendNoteOff(ToByte(v.noteChannel, "channel"), ToByte(v.lastNote, "note number"));
}

// Affects later waits only. With 0 or 1 a note or rest does not end the reading, and the next
// command runs in the same tick.
void Length(CommandContext& ctx) {
  ctx.voice.length = ctx.read.hex2;
}

void GateTime(CommandContext& ctx) {
  ctx.voice.gateTime = ctx.read.hex2;
}

void Tempo(CommandContext& ctx) {
  ctx.player().tempo = ctx.read.hex2;
}

void Octave(CommandContext& ctx) {
  ctx.voice.octave = std::min(ctx.read.hex1, 7);
}

void OctaveDown(CommandContext& ctx) {
  ctx.voice.octave = std::max(ctx.voice.octave - 1, 0);
}

void OctaveUp(CommandContext& ctx) {
  ctx.voice.octave = std::min(ctx.voice.octave + 1, 7);
}

// 80 (128) is no shift, 8C (140) is 12 semitones up and 74 (116) is 12 down.
void Transpose(CommandContext& ctx) {
  ctx.voice.transpose = ctx.read.hex2 - 128;
}

// Voices are read in ascending order, so those after this one use the new value in the same tick,
// earlier ones from their next read.
void GlobalTranspose(CommandContext& ctx) {
  ctx.player().globalTranspose = ctx.read.hex2 - 128;
}

// Sounds the last note again, shifted by the transpositions once more; the gate goes on
// counting from where it is.
void Repeat(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  // The flag set by "-" serves one note: it is cleared here so that the following note centres the
  // bend again.
  if (v.keepBend) {
    v.keepBend = false;
  } else {
    CentreBend(ctx);
  }
  // Must come before lastNote is replaced, or the old note would never get its note-off.
  NoteOffLast(ctx);
  // lastNote already holds the earlier shift, so shifts add up: with I82 (+2) a C in octave 3
  // sounds as 62, then each "\" gives 64, 66 and so on.
  const std::int32_t shift = v.channel != 9 ? Add32(v.transpose, ctx.player().globalTranspose) : 0;
  const std::int32_t note = Add32(v.lastNote, shift);
  if (note < 0 || note > 255) {
    throw SongError("note number " + std::to_string(note) + " is outside 0..255", {},
                    "\"\\\" sounds the last note, " + std::to_string(v.lastNote) + ", again" +
                        TranspositionCause(v, ctx.player().globalTranspose));
  }
  ctx.midi().SendNoteOn(ToByte(v.channel, "channel"), ToByte(note, "note number"),
                        ToByte(v.velocity, "velocity"));
  v.noteChannel = v.channel;
  v.lastNote = note;
  // The gate is left alone: if it already stands at 1, the next waiting tick sends the note-off
  // for this new note.
  v.wait = v.length;
}

// Clearing keepBend makes the next note centre the bend, but bendStep stays, so a slide set up by
// "-" still runs during the rest.
void Rest(CommandContext& ctx) {
  ctx.voice.keepBend = false;
  ctx.voice.wait = ctx.voice.length;
  NoteOffLast(ctx);
}

// The last note sounds on unless its gate runs out meanwhile.
void Hold(CommandContext& ctx) {
  ctx.voice.keepBend = false;
  ctx.voice.wait = ctx.voice.length;
}

// With length 12, ",04" waits 48 ticks; ",00" gives no wait, and reading goes on in the same tick.
void LongHold(CommandContext& ctx) {
  ctx.voice.keepBend = false;
  ctx.voice.wait = Mul32(ctx.read.hex2, ctx.voice.length);
}

void LongRest(CommandContext& ctx) {
  ctx.voice.keepBend = false;
  ctx.voice.wait = Mul32(ctx.read.hex2, ctx.voice.length);
  NoteOffLast(ctx);
}

// "'" and the double quote: nothing but their advance.
void Nothing(CommandContext&) {}

constexpr Command kCommands[] = {
    {'L', Length, "Lnn: length of notes, rests and holds = nn ticks", Operand::kHex2},
    {'X', GateTime, "Xnn: notes sound nn ticks; 00 = the whole length", Operand::kHex2},
    {'T', Tempo, "Tnn: tempo = nn for the whole song (tick = 573/nn ms); 00 ends play",
     Operand::kHex2},
    {'O', Octave, "On: octave = n, 7 above 7", Operand::kHex1},
    {'<', OctaveDown, "<: octave down, not below 0"},
    {'>', OctaveUp, ">: octave up, not above 7"},
    {'I', Transpose, "Inn: transpose this voice by nn - 128 semitones", Operand::kHex2},
    {'U', GlobalTranspose, "Unn: transpose every voice by nn - 128 semitones", Operand::kHex2},
    {'\\', Repeat, "\\: sound the last note again, transposed once more"},
    {'/', Rest, "/: rest for the length, the last note off"},
    {'.', Hold, ".: hold for the length, no note-off"},
    {',', LongHold, ",nn: hold for nn lengths", Operand::kHex2},
    {'?', LongRest, "?nn: rest for nn lengths, the last note off", Operand::kHex2},
    {'\'', Nothing, "': nothing"},
    {'"', Nothing, "\"xx: nothing; the two characters after it are skipped", Operand::kSkip2},
};

}  // namespace

const std::span<const Command> kTimingCommands{kCommands};

}  // namespace quavlo
