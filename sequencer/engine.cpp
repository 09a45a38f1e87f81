// SPDX-License-Identifier: MIT
// The tick engine: the voices read their commands tick by tick.
#include "sequencer/engine.h"

#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "sequencer/commands.h"
#include "sequencer/loop_guard.h"
#include "song/song_error.h"

namespace quavlo {

void ThrowAddOverflow(std::int32_t a, std::int32_t b) {
  throw SongError(std::to_string(std::int64_t{a} + b) + " does not fit in 32 bits");
}

std::int32_t Mul32(std::int32_t a, std::int32_t b) {
  std::int32_t out;
  if (__builtin_mul_overflow(a, b, &out)) {
    throw SongError(std::to_string(std::int64_t{a} * b) + " does not fit in 32 bits");
  }
  return out;
}

std::int16_t To16(std::int32_t value, const char* what) {
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    throw SongError(std::string(what) + " " + std::to_string(value) +
                    " is outside the 16-bit range -32768..32767");
  }
  return static_cast<std::int16_t>(value);
}

namespace {
// The value of each hexadecimal digit, -1 for every other byte.
constexpr auto kHexDigits = [] {
  std::array<std::int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    digits[static_cast<std::size_t>(c)] =
        static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                        : -1);
  }
  return digits;
}();

int ByteAt(const Text& text, std::int64_t offset) {
  if (offset < 0 || offset >= static_cast<std::int64_t>(text.size())) return -1;
  return static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]);
}
}  // namespace

void DecodeOperands(const Text& text, std::int32_t pos, Read& read) {
  // One pass over the four characters gives all three widths: each width's value depends
  // only on its own first characters. Blanks among them use up a place.
  int value = 0;
  bool digits = true;
  // The operands are the up to four characters after the command that the text still holds.
  const std::int64_t first = std::int64_t{pos} + 1;
  const std::int64_t left = static_cast<std::int64_t>(text.size()) - first;
  const int room = first < 0 || left <= 0 ? 0 : left < 4 ? static_cast<int>(left) : 4;
  int taken = 0;
  for (; taken < room; ++taken) {
    const auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(first + taken)]);
    if (c != ' ' && c != '\t' && c != '\n') {
      const int d = digits ? kHexDigits[c] : -1;
      if (d < 0) {
        digits = false;
      } else {
        value = value * 16 + d;
      }
    }
    if (taken == 0) read.hex1 = value;
    if (taken == 1) read.hex2 = value;
  }
  if (taken < 1) read.hex1 = value;  // the text ended first
  if (taken < 2) read.hex2 = value;
  read.hex4 = value > 0x7FFF ? value - 0x10000 : value;  // two's complement of four digits
}

int DecodeHex(const Text& text, std::int32_t pos, int width) {
  Read read;
  DecodeOperands(text, pos, read);
  return width == 1 ? read.hex1 : width == 2 ? read.hex2 : read.hex4;
}

int NoteIndex(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    int semitone;
  } kNames[] = {
      {"c", 0},  {"b#", 0},  {"b+", 0},  {"h#", 0},  {"h+", 0},  {"c#", 1}, {"c+", 1}, {"d-", 1},
      {"d", 2},  {"d#", 3},  {"d+", 3},  {"e-", 3},  {"e", 4},   {"f-", 4}, {"f", 5},  {"e#", 5},
      {"e+", 5}, {"f#", 6},  {"f+", 6},  {"g-", 6},  {"g", 7},   {"g#", 8}, {"g+", 8}, {"a-", 8},
      {"a", 9},  {"a#", 10}, {"a+", 10}, {"b-", 10}, {"h-", 10}, {"b", 11}, {"h", 11}, {"c-", 11},
  };
  for (const auto& n : kNames) {
    if (n.name == name) return n.semitone;
  }
  throw SongError("unknown note name \"" + std::string(name) + "\"");
}

namespace {

// NoteIndex of the eight letters' names, by letter ("a" to "h") and accidental (none, "#" or
// "+", "-"): a note's number is looked up once for every note a song plays.
constexpr auto kLetterSemitones = [] {
  std::array<std::array<std::int8_t, 3>, 8> table{};
  constexpr int kNatural[8] = {9, 11, 0, 2, 4, 5, 7, 11};  // a b c d e f g h ("h" is "b")
  for (std::size_t letter = 0; letter < 8; ++letter) {
    const int natural = kNatural[letter];
    table[letter] = {static_cast<std::int8_t>(natural),
                     static_cast<std::int8_t>((natural + 1) % 12),
                     static_cast<std::int8_t>((natural + 11) % 12)};
  }
  return table;
}();

}  // namespace

