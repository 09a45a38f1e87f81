// SPDX-License-Identifier: MIT
// Live play works each tick out during the wait before it (PlayOptions::workAhead) and sends
// its messages on waking. Everything that play does where another program could see it must
// come out as without working ahead: the messages with their stamps, the boxes, the waits, the
// stop polls, the observer's calls and the end, in one order.
#include <gtest/gtest.h>

#include <bitset>
#include <functional>
#include <optional>
#include <string>

#include "play/play_loop.h"
#include "play/trace.h"
#include "song/song_file.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

// Records all of it as lines, and plays the part of the outside: a stop request at the n-th
// poll, a signal in the n-th wait, a signal while a box waits.
class Witness : public MessageOut,
                public MessageBox,
                public Clock,
                public StopSignal,
                public PlayObserver {
 public:
  void Send(const Stamp& at, std::int32_t packed) override {
    lines.push_back(TraceLine(at, packed) + " voice " + std::to_string(at.voice));
  }
  void Show(const Stamp& at, std::string_view text) override {
    lines.push_back(MessageLine(at, text));
    if (interruptBox) throw PlayInterrupted{};
  }
  bool WaitUntil(std::int64_t ms) override {
    lines.push_back("wait " + std::to_string(ms));
    if (duringWait) duringWait();
    return ++waits != signalAtWait;
  }
  bool Poll() override {
    lines.push_back("poll");
    return ++polls == stopAtPoll;
  }
  void OnSection(int section, int lastSection, std::int64_t ms) override {
    lines.push_back("section " + std::to_string(section) + " of " + std::to_string(lastSection) +
                    " at " + std::to_string(ms));
  }
  void OnTempo(std::int32_t tempo, std::int64_t ms) override {
    lines.push_back("tempo " + std::to_string(tempo) + " at " + std::to_string(ms));
  }

  Lines lines;
  int stopAtPoll = -1;
  int signalAtWait = -1;
  bool interruptBox = false;
  std::function<void()> duringWait;

 private:
  int polls = 0;
  int waits = 0;
};

struct AheadCase {
  const char* name;
  std::string text;
  const char* end;  // the end line, the same either way
  std::optional<std::int32_t> ticks{};
  std::bitset<64> muted{};
  std::optional<int> from{};
  std::optional<int> to{};
  int stopAtPoll = -1;
  int signalAtWait = -1;
  bool interruptBox = false;
};

void PrintTo(const AheadCase& c, std::ostream* os) {
  *os << c.name;
}

Lines Witnessed(const AheadCase& c, bool ahead) {
  const Song song = LoadSong(SongBytes(c.text));
  Witness w;
  w.stopAtPoll = c.stopAtPoll;
  w.signalAtWait = c.signalAtWait;
  w.interruptBox = c.interruptBox;
  PlayOptions o;
  o.stop = &w;
  o.observer = &w;
  o.tickLimit = c.ticks;
  o.muted = c.muted;
  o.fromSection = c.from;
  o.toSection = c.to;
  o.workAhead = ahead;
  w.lines.push_back(EndLine(Play(song, w, w, w, o)));
  return w.lines;
}

class WorkingAhead : public testing::TestWithParam<AheadCase> {};

TEST_P(WorkingAhead, ChangesNothingThatCanBeSeen) {
  const AheadCase& c = GetParam();
  const Lines plain = Witnessed(c, false);
  const Lines ahead = Witnessed(c, true);
  EXPECT_EQ(plain.back(), c.end);
  EXPECT_EQ(CompareTraces(plain, ahead), "");
}

const std::bitset<64> kVoice1{0b10};

