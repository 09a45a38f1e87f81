// SPDX-License-Identifier: MIT
// The render's choice of the synth's rate (every event on the start of a 64-frame block) and of
// its voices (from the notes that sound at once).
#ifdef QUAVLO_WITH_SYNTH
#include "tools/render.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "play/sounding_notes.h"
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
  // A draft asks for 40 % of the output rate: fewer blocks a tick, never none.
  EXPECT_EQ(ChooseSynthRate(10, 44100, 96000, 17640), (SynthRate{19200, 1}));  // 3 blocks
  EXPECT_EQ(ChooseSynthRate(10, 48000, 96000, 19200), (SynthRate{19200, 1}));
  EXPECT_EQ(ChooseSynthRate(3, 44100, 96000, 17640), (SynthRate{64000, 3}));  // 1 block
  EXPECT_EQ(ChooseSynthRate(1, 44100, 96000, 17640), (SynthRate{64000, 1}));
}

TEST(RenderRate, EveryChoiceKeepsItsPromise) {
  for (int output : {8000, 22050, 44100, 48000, 88200, 96000}) {
    for (std::int64_t divisor = 1; divisor <= 600; ++divisor) {
      for (const int least : {0, output * 2 / 5}) {
        const SynthRate r = ChooseSynthRate(divisor, output, 96000, least);
        const bool fallback = r == SynthRate{64000, 1};
        // The divisor is a whole number of blocks.
        EXPECT_EQ(divisor * r.num % (r.den * 1000 * 64), 0) << divisor << " ms at " << output;
        EXPECT_TRUE(fallback || r.num >= (least > 0 ? least : output) * r.den)
            << divisor << " ms at " << output;
        // Up to 64 kHz, or to FluidSynth's 96 kHz for an output above 64 kHz.
        EXPECT_LE(r.num, (output <= 64000 ? 64000 : 96000) * r.den);
        EXPECT_TRUE((r == SynthRate{output, 1}) || Resampler::Supports(r.num, r.den, output));
      }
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

TEST(RenderVoices, CountsTheNotesThatSoundAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> messages;
    int peak;
  };
  const std::int32_t pedalDown = Pack(0xB0, 64, 127);
  const std::int32_t pedalUp = Pack(0xB0, 64, 0);
  for (const Case& c : {
           Case{"a note after another",
                {Pack(0x90, 60, 90), Pack(0x80, 60, 0), Pack(0x90, 62, 90), Pack(0x80, 62, 0)},
                1},
           Case{"a chord", {Pack(0x90, 60, 90), Pack(0x90, 64, 90), Pack(0x90, 67, 90)}, 3},
           Case{"the same key on two channels", {Pack(0x90, 60, 90), Pack(0x91, 60, 90)}, 2},
           Case{"the same key again: one note", {Pack(0x90, 60, 90), Pack(0x90, 60, 90)}, 1},
           Case{"a note-on of velocity 0 ends the note",
                {Pack(0x90, 60, 90), Pack(0x90, 60, 0), Pack(0x90, 62, 90)},
                1},
           Case{"the pedal holds a released note",
                {pedalDown, Pack(0x90, 60, 90), Pack(0x80, 60, 0), Pack(0x90, 62, 90)},
                2},
           Case{"until it is let up",
                {pedalDown, Pack(0x90, 60, 90), Pack(0x80, 60, 0), pedalUp, Pack(0x90, 62, 90)},
                1},
           Case{"a held note outlasts the pedal",
                {pedalDown, Pack(0x90, 60, 90), pedalUp, Pack(0x90, 62, 90)},
                2},
           Case{"the pedal of another channel holds nothing here",
                {Pack(0xB1, 64, 127), Pack(0x90, 60, 90), Pack(0x80, 60, 0), Pack(0x90, 62, 90)},
                1},
           Case{"all notes off",
                {Pack(0x90, 60, 90), Pack(0x90, 64, 90), Pack(0xB0, 123, 0), Pack(0x90, 62, 90)},
                2},
           Case{"all sound off", {Pack(0x90, 60, 90), Pack(0xB0, 120, 0), Pack(0x90, 62, 90)}, 1},
       }) {
    SoundingNotes notes;
    for (std::int32_t m : c.messages) notes.Take(static_cast<std::uint32_t>(m));
    EXPECT_EQ(notes.peak(), c.peak) << c.what;
  }
}

TEST(RenderVoices, SizesThePolyphonyForTheSongWithinItsBounds) {
  EXPECT_EQ(SongPolyphony(0), kDefaultPolyphony);
  EXPECT_EQ(SongPolyphony(8), kDefaultPolyphony);  // within the default: the same bytes
  EXPECT_EQ(SongPolyphony(16), 16 * kVoicesPerNote);
  EXPECT_EQ(SongPolyphony(1000), kMaxPolyphony);
  EXPECT_EQ(SongPolyphony(std::numeric_limits<int>::max()), kMaxPolyphony);
}

}  // namespace
}  // namespace quavlo::test
#endif
