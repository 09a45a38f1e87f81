// SPDX-License-Identifier: MIT
// Pitch slides: the settings of "_", the set-up of "-" (target, 16-bit distance, step rounded
// half to even), "+", and the step on waiting ticks as it shows in the trace. The plain slide
// of delay 2 and time 4 is the golden tests/golden/slide/worked_example.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sequencer/engine.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

class Recorder : public MessageOut {
 public:
  void Send(const Stamp& /*at*/, std::int32_t packed) override { sent.push_back(packed); }
  std::vector<std::int32_t> sent;
};

class NoBox : public MessageBox {
 public:
  void Show(const Stamp& /*at*/, std::string_view /*text*/) override {}
};

// Voice 0 after the first tick of a one-voice song, starting from the given bend.
struct FirstTick {
  VoiceState voice;
  std::vector<std::int32_t> sent;
};

FirstTick RunFirstTick(std::string_view text, std::int16_t bend) {
  const Song song = LoadSong(SongBytes(text));
  PlayState st = InitialPlayState(song);
  st.voices[0].bend = bend;
  Recorder out;
  NoBox box;
  MidiDevice midi(out);
  midi.Open();
  Sequencer seq{song, st, midi, box};
  Tick(seq);
  return {st.voices[0], out.sent};
}

// ---- "_": delay = operand / 256 cut towards zero, time = remainder with the operand's sign

struct SettingsCase {
  const char* text;
  std::int16_t delay;
  std::int16_t time;
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.text;
}

class SlideSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(SlideSettings, SplitsTheOperandAndChangesNothingElse) {
  const SettingsCase& c = GetParam();
  const FirstTick t = RunFirstTick(c.text, kBendCentre);
  EXPECT_EQ(t.voice.slideDelay, c.delay);
  EXPECT_EQ(t.voice.slideTime, c.time);
  EXPECT_EQ(t.voice.bend, kBendCentre);
  EXPECT_EQ(t.voice.bendStep, 0);
  EXPECT_EQ(t.voice.bendDelay, 0);
  EXPECT_FALSE(t.voice.keepBend);
  EXPECT_TRUE(t.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Operands, SlideSettings,
                         testing::Values(SettingsCase{"_0204", 2, 4},
                                         SettingsCase{"_7FFF", 127, 255},
                                         SettingsCase{"_FFFF", 0, -1},     // -1
                                         SettingsCase{"_80FF", -127, -1},  // -32513
                                         SettingsCase{"_8000", -128, 0},   // -32768
                                         SettingsCase{"_FF00", -1, 0},     // -256
                                         SettingsCase{"_FEFF", -1, -1}));  // -257

// ---- "-": target, distance from the present bend, step rounded half to even

struct SetUpCase {
  std::int16_t bend;  // bend when "-" is read
  const char* text;
  std::int16_t target;
  std::int16_t step;
};

void PrintTo(const SetUpCase& c, std::ostream* os) {
  *os << "bend " << c.bend << " " << c.text;
}

class SlideSetUp : public testing::TestWithParam<SetUpCase> {};

TEST_P(SlideSetUp, WorksOutTargetAndStepAndKeepsTheBend) {
  const SetUpCase& c = GetParam();
  const FirstTick t = RunFirstTick(c.text, c.bend);
  EXPECT_EQ(t.voice.bendTarget, c.target);
  EXPECT_EQ(t.voice.bendStep, c.step);
  EXPECT_EQ(t.voice.bendDelay, t.voice.slideDelay);
  EXPECT_EQ(t.voice.bend, c.bend);
  EXPECT_TRUE(t.voice.keepBend);  // also when the step rounds to 0
  EXPECT_TRUE(t.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, SlideSetUp,
                         testing::Values(
                             // target 8191 ("80"); the distance is 8191 - bend
                             SetUpCase{7850, "_0002-80", 8191, 170},    // 170.5
                             SetUpCase{7848, "_0002-80", 8191, 172},    // 171.5
                             SetUpCase{8532, "_0002-80", 8191, -170},   // -170.5
                             SetUpCase{8534, "_0002-80", 8191, -172},   // -171.5
                             SetUpCase{8190, "_0002-80", 8191, 0},      // 0.5
                             SetUpCase{8188, "_0002-80", 8191, 2},      // 1.5
                             SetUpCase{8192, "_0002-80", 8191, 0},      // -0.5
                             SetUpCase{8184, "_000D-80", 8191, 1},      // 7/13
                             SetUpCase{8185, "_000D-80", 8191, 0},      // 6/13
                             SetUpCase{7808, "_00FF-80", 8191, 2},      // 383/255
                             SetUpCase{7809, "_00FF-80", 8191, 1},      // 382/255
                             SetUpCase{7554, "_00FF-80", 8191, 2},      // 637/255, remainder 127
                             SetUpCase{7553, "_00FF-80", 8191, 3},      // 638/255, remainder 128
                             SetUpCase{7509, "_FFFC-80", 8191, -170},   // 682/-4
                             SetUpCase{8873, "_FFFC-80", 8191, 170},    // -682/-4
                             SetUpCase{7505, "_FFFC-80", 8191, -172},   // 686/-4
                             SetUpCase{8186, "_0000-80", 8191, 5},      // time 0 divides by 1
                             SetUpCase{8191, "_0300-82", 8873, 682},    // delay 3 goes to bendDelay
                             SetUpCase{8191, "_0000-68", 7, -8184},     // -24 semitones
                             SetUpCase{8191, "_0000-98", 16375, 8184},  // +24 semitones
                             SetUpCase{0, "_0001-08", -32729, -32729},  // lowest target
                             SetUpCase{0, "_0001-C8", 32743, 32743}));  // highest target

TEST(SlideCentre, StopsTheSlideButLeavesKeepBend) {
  const FirstTick t = RunFirstTick("_0300-82+", kBendCentre);
  EXPECT_EQ(t.voice.bend, kBendCentre);
  EXPECT_EQ(t.voice.bendStep, 0);
  EXPECT_EQ(t.voice.bendDelay, 0);
  EXPECT_TRUE(t.voice.keepBend);
  EXPECT_TRUE(t.sent.empty());  // already at the centre
}

// ---- the slide in the trace

// The play lines without the silence that every end sends before its end line.
std::vector<std::string> Played(const std::string& text) {
  std::vector<std::string> lines = PlayLines(text);
  constexpr std::size_t kSilence = 48;
  if (lines.size() < kSilence + 1) return lines;
  const auto first = lines.end() - static_cast<std::ptrdiff_t>(kSilence + 1);
  for (auto it = first; it != lines.end() - 1; ++it) {
    int pass = 0, ms = 0, status = 0, d1 = 0, d2 = -1;
    if (std::sscanf(it->c_str(), "%d %d %d %d %d", &pass, &ms, &status, &d1, &d2) != 5 ||
        status < 176 || status > 191 || d2 != 0) {
      return lines;  // not the silence: compare everything
    }
  }
  lines.erase(first, lines.end() - 1);
  return lines;
}

// 16 empty voices: the text after them is voice 16, whose bend starts at 0.
const std::string kVoice16 = "||||||||||||||||";

// The gate of a note of length 2 is at 1 from the note's waiting tick on, so a hold or a
// repeat after such a note sends that note's note-off on each of its own waiting ticks.
struct TraceCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;  // without start-up and silence; tick period 10 ms
};
// The name, not the text: a backslash in a test's printed parameter upsets ctest's discovery.
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.name;
}

class SlideTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(SlideTrace, SendsTheExpectedBends) {
  const TraceCase& c = GetParam();
  EXPECT_EQ(CompareTraces(c.expected, Played(c.text)), "") << c.text;
}

std::string NameOf(const testing::TestParamInfo<TraceCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Slides, SlideTrace,
    testing::Values(
        // Time 0 divides by 1: the first step lands on 8873, the second passes it and is
        // pulled back, so the target goes out twice.
        TraceCase{"TimeZeroSendsTargetTwice",
                  "L04_0000-82C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 41 69", "3 20 224 41 69",
                   "5 50 end finished"}},
        // A delay below 0 (-1, from "FF00") steps from the first waiting tick on.
        TraceCase{"NegativeDelayStepsAtOnce",
                  "L03_FF00-82C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 41 69", "3 20 224 41 69",
                   "4 40 end finished"}},
        // Target 19103 can never be passed: 13647, then 16383 on every waiting tick until the
        // next note, which centres; its reading tick makes no step.
        TraceCase{"TargetBeyondTopClampsAndRepeats",
                  "L06_0002-A0CD",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 79 106", "3 20 224 127 127",
                   "4 30 224 127 127", "5 40 224 127 127", "6 50 224 127 127", "7 60 224 127 63",
                   "7 60 128 60 0", "7 60 144 62 127", "13 130 end finished"}},
        // Voice 16 starts at bend 0: distance 7 over time 14 rounds to 0, no slide, but the
        // note keeps the bend and sends no centre.
        TraceCase{"StepRoundedToZeroStillKeepsBend",
                  kVoice16 + "_000E-68C",
                  {"1 0 128 0 0", "1 0 144 60 127", "13 130 end finished"}},
        // Voice 16 from bend 0: 7 over 13 gives steps of 1; 7 is reached on the 7th step and
        // sent again on the 8th.
        TraceCase{"Voice16StepsOfOne",
                  kVoice16 + "_000D-68C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 1 0", "3 20 224 2 0", "4 30 224 3 0",
                   "5 40 224 4 0", "6 50 224 5 0", "7 60 224 6 0", "8 70 224 7 0", "9 80 224 7 0",
                   "13 130 end finished"}},
        // Voice 16 from bend 0 to 8873 over 2: step 4436 (4436.5 to even), 4436, 8872, 8873.
        TraceCase{"Voice16SlidesFromZero",
                  kVoice16 + "L04_0002-82C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 84 34", "3 20 224 40 69",
                   "4 30 224 41 69", "5 50 end finished"}},
        // A negative time turns the step away from the target: the first step has passed it
        // and jumps there.
        TraceCase{"NegativeTimeJumpsToTarget",
                  "L03_FFFC-82C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 41 69", "4 40 end finished"}},
        // ... even to 19103, above 16383 (data bytes 31 and 149) ...
        TraceCase{"NegativeTimeJumpsAboveTop",
                  "L03_FFFF-A0C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 31 149", "4 40 end finished"}},
        // ... and to -13633 ("40"): -13633 % 128 = -65 and / 128 = -106, sent as the low
        // bytes 191 and 149 of the packed value. The next note centres from there.
        TraceCase{"NegativeTimeJumpsBelowZero",
                  "L02_FFFF-40CD",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 191 149", "3 20 224 127 63",
                   "3 20 128 60 0", "3 20 144 62 127", "5 50 end finished"}},
        // "+" at the centre sends nothing and stops the slide set up by "-".
        TraceCase{"CentreAtCentreSendsNothing",
                  "L02_0000-82+C",
                  {"1 0 128 0 0", "1 0 144 60 127", "3 30 end finished"}},
        // "+" off the centre sends 8191; the hold after it makes no more steps (its waiting
        // tick only sends the gate's note-off).
        TraceCase{"CentreStopsRunningSlide",
                  "L02_0000-A0C +.",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 127 127", "3 20 224 127 63",
                   "4 30 128 60 0", "5 50 end finished"}},
        // "." clears keepBend: the slide runs during the hold, and the note after it centres
        // and stops it.
        TraceCase{"HoldThenNoteCentres",
                  "L03_0000-A0.C",
                  {"2 10 224 127 127", "3 20 224 127 127", "4 30 224 127 63", "4 30 128 0 0",
                   "4 30 144 60 127", "7 70 end finished"}},
        // "\" keeps the slide that "-" set up for it ...
        TraceCase{"RepeatKeepsSlide",
                  "L03_0001-82\\",
                  {"1 0 128 0 0", "1 0 144 0 127", "2 10 224 41 69", "3 20 224 41 69",
                   "4 40 end finished"}},
        // ... and without "-" centres like a note and stops a running slide.
        TraceCase{"RepeatStopsSlide",
                  "L02_0000-A0C\\",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 127 127", "3 20 224 127 63",
                   "3 20 128 60 0", "3 20 144 60 127", "4 30 128 60 0", "5 50 end finished"}},
        // Steps go out on the voice's channel of the moment, not the note's.
        TraceCase{"StepUsesCurrentChannel",
                  "L02_0000-A0C@3.",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 127 127", "4 30 227 127 127",
                   "4 30 128 60 0", "5 50 end finished"}},
        // The slide runs on into the next section.
        TraceCase{"SlideCrossesSection",
                  "L02_0000-A0C\xFE.",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 127 127", "5 40 224 127 127",
                   "5 40 128 60 0", "6 60 end finished"}}),
    NameOf);