int NoteNumber(std::string_view name, std::uint8_t octave) {
  const int shift = 12 * (octave + 2);
  if (!name.empty() && name.size() <= 2) {
    char letter = name[0];
    if (letter >= 'A' && letter <= 'H') letter = static_cast<char>(letter - 'A' + 'a');
    const char accidental = name.size() == 2 ? name[1] : '\0';
    const int column = accidental == '\0'                       ? 0
                       : accidental == '#' || accidental == '+' ? 1
                       : accidental == '-'                      ? 2
                                                                : -1;
    if (letter >= 'a' && letter <= 'h' && column >= 0) {
      return kLetterSemitones[static_cast<std::size_t>(letter - 'a')]
                             [static_cast<std::size_t>(column)] +
             shift;
    }
  }
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return NoteIndex(lower) + shift;
}

void CentreBend(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  if (v.bend != kBendCentre) {
    v.bend = kBendCentre;
    ctx.midi().SendPitchBend(ToByte(v.channel, "channel"), kBendCentre);
  }
  v.bendStep = 0;
  v.bendDelay = 0;
}

namespace {

// A note letter "A" to "H", with "#", "+" or "-" right after it.
void NotePath(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  Read& r = ctx.read;
  // 1. the bend: kept for a slide set up by "-", else back to the centre
  if (v.keepBend) {
    v.keepBend = false;
  } else {
    CentreBend(ctx);
  }
  // 2. the previous note of the voice goes off, sounding or not
  ctx.midi().SendNoteOff(ToByte(v.noteChannel, "channel"), ToByte(v.lastNote, "note number"));
  // 3. the name, with its accidental
  const char spelled[2] = {static_cast<char>(r.cmd), static_cast<char>(r.nextChar)};
  r.advance = r.nextChar == '#' || r.nextChar == '+' || r.nextChar == '-' ? 2 : 1;
  const std::string_view name(spelled, static_cast<std::size_t>(r.advance));
  // 4. the number; the percussion channel 9 takes no transposition
  const std::int32_t shift = v.channel != 9 ? Add32(v.transpose, ctx.player().globalTranspose) : 0;
  const int base = NoteNumber(name, ToByte(v.octave, "octave"));
  v.lastNote = Add32(base, shift);
  v.noteChannel = v.channel;
  if (v.lastNote < 0 || v.lastNote > 255) {
    throw SongError("note number " + std::to_string(v.lastNote) + " is outside 0..255", {},
                    std::string(name) + " in octave " + std::to_string(v.octave) + " is note " +
                        std::to_string(base) + TranspositionCause(v, ctx.player().globalTranspose));
  }
  ctx.midi().SendNoteOn(ToByte(v.channel, "channel"), ToByte(v.lastNote, "note number"),
                        ToByte(v.velocity, "velocity"));
  // 5. the voice waits the length; the gate counts down from gateTime, or the length
  v.wait = v.length;
  v.gate = v.gateTime != 0 ? v.gateTime : v.wait;
}

// A waiting tick: the wait, the slide and the gate count down.
void CountDown(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  v.wait -= 1;
  if (v.bendStep != 0 && v.bendDelay < 2) {
    SlideStep(ctx);
  } else if (v.bendDelay > 1) {
    v.bendDelay = static_cast<std::int16_t>(v.bendDelay - 1);
  }
  // The gate is tested before it is lowered, and stays at 1: its note-off repeats on every
  // later waiting tick of the note.
  if (v.gate == 1) {
    ctx.midi().SendNoteOff(ToByte(v.noteChannel, "channel"), ToByte(v.lastNote, "note number"));
  } else if (v.gate > 1) {
    v.gate -= 1;
  }
}

}  // namespace

