// SPDX-License-Identifier: MIT
// Pitch slides: the settings "_", the set-up "-", the centre "+", and the step that a running
// slide makes on each waiting tick. Bend values are 16-bit; a result outside that width fails.
#include <algorithm>

#include "sequencer/commands.h"

namespace quavlo {

namespace {

constexpr std::int32_t kBendMax = 16383;
constexpr std::int32_t kSemitone = 341;  // bend units per semitone with the range of 24

// num / den rounded to the nearest integer, halves to the even neighbour; den is not 0.
// Worked in integers: the truncated quotient moves one away from zero when the remainder is
// more than half the divisor, or exactly half and the quotient is odd.
std::int32_t DivideRoundHalfEven(std::int32_t num, std::int32_t den) {
  std::int32_t q = num / den;
  const std::int32_t r = num % den;
  const std::int32_t twiceRest = 2 * (r < 0 ? -r : r);
  const std::int32_t size = den < 0 ? -den : den;
  if (twiceRest > size || (twiceRest == size && q % 2 != 0)) {
    q += (num < 0) == (den < 0) ? 1 : -1;
  }
  return q;
}

// "_nnnn": delay = nnnn / 256 cut towards zero, time = the remainder with the sign of nnnn.
void SlideSettings(CommandContext& ctx) {
  const std::int32_t value = ctx.read.hex4;
  ctx.voice.slideDelay = static_cast<std::int16_t>(value / 256);
  ctx.voice.slideTime = static_cast<std::int16_t>(value % 256);
}

// "-nn": a slide from the present bend to nn - 128 semitones off the centre, for the next note.
void SlideTo(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  v.bendDelay = v.slideDelay;
  v.bendTarget = To16(Add32(Mul32(ctx.read.hex2 - 128, kSemitone), kBendCentre), "slide target");
  const std::int16_t distance = To16(v.bendTarget - v.bend, "slide distance");
  const std::int32_t time = v.slideTime != 0 ? v.slideTime : 1;
  v.bendStep = To16(DivideRoundHalfEven(distance, time), "slide step");
  v.keepBend = true;
}

// "+": back to the centre and no slide; a keepBend set by "-" stays.
void Centre(CommandContext& ctx) {
  CentreBend(ctx);
}

constexpr Command kCommands[] = {
    {'_', SlideSettings, "_ddtt: slide delay dd ticks, slide time tt ticks, for later \"-\"",
     Operand::kHex4},
    {'-', SlideTo, "-nn: the next note slides to nn - 128 semitones off the centre",
     Operand::kHex2},
    {'+', Centre, "+: bend back to the centre, no slide"},
};

}  // namespace

const std::span<const Command> kSlideCommands{kCommands};

void SlideStep(CommandContext& ctx) {
  VoiceState& v = ctx.voice;
  const std::int16_t sum = To16(v.bend + v.bendStep, "slide sum");
  v.bend = static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, 0, kBendMax));
  // Only a step beyond the target ends the slide: one that lands on it needs one more, and a
  // target beyond 0..16383 is never passed.
  if ((v.bendStep > 0 && v.bend > v.bendTarget) || (v.bendStep < 0 && v.bend < v.bendTarget)) {
    v.bend = v.bendTarget;
    v.bendStep = 0;
  }
  ctx.midi().SendPitchBend(ToByte(v.channel, "channel"), v.bend);
}

}  // namespace quavlo