// ---- results outside 16 bits end play with the place and the value

class SlideFailure : public testing::TestWithParam<TraceCase> {};

TEST_P(SlideFailure, EndsWithTheReasonAndPlace) {
  const TraceCase& c = GetParam();
  EXPECT_EQ(CompareTraces(c.expected, Played(c.text)), "") << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SlideFailure,
    testing::Values(
        TraceCase{"TargetBelow08",
                  "-07",
                  {"1 0 end failure section 0, voice 0, offset 0: slide target -33070 is outside "
                   "the 16-bit range -32768..32767"}},
        TraceCase{"TargetAboveC8",
                  "C -C9",
                  {"1 0 128 0 0", "1 0 144 60 127",
                   "13 120 end failure section 0, voice 0, offset 2: slide target 33084 is "
                   "outside the 16-bit range -32768..32767"}},
        // At the centre the target of "1F" fits (-24886) but the distance does not.
        TraceCase{"DistanceBelowRange",
                  "-1F",
                  {"1 0 end failure section 0, voice 0, offset 0: slide distance -33077 is "
                   "outside the 16-bit range -32768..32767"}},
        // From bend -13633 (a jump of a negative time) up to 32743.
        TraceCase{"DistanceAboveRange",
                  "L02_FFFF-40C -C8",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 191 149",
                   "3 20 end failure section 0, voice 0, offset 13: slide distance 46376 is "
                   "outside the 16-bit range -32768..32767"}},
        // One step of 32 (682/21) leaves bend at 8223; then "20" (-24545) is -32768 away,
        // which fits, but over time -1 the step is 32768.
        TraceCase{"StepOutsideRange",
                  "L02_0015-82C_FFFF-20",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 31 64",
                   "3 20 end failure section 0, voice 0, offset 17: slide step 32768 is "
                   "outside the 16-bit range -32768..32767"}},
        // Step 24552 towards 32743: 16383 first, then 16383 + 24552 does not fit. The place is
        // where the waiting voice will read next.
        TraceCase{"SumOutsideRange",
                  "L03_0000-C8C",
                  {"1 0 128 0 0", "1 0 144 60 127", "2 10 224 127 127",
                   "3 20 end failure section 0, voice 0, offset 12: slide sum 40935 is outside "
                   "the 16-bit range -32768..32767"}}),
    NameOf);

}  // namespace
}  // namespace quavlo::test