INSTANTIATE_TEST_SUITE_P(
    Songs, WorkingAhead,
    testing::Values(
        AheadCase{.name = "SectionsAndTempo",
                  .text = "T30 L02 C D E\xFEL02 F T60 G|L03 A",
                  .end = "12 126 end finished"},
        // The box of pass 5 comes between voice 0's and voice 1's messages.
        AheadCase{.name = "BoxBetweenTheMessagesOfItsTick",
                  .text = "L04 C !MWAIT* D|@1 L04 E F",
                  .end = "9 90 end finished"},
        // Pass 3: voice 0's note, box A, voice 1's note, box B, voice 2's note.
        AheadCase{.name = "TwoBoxesAmongTheMessagesOfTheirTick",
                  .text = "L02 C D E|L02 F !MA* G|L02 A !MB* B",
                  .end = "7 70 end finished"},
        // A signal while the box waits: no command after the box is read.
        AheadCase{.name = "InterruptedBox",
                  .text = "L04 C !MWAIT* D|@1 L04 E F",
                  .end = "5 40 end interrupted",
                  .interruptBox = true},
        AheadCase{
            .name = "FailureAfterAMessageOfItsTick",
            .text = "L02 C D|L02 E O7 IFF UFF C",
            .end = "3 20 end failure section 0, voice 1, offset 17: note number 362 is outside "
                   "0..255"},
        AheadCase{.name = "TempoZero", .text = "L02 C T80 D T00 E", .end = "5 30 end tempo"},
        AheadCase{
            .name = "NewerVersion", .text = "L02 C Y09 D|L02 E", .end = "3 30 end newer-version"},
        AheadCase{.name = "StopRequestAtTheSecondPoll",
                  .text = "LFFC",
                  .end = "100 1000 end stopped",
                  .stopAtPoll = 2},
        AheadCase{.name = "SignalInAWait",
                  .text = "L02 C D E F G",
                  .end = "3 30 end interrupted",
                  .signalAtWait = 3},
        AheadCase{
            .name = "TickLimit", .text = "L02 C D E F G", .end = "3 30 end limit", .ticks = 3},
        AheadCase{.name = "MutedVoice",
                  .text = "L02 C D E|L02 @1 F G A",
                  .end = "7 70 end finished",
                  .muted = kVoice1},
        AheadCase{.name = "FromAndTo",
                  .text = "L02 C D\xFEL02 E F\xFEL02 G A\xFEL02 B",
                  .end = "10 100 end finished",
                  .from = 1,
                  .to = 2}),
    [](const testing::TestParamInfo<AheadCase>& c) { return std::string(c.param.name); });

// What each wait finds: the voices' read positions and how many lines were out before it.
struct InWait {
  std::vector<std::int32_t> pos;  // voice 0, 1, ...
  std::size_t linesBefore;
};

std::vector<InWait> LookInWaits(std::string_view text, bool ahead, std::size_t voices) {
  const Song song = LoadSong(SongBytes(text));
  PlayState state = InitialPlayState(song);
  Witness w;
  std::vector<InWait> seen;
  w.duringWait = [&] {
    InWait now{{}, w.lines.size()};
    for (std::size_t v = 0; v < voices; ++v) now.pos.push_back(state.voices[v].pos);
    seen.push_back(now);
  };
  MidiDevice midi(w);
  PlayOptions o;
  o.workAhead = ahead;
  Play(song, state, midi, w, w, o);
  return seen;
}

// The point of it: during the wait before a pass, that pass's tick has already been read, and
// none of its messages has gone out.
TEST(WorkingAhead, TheNextTickIsReadDuringTheWaitAndSentAfterIt) {
  for (bool ahead : {false, true}) {
    const std::vector<InWait> seen = LookInWaits("L02 C D E", ahead, 1);
    // Pass 1 reads the C and stops before the D at 5, pass 2 counts down, pass 3 reads the D.
    // In the wait before pass 3 (the second) the D has been read ahead, but no line of pass 3
    // is out: the start-up's 64, pass 1's two and the two waits.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].pos[0], ahead ? 7 : 5) << "ahead " << ahead;
    EXPECT_EQ(seen[1].linesBefore, 68u) << "ahead " << ahead;
  }
}

// A tick that reaches a box is not worked out ahead: during the wait before it, its voices
// have read nothing of it, so that the box waits for the user before the commands after it
// are read.
TEST(WorkingAhead, ATickWithABoxIsReadAtItsTime) {
  const std::vector<InWait> seen = LookInWaits("L04 C !MWAIT* D|@1 L04 E F", true, 2);
  ASSERT_GE(seen.size(), 4u);
  // The wait before pass 5 (the fourth): voice 0 still before its "!M", voice 1 before its F.
  EXPECT_EQ(seen[3].pos, (std::vector<std::int32_t>{5, 8}));
}

}  // namespace
}  // namespace quavlo::test
