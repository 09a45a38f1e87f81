// SPDX-License-Identifier: MIT
// The render's choice of the synth's rate: every event on the start of a 64-frame block.
#ifdef QUAVLO_WITH_SYNTH
#include "tools/render.h"

#include <gtest/gtest.h>

#include "tools/resampler.h"

namespace quavlo::test {
namespace {

TEST(RenderRate, PutsEveryEventOnABlockAtTheLowestRateThatServes) {
  struct Case {
    std::int64_t divisor;  // ms
    int output;
    SynthRate rate;
  };
  for (const Case& c : {
           Case{10, 44100, {44800, 1}},  // 10 ms ticks: 7 blocks a tick
           Case{10, 48000, {51200, 1}},  // 8 blocks
           Case{10, 22050, {25600, 1}},  // 4 blocks
           Case{10, 96000, {96000, 1}},  // 15 blocks: no resampler
           Case{4, 48000, {48000, 1}},   // 3 blocks: no resampler
           Case{4, 44100, {48000, 1}},   // 3 blocks
           Case{7, 44100, {320000, 7}},  // 5 blocks: 45714.29 Hz
           Case{3, 44100, {64000, 1}},   // 3 blocks
           Case{3, 22050, {128000, 3}},  // 2 blocks: 42666.67 Hz
           Case{1, 44100, {64000, 1}},   // a block a millisecond
           Case{1, 96000, {64000, 1}},   // 128 kHz is past FluidSynth's 96 kHz
           Case{0, 44100, {44100, 1}},   // everything at 0 ms
       }) {
    EXPECT_EQ(ChooseSynthRate(c.divisor, c.output, 96000), c.rate)
        << c.divisor << " ms at " << c.output;
  }
}

TEST(RenderRate, EveryChoiceKeepsItsPromise) {
  for (int output : {8000, 22050, 44100, 48000, 88200, 96000}) {
    for (std::int64_t divisor = 1; divisor <= 600; ++divisor) {
      const SynthRate r = ChooseSynthRate(divisor, output, 96000);
      const bool fallback = r == SynthRate{64000, 1};
      // The divisor is a whole number of blocks.
      EXPECT_EQ(divisor * r.num % (r.den * 1000 * 64), 0) << divisor << " ms at " << output;
      EXPECT_TRUE(fallback || r.num >= output * r.den) << divisor << " ms at " << output;
      // Up to 64 kHz, or to FluidSynth's 96 kHz for an output above 64 kHz.
      EXPECT_LE(r.num, (output <= 64000 ? 64000 : 96000) * r.den);
      EXPECT_TRUE((r == SynthRate{output, 1}) || Resampler::Supports(r.num, r.den, output));
    }
  }
}

std::int32_t Pack(int status, int d1, int d2) {
  return status + d1 * 256 + d2 * 65536;
}

TEST(RenderRate, CountsTheMessagesTheSynthPlaysAndTheEnd) {
  Recording rec;
  rec.messages = {
      {0, Pack(0xC0, 5, 0), -1},
      {30, Pack(0x90, 60, 100), 0},
      {45, Pack(0x90, 200, 100), 0},  // a data byte above 127: never played
      {50, Pack(0x80, 60, 0), 0},
  };
  rec.end.at.ms = 90;
  EXPECT_EQ(EventTimeDivisor(rec), 10);
  rec.end.at.ms = 95;
  EXPECT_EQ(EventTimeDivisor(rec), 5);
  EXPECT_EQ(EventTimeDivisor(Recording{}), 0);
}

}  // namespace
}  // namespace quavlo::test
#endif
