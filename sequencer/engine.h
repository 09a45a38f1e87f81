// SPDX-License-Identifier: MIT
// The tick engine: the voices read their commands tick by tick.
#pragma once

#include <cstdint>
#include <string>

#include "sequencer/loop_guard.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/song_file.h"

namespace quavlo {

struct CommandContext;

// Counts the commands the voices read: for a bound on the work of a run, and for a prompt
// answer to an interrupt while one tick reads for a long time.
class ReadMeter {
 public:
  // A read of many commands is counted in between too, after every this many.
  static constexpr std::uint32_t kCommandsPerCount = 4096;
  virtual ~ReadMeter() = default;
  // The voice of ctx has read this many more commands: at the end of every read and after
  // every kCommandsPerCount commands of one. May throw to end the tick at once.
  virtual void Count(const CommandContext& ctx, std::uint32_t commands) = 0;
  // Answers an interrupt only, and counts nothing: for the commands that the loop guard
  // reads ahead on a copy of a voice. May throw.
  virtual void CheckInterrupt() {}
  // How many more commands the voices may read before Count fails on a bound.
  virtual std::uint64_t CommandsLeft() const { return UINT64_MAX; }
};

// Sees every jump of every read in place of the sequencer's own guard (LoopGuard): tests and
// benchmarks put another one in through this to compare them.
class JumpWatch {
 public:
  virtual ~JumpWatch() = default;
  virtual void Begin() = 0;                               // a read begins
  virtual void AfterJump(const CommandContext& ctx) = 0;  // may throw SongError
};

// Everything one tick works on: the immutable song, the mutable play state and the outputs.
struct Sequencer {
  const Song& song;
  PlayState& state;
  MidiDevice& midi;
  MessageBox& box;
  ReadMeter* meter = nullptr;      // none: reads are not counted
  JumpWatch* jumpWatch = nullptr;  // none: the guard below
  // The guard against reads that never wait; its memory serves read after read.
  LoopGuard guard{};
};

// Moves every voice of the current section on by one tick, voice 0 first. Throws SongError
// with the place on a failure.
void Tick(Sequencer& seq);

// The section advance of the play loop: the next section, and in every voice the fields that
// a section change resets (pos, wait, the call flag, the loops' flags and starts); every other
// field carries over. false past section 255, where the song is over as past its last one.
bool AdvanceSection(PlayState& st);

// The values of one read, decoded before every dispatch whatever the character is.
struct Read {
  int cmd = -1;              // the byte at pos, -1 past the end
  int nextChar = -1;         // the byte at pos + 1, -1 past the end
  int hex1 = 0;              // 0..15
  int hex2 = 0;              // 0..255
  std::int32_t hex4 = 0;     // -32768..32767
  std::int32_t advance = 0;  // how far pos moves after the command; set from its row
};

// What a command handler sees.
struct CommandContext {
  Sequencer& seq;
  int voiceNumber;
  VoiceState& voice;
  const Text& text;  // the voice's text in the current section
  Read& read;
  bool jumped = false;  // set by a command that moved pos itself
  // Set by a command that set a label, since the last jump: the loop guard looks at the
  // labels only then. Every command that writes labels must set it.
  bool labelsSet = false;

  PlayerState& player() { return seq.state.player; }
  MidiDevice& midi() { return seq.midi; }
  void SetDone() {
    seq.state.voiceDone[seq.state.player.currentSection][static_cast<std::size_t>(voiceNumber)] =
        true;
  }
  // pos moves to offset: for jumps, whose advance is 0.
  void JumpTo(std::int32_t offset) {
    voice.pos = offset;
    read.advance = 0;
    jumped = true;
  }
};

// Reads the command at the voice's pos: dispatch, note path, and pos moved on by the advance
// (a jump has set pos itself and ctx.jumped). Sets done when the text is over. The read of a
// tick calls it until the voice waits or is done; the loop guard, on a copy of the voice.
void ReadCommand(CommandContext& ctx, bool& done);

// Decoding of the fixed-width hexadecimal operands at text[pos + 1 ...]: all three widths
// into read, or one width (1, 2 or 4).
void DecodeOperands(const Text& text, std::int32_t pos, Read& read);
int DecodeHex(const Text& text, std::int32_t pos, int width);

// Semitone of a lower-case note name ("c", "b#", "h-", ...).
int NoteIndex(std::string_view name);
// NoteIndex of the lower-cased name + 12 * (octave + 2).
int NoteNumber(std::string_view name, std::uint8_t octave);

// Why a note's number is what it is, after the note itself: "; the voice's transposition
// ("I") adds +127 and the global transposition ("U") +127".
std::string TranspositionCause(const VoiceState& voice, std::int32_t globalTranspose);

// The bend of a note that does not keep it: back to the centre (sent only when it was
// elsewhere) and no slide.
void CentreBend(CommandContext& ctx);

// 32-bit and 16-bit arithmetic that fails outside its width.
[[noreturn]] void ThrowAddOverflow(std::int32_t a, std::int32_t b);
inline std::int32_t Add32(std::int32_t a, std::int32_t b) {
  std::int32_t out;
  if (__builtin_add_overflow(a, b, &out)) [[unlikely]]
    ThrowAddOverflow(a, b);
  return out;
}
std::int32_t Mul32(std::int32_t a, std::int32_t b);
std::int16_t To16(std::int32_t value, const char* what);

}  // namespace quavlo
