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
      // The second call meets the state of the first but for the tempo, the loop after it
      // then repeats the state of the first round: a guard that left the tempo out would fail
      // at the second W01 (offset 2).
      {"a state that differs in the tempo only is new", "R*W01T02J02*",
       WithEnd({}, "1 0", Loops("section 0, voice 0, offset 11"))},
      // Q01 moves the label that W01 jumps to: after it the states differ in label 1 only,
      // and the voice reads on to its end.
      {"a state that differs in a label only is new", "RW01J02*W01J02Q01*",
       WithEnd({}, "1 10", "finished")},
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

// Counts the jumps of the reads and hands them on to a guard: the engine's own, with a table
// of some jumps only (so that it looks ahead early), or another one.
class CountingGuard : public JumpWatch {
 public:
  explicit CountingGuard(std::size_t tableJumps = LoopGuard::kTableJumps) : own_(tableJumps) {}
  explicit CountingGuard(JumpWatch& other) : other_(&other) {}
  void Begin() override {
    jumps = 0;
    other_ ? other_->Begin() : own_.Begin();
  }
  void AfterJump(const CommandContext& ctx) override {
    ++jumps;
    other_ ? other_->AfterJump(ctx) : own_.AfterJump(ctx);
  }
  std::size_t jumps = 0;  // of the latest read

 private:
  LoopGuard own_;
  JumpWatch* other_ = nullptr;
};

// Fails once the voices have read more than a bound of commands, as the song tools' bound
// does: at the count after every 4096 commands of a read and at its end.
class CommandBound : public ReadMeter {
 public:
  explicit CommandBound(std::uint64_t limit) : limit_(limit) {}
  void Count(const CommandContext&, std::uint32_t commands) override {
    total_ += commands;
    if (total_ > limit_) throw SongError("more than " + std::to_string(limit_) + " commands");
  }
  std::uint64_t CommandsLeft() const override { return total_ < limit_ ? limit_ - total_ : 0; }

 private:
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
};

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
// or another one, and a bound on the commands read, if any.
std::vector<std::string> RunTicks(const Song& song, JumpWatch* watch, int ticks,
                                  ReadMeter* meter = nullptr) {
  PlayState st = InitialPlayState(song);
  st.player.tempo = 60;
  RunLog log;
  MidiDevice midi(log);
  midi.Open();
  Sequencer seq{song, st, midi, log};
  seq.jumpWatch = watch;
  seq.meter = meter;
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

// Loop A of 256 passes around loop B of 256 passes of eight calls: 17 * 65536 - 1 jumps in
// one read, far more than the guard's table holds, every state after them a new one. The
// voice then plays its note and ends.
TEST(LoopGuard, ReadOfMoreJumpsThanTheTableHoldsPlaysToItsEnd) {
  const std::string text = "Q00RKJFF`ZFFW00W00W00W00W00W00W00W00~*C";
  ASSERT_GT(1114111u, LoopGuard::kTableJumps);
  const Song song = LoadSong(SongBytes(text));
  CountingGuard counted;
  EXPECT_EQ(CompareTraces({"0: 1 10 224 127 63", "0: 1 10 128 0 0", "0: 1 10 144 60 127"},
                          RunTicks(song, &counted, 1)),
            "");
  EXPECT_EQ(counted.jumps, 1114111u);
  EXPECT_EQ(CompareTraces(WithEnd(Notes("1 0", 0, {60}), "13 130", "finished"), PlayLines(text)),
            "");
}

// Three nested counters run 16.7 million jumps without a repeated state, the repeated note
// climbing by one at each pass of the outer one, until it passes 255 there.
TEST(LoopGuard, ReadOfMillionsOfJumpsFailsWhereItsNoteDoes) {
  const std::vector<std::string> lines = PlayLines("L00I81Q00KJFF`ZFF~*\\W00");
  // 255 notes, the note-off before the one that fails, the silencing and the end
  ASSERT_EQ(lines.size(), 2 * 255 + 1 + 48 + 1);
  EXPECT_EQ(lines[2 * 254], "1 0 128 254 0");
  EXPECT_EQ(lines[2 * 254 + 1], "1 0 144 255 127");
  EXPECT_EQ(lines[2 * 255], "1 0 128 255 0");
  EXPECT_EQ(lines.back(),
            "1 0 end failure section 0, voice 0, offset 19: note number 256 is outside 0..255");
}

// Reads that pass the table with a long way to their cycle: the jump that fails is found
// ahead, among tens of thousands, and a bound on the commands read that comes first still
// ends the read where it would without the guard.
TEST(LoopGuard, LooksAheadToTheFirstRepeatAndToABoundOnTheCommands) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      // 65535 jumps, then Q00 W00 goes round: the tail leads into a cycle of one jump
      {"a cycle after the nested loops", "KJFF`ZFF~*Q00W00"},
      // the nested loops inside the cycle: it holds 65537 jumps
      {"a cycle around the nested loops", "Q00KJFF`ZFF~*W00"},
      // a call inside the loops: a cycle of two jumps reached after a tail of 1024
      {"a cycle after loops with a call", "Q01RKJ1F`Z1FW01~*Q00W00"},
      // a tail of 40959 jumps, which the cycle finder passes at its 65536th jump only
      {"a cycle after shorter nested loops", "KJ9F`ZFF~*Q00W00"},
      // The first read waits after the loops (",02" with length 1); the second starts at
      // W00, and its first state comes back after the loops, where ",02" with length 0 no
      // longer waits: a cycle of 65536 jumps that the table's first state is in.
      {"a cycle through the first state of the read", "L01Q00KJFF`ZFF~*,02L00W00"},
  };
  for (const auto& c : cases) {
    const Song song = LoadSong(SongBytes(c.text));
    DigestLoopGuard plain;
    const std::vector<std::string> expected = RunTicks(song, &plain, 3);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(expected.back().ends_with("loops without waiting")) << c.name;
    for (std::size_t table : {1u, 2u, 3u, 100u, 5000u}) {
      CountingGuard small(table);
      EXPECT_EQ(CompareTraces(expected, RunTicks(song, &small, 3)), "")
          << c.name << ", table of " << table;
    }
    // Bounds on either side of the commands the read takes to its failure.
    for (std::uint64_t limit = 20000; limit < 400000; limit += limit / 8) {
      CommandBound plainBound(limit);
      const std::vector<std::string> bounded = RunTicks(song, &plain, 3, &plainBound);
      for (std::size_t table : {1u, 40000u}) {
        CommandBound bound(limit);
        CountingGuard small(table);
        EXPECT_EQ(CompareTraces(bounded, RunTicks(song, &small, 3, &bound)), "")
            << c.name << ", table of " << table << ", bound " << limit;
      }
    }
  }
}

