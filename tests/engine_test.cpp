// SPDX-License-Identifier: MIT
// The tick engine and the play loop, through the trace.
#include "sequencer/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "play/play_loop.h"
#include "sequencer/commands.h"
#include "song/song_error.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

// Note-offs "T MS 128 n 0" for passes from..to at 10 ms per tick.
Lines NoteOffs(int note, int from, int to) {
  Lines out;
  for (int p = from; p <= to; ++p) {
    out.push_back(std::to_string(p) + ' ' + std::to_string((p - 1) * 10) + " 128 " +
                  std::to_string(note) + " 0");
  }
  return out;
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Engine : public testing::TestWithParam<BodyCase> {};

TEST_P(Engine, Trace) {
  EXPECT_EQ(CompareTraces(GetParam().expected, Body(GetParam().text)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Engine,
    testing::Values(
        // The first note of a voice switches off note 0 on channel 0; a 12-tick note ends
        // when the next one starts; the voice is done when it reads past its text.
        BodyCase{"first_note_and_length",
                 "CD",
                 {"1 0 128 0 0", "1 0 144 60 127", "13 120 128 60 0", "13 120 144 62 127",
                  "25 250 end finished"}},
        // Gate 4 of 12: off at T+4 and again on every waiting tick to T+11; the next note
        // switches it off once more.
        BodyCase{"gate_time", "L0CX04CD",
                 Join({{"1 0 128 0 0", "1 0 144 60 127"},
                       NoteOffs(60, 5, 12),
                       {"13 120 128 60 0", "13 120 144 62 127"},
                       NoteOffs(62, 17, 24),
                       {"25 250 end finished"}})},
        // Length 1: the notes start in the same tick, and the voice reads on to its end.
        BodyCase{"zero_wait_notes",
                 "L01CDE",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 60 0", "1 0 144 62 127", "1 0 128 62 0",
                  "1 0 144 64 127", "1 10 end finished"}},
        // Accidentals never carry the octave.
        BodyCase{"accidentals",
                 "L01B#C-H-",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 60 0", "1 0 144 71 127", "1 0 128 71 0",
                  "1 0 144 70 127", "1 10 end finished"}},
        // Operands have a fixed width: "L8C" is length 140; a blank uses up a place.
        BodyCase{"fixed_width_operand",
                 "L8CD",
                 {"1 0 128 0 0", "1 0 144 62 127", "141 1410 end finished"}},
        BodyCase{
            "blank_in_operand", "L 8C", {"1 0 128 0 0", "1 0 144 60 127", "9 90 end finished"}},
        // Characters that are no command are skipped without waiting.
        BodyCase{
            "no_command", "N S1#P V9C", {"1 0 128 0 0", "1 0 144 60 127", "13 130 end finished"}},
        // Voice 16 starts with bend 0: its first note centres the bend first.
        BodyCase{"voice_16_bend",
                 "||||||||||||||||C",
                 {"1 0 224 127 63", "1 0 128 0 0", "1 0 144 60 127", "13 130 end finished"}},
        // Tempo 191 gives exactly 3 ms; the new period applies to the tick that read "T".
        BodyCase{"tempo_191",
                 "TBFCD",
                 {"1 0 128 0 0", "1 0 144 60 127", "13 36 128 60 0", "13 36 144 62 127",
                  "25 75 end finished"}},
        BodyCase{"tempo_1", "T01L01C", {"1 0 128 0 0", "1 0 144 60 127", "1 573 end finished"}},
        // Tempo 0 ends play right after its tick, with no wait; the voice read on after it.
        BodyCase{"tempo_0",
                 "CT00D",
                 {"1 0 128 0 0", "1 0 144 60 127", "13 120 128 60 0", "13 120 144 62 127",
                  "13 120 end tempo"}},
        // A note outside 0..255 fails at its note-on; the note-off before it went out.
        BodyCase{"note_number_failure",
                 "O7IFFUFFC",
                 {"1 0 128 0 0",
                  "1 0 end failure section 0, voice 0, offset 8: note number 362 is outside "
                  "0..255"}},
        // Notes from 128 to 255 are sent as they are.
        BodyCase{"high_note_unmasked",
                 "O7IFFL01C",
                 {"1 0 128 0 0", "1 0 144 235 127", "1 10 end finished"}},
        // Channel 9 takes no transposition.
        BodyCase{"voices_side_by_side",
                 "L01C|L01D",
                 {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 0 0", "1 0 144 62 127",
                  "1 10 end finished"}}),
    [](const testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

TEST(PlayLoop, TickLimitEndsAsAStopAfterTheWait) {
  TraceOptions o;
  o.tickLimit = 3;
  EXPECT_EQ(CompareTraces({"1 0 128 0 0", "1 0 144 60 127", "3 30 end limit"}, Body("C", o)), "");
}

TEST(PlayLoop, SectionsFollowWithoutAnExtraWait) {
  const std::string p(1, kSectionSeparator);
  // The voice reads the end of its text in tick 13; the next section's first tick follows.
  EXPECT_EQ(CompareTraces({"1 0 128 0 0", "1 0 144 60 127", "14 130 128 60 0", "14 130 144 62 127",
                           "26 260 end finished"},
                          Body("C" + p + "D")),
            "");
}

TEST(PlayLoop, AllTwoHundredFiftySixSectionsPlayToTheEnd) {
  // Advancing past section 255 ends the song like advancing past the last section.
  std::string text;
  for (int s = 1; s < 256; ++s) text += kSectionSeparator;
  const Lines lines = Trace(SongBytes(text));
  EXPECT_EQ(lines.back(), "256 2560 end finished");
}

TEST(PlayLoop, LoadingFailureEndsBeforeTheDeviceOpens) {
  EXPECT_EQ(Trace("Title only\r\n"),
            (Lines{"0 0 end failure the file holds only a title line: the song text is missing"}));
}

TEST(PlayLoop, WholeTraceOfAnEmptySong) {
  Lines expected = StartUpLines();
  const Lines silence = SilenceLines(1, 10);
  expected.insert(expected.end(), silence.begin(), silence.end());
  expected.push_back("1 10 end finished");
  EXPECT_EQ(CompareTraces(expected, Trace(SongBytes(""))), "");
}

// A stop signal that answers a request at its n-th poll and counts its polls.
class CountingStop : public StopSignal {
 public:
  explicit CountingStop(int requestAt) : requestAt_(requestAt) {}
  bool Poll() override { return ++polls == requestAt_; }
  int polls = 0;

 private:
  int requestAt_;
};

class NoClock : public Clock {
 public:
  bool WaitUntil(std::int64_t ms) override {
    last = ms;
    return true;
  }
  std::int64_t last = 0;
};

class Recorder : public MessageOut, public MessageBox {
 public:
  void Send(const Stamp& at, std::int32_t packed) override {
    lines.push_back(TraceLine(at, packed));
  }
  void Show(const Stamp&, std::string_view) override {}
  Lines lines;
};

TEST(PlayLoop, StopSignalIsPolledOnEveryFiftiethTick) {
  const Song song = LoadSong(SongBytes("LFFC"));
  Recorder out;
  NoClock clock;
  CountingStop stop(2);
  PlayOptions o;
  o.stop = &stop;
  const PlayEnd end = Play(song, out, out, clock, o);
  EXPECT_EQ(stop.polls, 2);
  EXPECT_EQ(EndLine(end), "100 1000 end stopped");
  EXPECT_EQ(out.lines.back(), "100 1000 191 123 0");
  EXPECT_EQ(clock.last, 1000);
}

// A trace whose stream has failed (standard output on a pipe whose reader has gone) ends at
// the next poll instead of playing the song out into nowhere: this one plays for ten hours.
TEST(PlayLoop, TraceEndsAtThePollAfterItsStreamFails) {
  class FailingBuffer : public std::streambuf {
   protected:
    int overflow(int) override { return traits_type::eof(); }
  };
  FailingBuffer failing;
  std::ostream out(&failing);
  EXPECT_EQ(EndLine(TraceSong(SongBytes("T01 LFF ,FF"), out)), "50 28650 end stopped");
  EXPECT_TRUE(out.bad());
}

// A box answered by an interrupt (a signal while it waits) ends play in its pass: no command
// after it is read, not even by the voices after it, and every channel is silenced.
TEST(PlayLoop, AnInterruptedBoxEndsPlayAtOnce) {
  class InterruptingBox : public Recorder {
   public:
    void Show(const Stamp&, std::string_view) override { throw PlayInterrupted{}; }
  };
  const Song song = LoadSong(SongBytes("L04 C !MWAIT* D|@1 L04 E F"));
  InterruptingBox out;
  NoClock clock;
  const PlayEnd end = Play(song, out, out, clock, PlayOptions{});
  EXPECT_EQ(EndLine(end), "5 40 end interrupted");
  // The note-off before a voice's first note goes to its start note channel, 0.
  Lines expected = {"1 0 128 0 0", "1 0 144 60 127", "1 0 128 0 0", "1 0 145 64 127"};
  for (const std::string& line : SilenceLines(5, 40)) expected.push_back(line);
  const Lines played(out.lines.begin() + 64, out.lines.end());
  EXPECT_EQ(CompareTraces(expected, played), "");
}

TEST(PlayLoop, PeriodIsTheCeilingOf573OverTempo) {
  const std::pair<int, int> cases[] = {{60, 10}, {191, 3}, {1, 573}, {3, 191},
                                       {255, 3}, {190, 4}, {192, 3}, {120, 5}};
  for (auto [tempo, ms] : cases) EXPECT_EQ(TickPeriodMs(tempo), ms) << "tempo " << tempo;
}

TEST(Operands, DecodeFixedWidthHex) {
  struct {
    const char* text;  // the command character first
    int width;
    int value;
  } cases[] = {
      {"L8C", 2, 0x8C},     {"_FFFF", 4, -1},    {"_8000", 4, -32768}, {"_7FFF", 4, 32767},
      {"L 8", 2, 8},        {"_1 23", 4, 0x123}, {"L\t\n", 2, 0},      {"LZ1", 2, 0},
      {"L1Z", 2, 1},        {"L", 2, 0},         {"_FFF", 4, 0xFFF},   {"Oc", 1, 12},
      {"_1\n2F", 4, 0x12F},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHex(c.text, 0, c.width), c.value) << '"' << c.text << '"';
  }
}

// Each width read on its own, as the operands are defined: the width's characters, blanks
// skipped, hexadecimal digits up to the first other character.
int OneWidth(const std::string& text, std::size_t pos, std::size_t width) {
  int value = 0;
  bool digits = true;
  for (std::size_t i = pos + 1; i <= pos + width && i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') continue;
    const char* hex = "0123456789ABCDEFabcdef";
    const char* at = std::strchr(hex, c);
    if (!digits || c == '\0' || !at) {
      digits = false;
      continue;
    }
    const int d = static_cast<int>(at - hex);
    value = value * 16 + (d < 16 ? d : d - 6);
  }
  return width == 4 && value > 0x7FFF ? value - 0x10000 : value;
}

// All three widths come from one pass over the characters: the same values as each width
// read on its own, for every text of up to five characters of digits, blanks and others.
TEST(Operands, OnePassGivesEachWidthAsReadAlone) {
  const std::string alphabet = "0 9AfZ\t\n-";
  std::vector<std::string> texts = {"L"};
  std::size_t level = 0;  // where the texts of the longest length start
  for (int length = 2; length <= 6; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t t = level; t < end; ++t) {
      for (char c : alphabet) texts.push_back(texts[t] + c);
    }
    level = end;
  }
  ASSERT_GT(texts.size(), 60000u);
  for (const std::string& text : texts) {
    Read read;
    DecodeOperands(text, 0, read);
    EXPECT_EQ(read.hex1, OneWidth(text, 0, 1)) << '"' << text << '"';
    EXPECT_EQ(read.hex2, OneWidth(text, 0, 2)) << '"' << text << '"';
    EXPECT_EQ(read.hex4, OneWidth(text, 0, 4)) << '"' << text << '"';
  }
}

// The rows of the command set say how each command is read: a command that neither jumps nor
// ends the voice moves pos on by 1 + its operand's width, and a "!" form other than "!M" and
// "!S" by 2, as the checker reads the text. Each row is read once at the start of a voice.
TEST(Commands, EachRowMovesTheReadAsItsOperandSays) {
  int rows = 0;
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& row : group) {
      if (row.ch == 'W') continue;  // a call always jumps
      // Operands that make no command fail or end the voice ("Y" above 5 ends it).
      const std::string text = std::string(1, row.ch) + (row.ch == 'Y' ? "05" : "8080") + "C";
      const Song song = LoadSong(SongBytes(text));
      PlayState st = InitialPlayState(song);
      std::ostringstream sink;
      TraceWriter out(sink);
      MidiDevice midi(out);
      Sequencer seq{song, st, midi, out};
      Read read;
      CommandContext ctx{seq, 0, st.voices[0], song.voiceText[0][0], read};
      bool done = false;
      ReadCommand(ctx, done);
      const int width = row.operand == Operand::kBang ? 1 : OperandWidth(row.operand);
      EXPECT_EQ(st.voices[0].pos, 1 + width) << row.meaning;
      EXPECT_FALSE(ctx.jumped || done) << row.meaning;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 41);
}

