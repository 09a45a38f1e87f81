// SPDX-License-Identifier: MIT
// Lengths, gate times, tempo, octaves, transpositions, rests, holds and repeats, through the
// trace (start-up and the final silencing left out, the end line kept).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "play/trace.h"
#include "sequencer/engine.h"
#include "song/song_file.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

class TimingCommands : public testing::TestWithParam<BodyCase> {};

TEST_P(TimingCommands, Trace) {
  EXPECT_EQ(CompareTraces(GetParam().expected, Body(GetParam().text)), "");
}

const std::string kNextSection(1, kSectionSeparator);

INSTANTIATE_TEST_SUITE_P(
    Cases, TimingCommands,
    testing::Values(
        // Every operand has its width: an operand ending in a note letter must not start a
        // note, and the two characters after the double quote are skipped unread.
        BodyCase{
            "operands_and_advances",
            "L00 X0CD I8CE U81F T3CC OAD ,FEE ?0AF \"CD'E",
            {"1 0 128 0 0", "1 0 144 62 127", "1 0 128 62 0", "1 0 144 76 127", "1 0 128 76 0",
             "1 0 144 78 127", "1 0 128 78 0", "1 0 144 73 127", "1 0 128 73 0", "1 0 144 123 127",
             "1 0 128 123 0", "1 0 144 125 127", "1 0 128 125 0", "1 0 128 125 0",
             "1 0 144 126 127", "1 0 128 126 0", "1 0 144 125 127", "1 10 end finished"}},
        // "O" above 7 gives 7; "<" stops at 0 and ">" at 7.
        BodyCase{
            "octave_limits",
            "L01 O9C OFD O0<E O7>F O4<G>>A",
            {"1 0 128 0 0", "1 0 144 108 127", "1 0 128 108 0", "1 0 144 110 127", "1 0 128 110 0",
             "1 0 144 28 127", "1 0 128 28 0", "1 0 144 113 127", "1 0 128 113 0", "1 0 144 67 127",
             "1 0 128 67 0", "1 0 144 93 127", "1 10 end finished"}},
        // IFF is +127 (246 is still sent), I00 is -128: octave 0 "C" falls to -104.
        BodyCase{
            "transposition_extremes",
            "L01 O7 IFF B I80 UFF C I00 U80 O0 C",
            {"1 0 128 0 0", "1 0 144 246 127", "1 0 128 246 0", "1 0 144 235 127", "1 0 128 235 0",
             "1 0 end failure section 0, voice 0, offset 34: note number -104 is outside "
             "0..255"}},
        // "U" acts at once on every voice: voice 1's own note and voice 2's in the same tick,
        // voice 0's next note; voice 0's first note was read before it.
        BodyCase{"global_transposition_from_the_moment_it_is_read",
                 "L02 C D|U8C L02 C|L02 C",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 0 0", "1 0 144 72 127", "1 0 128 0 0",
                  "1 0 144 72 127", "3 20 128 60 0", "3 20 144 74 127", "5 50 end finished"}},
        // «T00» ends play right after its tick, with the later voices of that tick read...
        BodyCase{"tempo_0_ends_after_its_tick",
                 "T00|C",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 end tempo"}},
        // ...so a later voice that sets a tempo again in the same tick keeps the song going.
        BodyCase{"tempo_0_undone_in_the_same_tick",
                 "T00|T3C L02 C",
                 {"1 0 128 0 0", "1 0 144 60 127", "3 30 end finished"}},
        // With length 0 or 1, rests and holds take no time: the voice reads on in the tick.
        // «?00» and «?01» still send their note-off.
        BodyCase{"rests_and_holds_of_no_time",
                 "L00 C . ,FF ?00 D L01 / . ,01 ?01 E",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 60 0", "1 0 128 60 0", "1 0 144 62 127",
                  "1 0 128 62 0", "1 0 128 62 0", "1 0 128 62 0", "1 0 144 64 127",
                  "1 10 end finished"}},
        // A rest sends its note-off; the gate, already at 1, sends one on every waiting tick.
        BodyCase{"rest_and_the_gate",
                 "L03 C / D",
                 {"1 0 128 0 0", "1 0 144 60 127", "4 30 128 60 0", "5 40 128 60 0",
                  "6 50 128 60 0", "7 60 128 60 0", "7 60 144 62 127", "10 100 end finished"}},
        // «,02» holds for 2 x 3 ticks; the note sounds through the tick of the hold and is
        // switched off by its gate from the next tick on.
        BodyCase{"hold_lasts_until_the_gate",
                 "L03 C ,02 D",
                 {"1 0 128 0 0", "1 0 144 60 127", "5 40 128 60 0", "6 50 128 60 0",
                  "7 60 128 60 0", "8 70 128 60 0", "9 80 128 60 0", "10 90 128 60 0",
                  "10 90 144 62 127", "13 130 end finished"}},
        // A gate longer than the length lets a hold tie the note on to the next one.
        BodyCase{"hold_ties_a_long_gate",
                 "L02 X05 C . D",
                 {"1 0 128 0 0", "1 0 144 60 127", "5 40 128 60 0", "5 40 144 62 127",
                  "7 70 end finished"}},
        // X02 switches the note off early; X00 goes back to the whole length.
        BodyCase{"gate_time_and_back",
                 "L04 X02 C X00 D",
                 {"1 0 128 0 0", "1 0 144 60 127", "3 20 128 60 0", "4 30 128 60 0",
                  "5 40 128 60 0", "5 40 144 62 127", "9 90 end finished"}},
        // Each repeat adds the shift once more (60, 62, 64, 66); on channel 9 it adds none,
        // and the note-off goes to the channel the note was started on.
        BodyCase{"repeat_adds_the_shift_again",
                 "L01 I82 O2 A# \\ \\ \\ @9 \\",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 60 0", "1 0 144 62 127", "1 0 128 62 0",
                  "1 0 144 64 127", "1 0 128 64 0", "1 0 144 66 127", "1 0 128 66 0",
                  "1 0 153 66 127", "1 10 end finished"}},
        // Before any note, the repeat switches off note 0 and sounds 0 + shift.
        BodyCase{
            "repeat_before_any_note",
            "L01 I82 U81 \\ \\",
            {"1 0 128 0 0", "1 0 144 3 127", "1 0 128 3 0", "1 0 144 6 127", "1 10 end finished"}},
        // The repeat leaves the gate where the last note left it: already at 1 here, so the
        // repeated note is switched off on the very next tick...
        BodyCase{"repeat_keeps_a_spent_gate",
                 "L03 C \\",
                 {"1 0 128 0 0", "1 0 144 60 127", "4 30 128 60 0", "4 30 144 60 127",
                  "5 40 128 60 0", "6 50 128 60 0", "7 70 end finished"}},
        // ...and here at 3 of X06, not 6 again: off three ticks after the repeat.
        BodyCase{"repeat_keeps_the_gate_count",
                 "L04 X06 C \\ D",
                 {"1 0 128 0 0", "1 0 144 60 127", "5 40 128 60 0", "5 40 144 60 127",
                  "8 70 128 60 0", "9 80 128 60 0", "9 80 144 62 127", "13 130 end finished"}},
        // Voice 16 starts with bend 0: a rest leaves the bend alone, the first repeat centres
        // it, the second has nothing to centre.
        BodyCase{"repeat_centres_the_bend_once",
                 "||||||||||||||||L01 / \\ \\",
                 {"1 0 128 0 0", "1 0 224 127 63", "1 0 128 0 0", "1 0 144 0 127", "1 0 128 0 0",
                  "1 0 144 0 127", "1 10 end finished"}},
        // A repeat that leaves 0..255 fails at its note-on, after its note-off, naming its
        // place: above...
        BodyCase{"repeat_above_255",
                 "L01 C " + kNextSection + " L01 C | L01 O7 IFF C \\",
                 {"1 0 128 0 0", "1 0 144 60 127", "2 10 128 60 0", "2 10 144 60 127",
                  "2 10 128 0 0", "2 10 144 235 127", "2 10 128 235 0",
                  "2 10 end failure section 1, voice 1, offset 13: note number 362 is outside "
                  "0..255"}},
        // ...and below.
        BodyCase{"repeat_below_0",
                 "L01 I74 O0 C \\ \\",
                 {"1 0 128 0 0", "1 0 144 12 127", "1 0 128 12 0", "1 0 144 0 127", "1 0 128 0 0",
                  "1 0 end failure section 0, voice 0, offset 15: note number -12 is outside "
                  "0..255"}},
        // Length, gate time, octave and both transpositions hold on into the next section.
        BodyCase{"settings_carry_into_the_next_section",
                 "L03 X01 O5 I8C U81" + kNextSection + "C",
                 {"2 10 128 0 0", "2 10 144 97 127", "3 20 128 97 0", "4 30 128 97 0",
                  "5 50 end finished"}}),
    [](const testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

// The play schedule follows "T" from the very tick that reads it: the period after that tick
// already has the new tempo, whichever voice read it and whether or not that voice's
// neighbours were waiting.
TEST(TimingSchedule, TempoChangesThePeriodAfterItsOwnTick) {
  // Voice 0 plays a note every 2 ticks. Voice 1 sets tempo 191 (3 ms) in tick 4, while
  // voice 0 waits, and tempo 29 (ceil(573 / 29) = 20 ms) in tick 7, after voice 0's note.
  // Ticks 1 to 4 start 10 ms apart (0, 10, 20, 30), ticks 4 to 7 3 ms apart (33, 36, 39),
  // ticks 7 to 10 20 ms apart (59, 79, 99); voice 1 reads its end in tick 10.
  const Lines expected = {
      "1 0 128 0 0",   "1 0 144 60 127",  "1 0 128 0 0",   "3 20 128 60 0",   "3 20 144 62 127",
      "5 33 128 62 0", "5 33 144 64 127", "7 39 128 64 0", "7 39 144 65 127", "10 119 end finished",
  };
  EXPECT_EQ(CompareTraces(expected, Body("L02 C D E F|L03 / TBF . T1D .")), "");
}

TEST(TimingSchedule, TempoReadInTheLastTickTimesTheNextSection) {
  // Tempo 191 is read in the tick that ends section 0: section 1 starts 3 ms later.
  EXPECT_EQ(CompareTraces({"1 0 128 0 0", "1 0 144 60 127", "2 3 128 60 0", "2 3 144 62 127",
                           "2 6 end finished"},
                          Body("L01 C TBF" + kNextSection + "L01 D")),
            "");
}

// A voice as "-" leaves it: the next note is to keep bend 100 and a slide (step 7, delay 3)
// that is on its way.
class KeptBend : public MessageOut, public MessageBox {
 public:
  explicit KeptBend(const std::string& text)
      : song_(LoadSong(SongBytes(text))), state_(InitialPlayState(song_)), midi_(*this) {
    VoiceState& v = voice();
    v.bend = 100;
    v.bendStep = 7;
    v.bendDelay = 3;
    v.keepBend = true;
    v.gate = 4;
    midi_.Open();
    midi_.SetStamp({1, 0});
  }
  void Send(const Stamp& at, std::int32_t packed) override {
    lines.push_back(TraceLine(at, packed));
  }
  void Show(const Stamp&, std::string_view) override {}

  void TickOnce() {
    Sequencer seq{song_, state_, midi_, *this};
    Tick(seq);
  }
  VoiceState& voice() { return state_.voices[0]; }
  Lines lines;

 private:
  Song song_;
  PlayState state_;
  MidiDevice midi_;
};

TEST(RestsAndHolds, ClearKeepBendSoTheNextNoteCentres) {
  const struct {
    const char* text;
    Lines expected;
  } cases[] = {
      {"L01 / C", {"1 0 128 0 0", "1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127"}},
      {"L01 . C", {"1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127"}},
      {"L01 ,01 C", {"1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127"}},
      {"L01 ?01 C", {"1 0 128 0 0", "1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127"}},
      // The repeat uses the kept bend up (no centring) and so clears it too.
      {"L01 \\ C",
       {"1 0 128 0 0", "1 0 144 0 127", "1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127"}},
      // Against: with nothing between, the note keeps the bend.
      {"L01 ' C", {"1 0 128 0 0", "1 0 144 60 127"}},
  };
  for (const auto& c : cases) {
    KeptBend k(c.text);
    k.TickOnce();
    EXPECT_EQ(CompareTraces(c.expected, k.lines), "") << c.text;
  }
}

TEST(RestsAndHolds, LeaveTheBendTheSlideAndTheGate) {
  for (const char* text : {"L05 /", "L05 .", "L05 ,02", "L05 ?02", "L05 \\"}) {
    KeptBend k(text);
    k.TickOnce();
    const VoiceState& v = k.voice();
    EXPECT_FALSE(v.keepBend) << text;
    EXPECT_EQ(v.bend, 100) << text;
    EXPECT_EQ(v.bendStep, 7) << text;
    EXPECT_EQ(v.bendDelay, 3) << text;
    EXPECT_EQ(v.gate, 4) << text;
    EXPECT_GE(v.wait, 5) << text;
  }
}

// The example song plays through to its end, within 30 to 60 s, and sends no data byte that
// MIDI cannot carry.
TEST(Demo, PlaysToItsEndInMidiRange) {
  std::ifstream in(std::string(QUAVLO_GOLDEN_DIR) + "/../../examples/demo.dat", std::ios::binary);
  ASSERT_TRUE(in) << "examples/demo.dat";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const Lines lines = Trace(bytes.str());
  ASSERT_FALSE(lines.empty());
  int pass = 0;
  long long ms = 0;
  char kind[16] = {};
  ASSERT_EQ(std::sscanf(lines.back().c_str(), "%d %lld end %15s", &pass, &ms, kind), 3)
      << lines.back();
  EXPECT_STREQ(kind, "finished");
  EXPECT_GE(ms, 30000);
  EXPECT_LE(ms, 60000);
  for (const std::string& l : lines) {
    int status = 0, d1 = 0, d2 = 0;
    if (std::sscanf(l.c_str(), "%*d %*d %d %d %d", &status, &d1, &d2) == 3) {
      EXPECT_TRUE(d1 <= 127 && d2 <= 127) << l;
    }
  }
}

}  // namespace
}  // namespace quavlo::test
