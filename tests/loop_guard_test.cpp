// SPDX-License-Identifier: MIT
// The guard against reads that never wait: it fails a read at the first jump after which
// the voice's state repeats, and leaves every read alone that ends or waits, however long.
#include "sequencer/loop_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <random>

#include "sequencer/engine.h"
#include "tests/digest_loop_guard.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

Lines WithEnd(Lines lines, const std::string& stamp, const std::string& kind) {
  for (int c = 0; c < 16; ++c) {
    for (int controller : {120, 121, 123}) {
      lines.push_back(stamp + ' ' + std::to_string(176 + c) + ' ' + std::to_string(controller) +
                      " 0");
    }
  }
  lines.push_back(stamp + " end " + kind);
  return lines;
}

std::string Loops(const std::string& place) {
  return "failure " + place + ": the voice loops without waiting";
}

TEST(LoopGuard, FailsAtTheFirstJumpThatRepeatsAState) {
  const struct {
    const char* name;
    std::string song;
    Lines expected;
  } cases[] = {
      {"a call to a label behind a note", "L00Q00CW00",
       WithEnd(Notes("1 0", 0, {60, 60}), "1 0", Loops("section 0, voice 0, offset 7"))},
      {"a call to its own label", "Q00W00",
       WithEnd({}, "1 0", Loops("section 0, voice 0, offset 3"))},
      // The J after the loop's end arms it again on every pass.
      {"a loop that arms itself again", "L00KJ01C*J01D*E",
       WithEnd(Notes("1 0", 0, {60, 60, 62, 60, 62}), "1 0",
               Loops("section 0, voice 0, offset 13"))},
      // The return runs into a W that leads back to the call.
      {"a call whose return leads back to the call", "L00Q00CRQ01W00W01",
       WithEnd(Notes("1 0", 0, {60, 60}), "1 0", Loops("section 0, voice 0, offset 11"))},
      {"the place names the section and the voice", "L00C\xFE|Q00W00",
       WithEnd(Notes("1 0", 0, {60}), "2 10", Loops("section 1, voice 1, offset 3"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTraces(c.expected, PlayLines(c.song)), "") << c.name;
  }
}

// Loop A of 256 passes around loop B of 256 passes of a zero-length note: 65535 jumps in one
// read, every state after them a new one. The voice then waits and ends in tick 13.
TEST(LoopGuard, LongFiniteReadPlaysToItsEnd) {
  Lines expected = Notes("1 0", 0, {60});
  for (int i = 1; i < 256 * 256; ++i) {
    expected.push_back("1 0 128 60 0");
    expected.push_back("1 0 144 60 127");
  }
  const Lines tail = Notes("1 0", 60, {62});
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected = WithEnd(expected, "13 130", "finished");
  EXPECT_EQ(CompareTraces(expected, PlayLines("L00KJFF`ZFFC~*L0CD")), "");
}

// The same state after a jump in every read: the states of one read are forgotten when the
// voice waits, so this song plays on.
TEST(LoopGuard, BoundsTheJumpsOfOneRead) {
  // Three nested counters run about 16.7 million jumps without a repeated state before the
  // repeated note climbs past 255; the guard stops the read at its bound instead.
  const std::vector<std::string> lines = PlayLines("L00I81Q00KJFF`ZFF~*\\W00");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "1 0 end failure section 0, voice 0, offset 17: the voice jumps more than 1048576 "
            "times without waiting");
}

TEST(LoopGuard, ForgetsTheStatesWhenTheVoiceWaits) {
  TraceOptions ticks;
  ticks.tickLimit = 26;
  const Lines expected = WithEnd(
      {
          "1 0 128 0 0",
          "1 0 144 60 127",  // Q00 C
          "13 120 128 60 0",
          "13 120 144 60 127",  // W00 back to the C
          "25 240 128 60 0",
          "25 240 144 60 127",
      },
      "26 260", "limit");
  EXPECT_EQ(CompareTraces(expected, PlayLines("Q00CW00", ticks)), "");
}

// What a run of ticks sends, and how it fails, line by line.
class RunLog : public MessageOut, public MessageBox {
 public:
  void Send(const Stamp& at, std::int32_t packed) override {
    lines.push_back(std::to_string(at.voice) + ": " + TraceLine(at, packed));
  }
  void Show(const Stamp& at, std::string_view text) override {
    lines.push_back(MessageLine(at, text));
  }
  std::vector<std::string> lines;
};

// Runs the first section of a song for some ticks with the engine's guard (watch nullptr)
// or another one.
std::vector<std::string> RunTicks(const Song& song, JumpWatch* watch, int ticks) {
  PlayState st = InitialPlayState(song);
  st.player.tempo = 60;
  RunLog log;
  MidiDevice midi(log);
  midi.Open();
  Sequencer seq{song, st, midi, log};
  seq.jumpWatch = watch;
  for (int t = 1; t <= ticks; ++t) {
    midi.SetStamp({t, t * 10});
    try {
      Tick(seq);
    } catch (const SongError& e) {
      log.lines.push_back("failure " + e.Describe());
      break;
    }
  }
  return log.lines;
}

// Voices made of loops, labels and calls around commands that change the state between
// jumps (lengths, octaves that stop at 0 and 7, repeats that climb, transpositions, labels
// set again): the engine's guard fails the same reads at the same jumps as the digest of the
// whole state after every jump, and lets the same reads through.
TEST(LoopGuard, AgreesWithTheDigestOfTheWholeStateOnGeneratedVoices) {
  static const char* const kTokens[] = {
      "K",   "J01", "J02", "*",  "`",   "Z01", "Z03", "~",   "Q00", "Q01", "Q02",
      "W00", "W01", "W02", "R",  "C",   "D",   "L00", "L00", "L01", "L02", "I81",
      "I7F", ">",   "<",   "\\", "$40", "X01", "-81", "+",   "@1",  "O5",  "T50",
  };
  std::mt19937 random(20261225);
  std::uniform_int_distribution<std::size_t> token(0, std::size(kTokens) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  int loops = 0;
  int otherFailures = 0;
  int clean = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (int voice = 0; voice < 2; ++voice) {
      if (voice > 0) text += '|';
      for (int i = length(random); i > 0; --i) text += kTokens[token(random)];
    }
    const Song song = LoadSong(SongBytes(text));
    DigestLoopGuard plain;
    const std::vector<std::string> expected = RunTicks(song, &plain, 40);
    ASSERT_EQ(CompareTraces(expected, RunTicks(song, nullptr, 40)), "") << text;
    const std::string& last = expected.empty() ? std::string() : expected.back();
    if (last.ends_with("loops without waiting")) {
      ++loops;
    } else if (last.starts_with("failure")) {
      ++otherFailures;
    } else {
      ++clean;
    }
  }
  // The voices reach every verdict often.
  EXPECT_GT(loops, 300);
  EXPECT_GT(otherFailures, 30);
  EXPECT_GT(clean, 300);
}

std::string Hex(const Digest128& d) {
  std::string out;
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Digests of an independent implementation, for the empty input, a short one and two whole
// blocks (the last block full, not padded).
TEST(LoopGuard, StateDigestIsBlake2b128) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Hex(Blake2b128({})), "cae66941d9efbd404e4d88758ea67670");
  EXPECT_EQ(Hex(Blake2b128(abc)), "cf4ab791c62b8d2b2109c90275287816");
  EXPECT_EQ(Hex(Blake2b128(all)), "c2472c0ac37a8dbdb25f05ada0d82643");
}

}  // namespace
}  // namespace quavlo::test