TEST(Notes, NumberIsSemitonePlusTwelveTimesOctavePlusTwo) {
  EXPECT_EQ(NoteNumber("C", 3), 60);
  EXPECT_EQ(NoteNumber("A", 3), 69);
  EXPECT_EQ(NoteNumber("b#", 3), 60);
  EXPECT_EQ(NoteNumber("C-", 3), 71);
  EXPECT_EQ(NoteNumber("C", 0), 24);
  EXPECT_EQ(NoteNumber("H", 7), 119);
  EXPECT_EQ(NoteNumber("E+", 4), 77);
}

// The letter table gives every spelling the semitone of the names' list, in either case.
TEST(Notes, EverySpellingAsTheNamesList) {
  for (const char* letters : {"ABCDEFGH", "abcdefgh"}) {
    for (const char* p = letters; *p != '\0'; ++p) {
      for (const std::string accidental : {"", "#", "+", "-"}) {
        const std::string name = std::string(1, *p) + accidental;
        std::string lower = name;
        lower[0] = static_cast<char>(lower[0] | 0x20);
        EXPECT_EQ(NoteNumber(name, 5), NoteIndex(lower) + 84) << name;
      }
    }
  }
  EXPECT_THROW(NoteNumber("i", 3), SongError);
}

}  // namespace
}  // namespace quavlo::test