// The same state after a jump in every read: the states of one read are forgotten when the
// voice waits, so this song plays on.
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

// Voices made of loops, labels and calls around commands that change the state between
// jumps (lengths, octaves that stop at 0 and 7, repeats that climb, transpositions, tempos,
// labels set again): the engine's guard fails the same reads at the same jumps as the digest
// of the whole state after every jump, and lets the same reads through. Each seed draws from
// a mix of all tokens and from a mix of the flow tokens alone, whose short voices reach the
// shapes above (a state that comes back with one field changed) far more often. The guard
// with a table of one, two or five jumps, which looks ahead at once, agrees too.
TEST(LoopGuard, AgreesWithTheDigestOfTheWholeStateOnGeneratedVoices) {
  static const std::vector<std::string> kAll = {
      "K",   "J01", "J02", "*",   "`",   "Z01", "Z03", "~",   "Q00", "Q01", "Q02", "W00",
      "W01", "W02", "R",   "C",   "D",   "L00", "L00", "L01", "L02", "I81", "I7F", ">",
      "<",   "\\",  "$40", "X01", "-81", "+",   "@1",  "O5",  "T50", "T02", "T3C", "U81",
  };
  static const std::vector<std::string> kFlow = {
      "K", "J01", "J02", "*", "`", "Z01", "~", "Q00", "Q01", "W00", "W01", "R", "T02", "T50",
  };
  int loops = 0;
  int otherFailures = 0;
  int clean = 0;
  for (const std::uint32_t seed : {20261225u, 1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 random(seed);
    for (const auto* tokens : {&kAll, &kFlow}) {
      std::uniform_int_distribution<std::size_t> token(0, tokens->size() - 1);
      std::uniform_int_distribution<int> length(1, tokens == &kAll ? 14 : 8);
      for (int n = 0; n < 2000; ++n) {
        std::string text;
        for (int voice = 0; voice < 2; ++voice) {
          if (voice > 0) text += '|';
          for (int i = length(random); i > 0; --i) text += (*tokens)[token(random)];
        }
        const Song song = LoadSong(SongBytes(text));
        DigestLoopGuard plain;
        const std::vector<std::string> expected = RunTicks(song, &plain, 40);
        ASSERT_EQ(CompareTraces(expected, RunTicks(song, nullptr, 40)), "")
            << text << " (seed " << seed << ")";
        // and so does the guard when it looks ahead after a jump or a few
        for (std::size_t table : {1u, 2u, 5u}) {
          CountingGuard small(table);
          ASSERT_EQ(CompareTraces(expected, RunTicks(song, &small, 40)), "")
              << text << " (seed " << seed << ", table of " << table << ")";
        }
        const std::string& last = expected.empty() ? std::string() : expected.back();
        if (last.ends_with("loops without waiting")) {
          ++loops;
        } else if (last.starts_with("failure")) {
          ++otherFailures;
        } else {
          ++clean;
        }
      }
    }
  }
  // The voices reach every verdict often.
  EXPECT_GT(loops, 2000);
  EXPECT_GT(otherFailures, 100);
  EXPECT_GT(clean, 2000);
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