void ReadCommand(CommandContext& ctx, bool& done) {
  VoiceState& v = ctx.voice;
  Read& r = ctx.read;
  if (ctx.text.empty()) {
    done = true;
    return;
  }
  r.cmd = ByteAt(ctx.text, v.pos);
  if (r.cmd < 0) done = true;  // past the end: no command matches, pos moves on by 1
  r.nextChar = ByteAt(ctx.text, std::int64_t{v.pos} + 1);
  DecodeOperands(ctx.text, v.pos, r);
  const Dispatch& d = DispatchOf(r.cmd);
  r.advance = d.advance;  // from the command's row: 1 + its operand's width
  if (d.run) d.run(ctx);
  if (r.cmd >= 'A' && r.cmd <= 'H') NotePath(ctx);
  v.pos = Add32(v.pos, r.advance);
}

namespace {

// The voice's wait has run out: it reads until a command makes it wait 2 or more, or it is done.
void ReadCommands(CommandContext& ctx, bool& done, std::int32_t& at) {
  VoiceState& v = ctx.voice;
  JumpWatch* watch = ctx.seq.jumpWatch;
  LoopGuard& guard = ctx.seq.guard;
  if (watch) {
    watch->Begin();
  } else {
    guard.Begin();
  }
  ReadMeter* meter = ctx.seq.meter;
  std::uint32_t counted = 0;
  do {
    at = v.pos;
    ReadCommand(ctx, done);
    if (ctx.jumped) {
      if (watch) {
        watch->AfterJump(ctx);
      } else {
        guard.AfterJump(ctx);
      }
      ctx.jumped = false;
      ctx.labelsSet = false;
    }
    if (meter && ++counted == ReadMeter::kCommandsPerCount) {
      meter->Count(ctx, counted);
      counted = 0;
    }
  } while (!done && v.wait <= 1);
  if (meter && counted > 0) meter->Count(ctx, counted);
}

}  // namespace

void Tick(Sequencer& seq) {
  PlayState& st = seq.state;
  const std::uint8_t section = st.player.currentSection;
  // Every message of the tick is marked with its voice; after the tick, none.
  struct VoiceMark {
    MidiDevice& midi;
    ~VoiceMark() { midi.SetVoice(-1); }
  } mark{seq.midi};
  auto& doneOfSection = st.voiceDone[section];
  for (int n = 0; n < kVoices; ++n) {
    VoiceState& voice = st.voices[static_cast<std::size_t>(n)];
    bool& done = doneOfSection[static_cast<std::size_t>(n)];
    if (voice.wait <= 1 && done) {  // a finished voice: nothing to count down or read
      voice.wait = 0;
      continue;
    }
    seq.midi.SetVoice(n);
    const Text& text = seq.song.voiceText[section][static_cast<std::size_t>(n)];
    Read read;
    CommandContext ctx{seq, n, voice, text, read};
    std::int32_t at = voice.pos;
    try {
      if (voice.wait > 1) {
        CountDown(ctx);
        continue;
      }
      voice.wait = 0;
      if (done) continue;
      ReadCommands(ctx, done, at);
    } catch (const SongError& e) {
      if (e.HasPlace()) throw;
      throw SongError(e.reason(), Place{section, n, at}, e.cause());
    }
  }
}

bool AdvanceSection(PlayState& st) {
  const bool pastLast = st.player.currentSection == 255;
  st.player.currentSection = static_cast<std::uint8_t>(st.player.currentSection + 1);
  for (VoiceState& v : st.voices) {
    v.pos = 0;
    v.wait = 0;
    v.inCall = false;
    v.loopActive = false;
    v.loop2Active = false;
    v.loopStart = 0;
    v.loop2Start = 0;
  }
  return !pastLast;
}

PlayState InitialPlayState(const Song& song) {
  PlayState st;
  st.voiceDone = song.voiceDone;
  st.player.lastSection = static_cast<std::uint8_t>(song.lastSection);
  for (std::size_t v = 0; v < kVoices; ++v) {
    if (!song.voiceLoaded[v]) continue;
    VoiceState& voice = st.voices[v];
    voice.length = 12;
    voice.velocity = 127;
    voice.channel = 0;
    voice.controller = 0;
    voice.octave = 3;
    voice.pos = 0;
    voice.wait = 0;
  }
  return st;
}

std::string TranspositionCause(const VoiceState& voice, std::int32_t globalTranspose) {
  if (voice.channel == 9) return ", and channel 9 takes no transposition";
  char text[112];
  std::snprintf(text, sizeof text,
                "; the voice's transposition (\"I\") adds %+d and the global transposition "
                "(\"U\") %+d",
                static_cast<int>(voice.transpose), static_cast<int>(globalTranspose));
  return text;
}

}  // namespace quavlo
