// SPDX-License-Identifier: MIT
// Flow commands: the two counted loops, labels with a one-level call, the silent voice, the
// message box and the version check. They change where the voice reads next; none of them
// sends a channel message.
#include <cstdint>
#include <limits>
#include <string_view>

#include "sequencer/commands.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

// The highest player version a song may ask for.
constexpr int kPlayerVersion = 5;

// The two counted loops, A and B, work alike, each on its own fields, so one of each kind
// can be nested in the other.

template <std::int32_t VoiceState::*Start>
void LoopBegin(CommandContext& ctx) {
  ctx.voice.*Start = Add32(ctx.voice.pos, 1);
}

// A count given while the loop runs is passed over, so a count inside the passage counts once.
template <bool VoiceState::*Active, std::int32_t VoiceState::*Count>
void LoopRepeats(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  if (!(v.*Active)) {
    v.*Count = ctx.read.hex2;
    v.*Active = true;
  }
}

// Only the count is tested: an end reached with no count left is passed.
template <bool VoiceState::*Active, std::int32_t VoiceState::*Count,
          std::int32_t VoiceState::*Start>
void LoopPassEnd(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  if (v.*Count < 1) {
    v.*Active = false;
  } else {
    v.*Count -= 1;
    ctx.JumpTo(v.*Start);
  }
}

constexpr auto LoopStart = LoopBegin<&VoiceState::loopStart>;
constexpr auto LoopCount = LoopRepeats<&VoiceState::loopActive, &VoiceState::loopCount>;
constexpr auto LoopEnd =
    LoopPassEnd<&VoiceState::loopActive, &VoiceState::loopCount, &VoiceState::loopStart>;
constexpr auto Loop2Start = LoopBegin<&VoiceState::loop2Start>;
constexpr auto Loop2Count = LoopRepeats<&VoiceState::loop2Active, &VoiceState::loop2Count>;
constexpr auto Loop2End =
    LoopPassEnd<&VoiceState::loop2Active, &VoiceState::loop2Count, &VoiceState::loop2Start>;

// Arms loop A of voices 0 to 15 by their own numbers; the reader itself only if it is one.
void LoopCountVoices(CommandContext& ctx) {
  for (std::size_t n = 0; n < 16; ++n) {
    VoiceState& v = ctx.seq.state.voices[n];
    if (!v.loopActive) {
      v.loopCount = ctx.read.hex2;
      v.loopActive = true;
    }
  }
}

// Labels and the call. A label never set holds 0, the start of the text.

void Label(CommandContext& ctx) {
  ctx.voice.labels[static_cast<std::size_t>(ctx.read.hex2)] = Add32(ctx.voice.pos, 3);
  ctx.labelsSet = true;
}

// One level only: a call inside a call replaces the return point.
void Call(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  v.inCall = true;
  v.returnPos = Add32(v.pos, 3);
  ctx.JumpTo(v.labels[static_cast<std::size_t>(ctx.read.hex2)]);
}

void Return(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  if (v.inCall) {
    v.inCall = false;
    ctx.JumpTo(v.returnPos);
  }
}

// "!M" shows the text up to the next "*" and leaves pos on that "*", which is then read as
// loop A's end.
void Message(CommandContext& ctx) {
  const std::size_t start = static_cast<std::size_t>(ctx.voice.pos) + 2;
  const std::size_t end = ctx.text.find('*', start);
  if (end == Text::npos) throw SongError("\"!M\" message has no closing \"*\"");
  const std::size_t k = end - start;
  if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 2)) {
    throw SongError("\"!M\" message is longer than 2147483645 characters");
  }
  ctx.read.advance = static_cast<std::int32_t>(k) + 2;
  ctx.seq.box.Show(ctx.midi().stamp(), std::string_view(ctx.text).substr(start, k));
}

// «!S» as the first characters makes the voice silent for the section. Anywhere else, and
// at offset 0 with any other character, "!M" shows a message and "!" skips the next character.
// (At offset 0 the other characters would otherwise hold the voice in place for ever.)
void Bang(CommandContext& ctx) {
  if (ctx.voice.pos == 0 && ctx.read.nextChar == 'S') {
    ctx.SetDone();
    ctx.read.advance = 0;
  } else if (ctx.read.nextChar == 'M') {
    Message(ctx);
  } else {
    ctx.read.advance = 2;
  }
}

// A song that needs a newer player ends play after this tick.
void Version(CommandContext& ctx) {
  if (ctx.read.hex2 > kPlayerVersion) {
    ctx.player().needsNewerVersion = true;
    ctx.SetDone();
    ctx.read.advance = 0;  // pos stays on the "Y"
  }
}

constexpr Command kCommands[] = {
    {'K', LoopStart, "K: loop A starts after the K"},
    {'J', LoopCount, "Jnn: loop A repeats nn times, unless it runs already", Operand::kHex2},
    {'M', LoopCountVoices, "Mnn: as Jnn for loop A of each voice 0 to 15", Operand::kHex2},
    {'*', LoopEnd, "*: end of a pass of loop A: back to its start while passes are left"},
    {'`', Loop2Start, "`: loop B starts after the backquote"},
    {'Z', Loop2Count, "Znn: loop B repeats nn times, unless it runs already", Operand::kHex2},
    {'~', Loop2End, "~: end of a pass of loop B: back to its start while passes are left"},
    {'Q', Label, "Qnn: label nn is the offset after Qnn", Operand::kHex2},
    {'W', Call, "Wnn: call label nn; R returns after the Wnn (one level)", Operand::kHex2},
    {'R', Return, "R: return from the call; passed outside a call"},
    {'!', Bang, "!S first: silent for the section; !M...*: message; !x: skipped", Operand::kBang},
    {'Y', Version, "Ynn: the song needs player version nn; above 5 play ends", Operand::kHex2},
};

}  // namespace

const std::span<const Command> kFlowCommands{kCommands};

}  // namespace quavlo
