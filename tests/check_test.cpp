// SPDX-License-Identifier: MIT
// The check's findings before play: one small song per finding and the lines it gives, and
// songs that look alike but are meant as written, which give none.
#include "tools/check.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/check_findings.h"

namespace quavlo {
namespace {

// The warning and note lines of the check's report (the failure and the summary left out).
std::vector<std::string> WarningLines(const std::string& song) {
  const CheckResult r = CheckSong("T\r\n" + song + "\r\n", "s.dat");
  std::vector<std::string> out;
  for (const Diagnostic& rec : r.records) {
    if (rec.severity != Diagnostic::Severity::kError) out.push_back(FormatDiagnostic("s.dat", rec));
  }
  for (std::string& line : out) line.pop_back();  // the line end
  return out;
}

struct FindingCase {
  const char* name;
  const char* song;  // line 2 on, after the title
  std::vector<std::string> lines;
};

void PrintTo(const FindingCase& c, std::ostream* os) {
  *os << c.name;
}

class Findings : public testing::TestWithParam<FindingCase> {};

TEST_P(Findings, GiveTheirLines) {
  EXPECT_EQ(WarningLines(GetParam().song), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Check, Findings,
    testing::Values(
        FindingCase{"operand_without_digits",
                    "LZZ C",
                    {"s.dat:2:2: warning: section 0, voice 0, offset 1: \"Z\" in \"LZZ\" is not a "
                     "hex digit: the operand of \"L\" reads as 00 and takes in \"ZZ\"; did you "
                     "mean 2 hex digits (0-9, A-F) after \"L\"?"}},
        FindingCase{"operand_takes_in_a_note",
                    "@G D",
                    {"s.dat:2:2: warning: section 0, voice 0, offset 1: \"G\" in \"@G\" is not a "
                     "hex digit: the operand of \"@\" reads as 0 and takes in \"G\", which is "
                     "not read as a note; did you mean \"@0 G\"?"}},
        FindingCase{"operand_takes_in_a_command",
                    "C L8/ D",
                    {"s.dat:2:5: warning: section 0, voice 0, offset 4: \"/\" in \"L8/\" is not a "
                     "hex digit: the operand of \"L\" reads as 08 and takes in \"/\", which is "
                     "not read as a command; did you mean \"L08 /\"?"}},
        FindingCase{"operand_reads_a_note_letter_as_a_digit",
                    "L8C D",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: \"L8C\" reads the operand "
                     "8C (140): \"C\" is its second digit, not a note; did you mean \"L08 C\"?"}},
        FindingCase{"loop_start_without_an_end",
                    "K J03 C D E",
                    {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"K\" starts loop A, but "
                     "no \"*\" after it in this voice ends a pass: the passage is read once; did "
                     "you mean \"*\" where it ends?"}},
        FindingCase{"loop_b_start_without_an_end",
                    "Z01 `C D",
                    {"s.dat:2:5: warning: section 0, voice 0, offset 4: \"`\" starts loop B, but "
                     "no \"~\" after it in this voice ends a pass: the passage is read once; did "
                     "you mean \"~\" where it ends?"}},
        FindingCase{"loop_end_without_a_start",
                    "C J02 D *",
                    {"s.dat:2:9: warning: section 0, voice 0, offset 8: \"*\" ends loop A, but no "
                     "\"K\" before it in this voice starts it: each pass goes back to the start "
                     "of the voice's text; did you mean \"K\" where the passage starts?"}},
        FindingCase{"loop_end_without_a_count",
                    "K C D *",
                    {"s.dat:2:7: warning: section 0, voice 0, offset 6: \"*\" ends a pass of loop "
                     "A, but no \"J\" in this voice gives the loop a count: it is passed and the "
                     "passage is read once; did you mean \"J01\" after the \"K\"?"}},
        FindingCase{"call_to_a_label_never_set",
                    "C W05 D",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: \"W05\" calls label 05, "
                     "but no \"Q05\" in voice 0 sets it: the call jumps to the start of the "
                     "voice's text; did you mean \"Q05\" where the passage starts?",
                     "s.dat: warning: the song does not end within an hour of play; the check "
                     "stopped at 1:00:00.010, in section 0"}},
        FindingCase{"voice_that_never_waits",
                    "C Q01 O4 W01",
                    {"s.dat:2:10: warning: section 0, voice 0, offset 9: \"W01\" jumps back to "
                     "label 01 and nothing between waits: the voice loops without waiting and "
                     "play fails there; did you mean a note or a rest (\"/\") between them?"}},
        FindingCase{"message_without_its_end",
                    "C !MHELLO",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: \"!M\" has no closing "
                     "\"*\" in the voice's text: the message runs to the end of the voice, and "
                     "play fails when it reads it; did you mean \"!MHELLO*\"?"}},
        FindingCase{"paste_of_a_section_the_song_lacks",
                    "C !P05",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference \"!P05\" "
                     "was not replaced (the song has 1 section, 00): it stays in the text and is "
                     "read as commands"}},
        FindingCase{"paste_of_a_section_past_the_last_of_three",
                    "C !P03\xfe"
                    "D\xfe"
                    "E",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference \"!P03\" "
                     "was not replaced (the song has 3 sections, 00 to 02): it stays in the text "
                     "and is read as commands"}},
        FindingCase{"voice_reference_past_the_last_voice_number",
                    "C !T40 | D",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference \"!T40\" "
                     "was not replaced (section 00 has 2 voices, and voice numbers end at 3F): "
                     "it stays in the text and is read as commands"}},
        FindingCase{"voice_reference_to_the_empty_last_piece",
                    "C !T02 | D",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference \"!T02\" "
                     "names voice 02 of section 00, which has 2 voices (00 to 01): it is "
                     "replaced by spaces only"}},
        FindingCase{"cross_reference_to_a_voice_not_loaded",
                    "C | D !X0005 E",
                    {"s.dat:2:7: warning: section 0, voice 1, offset 2: the reference \"!X0005\" "
                     "names voice 05 of section 00, which has 2 voices (00 to 01): it is "
                     "replaced by spaces only"}},
        FindingCase{"cross_reference_to_a_section_the_song_lacks",
                    "C !X0300",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference "
                     "\"!X0300\" was not replaced (the song has 1 section, 00): it stays in the "
                     "text and is read as commands"}},
        // A finding in text a macro inserted is placed where it is written, with the chain.
        FindingCase{"in_inserted_text",
                    "C !T01 | LZ0 D",
                    {"s.dat:2:11: warning: section 0, voice 0, offset 4: \"Z\" in \"LZ0\" is not a "
                     "hex digit: the operand of \"L\" reads as 00 and takes in \"Z0\"; did you "
                     "mean 2 hex digits (0-9, A-F) after \"L\"?",
                     "s.dat:2:3: note: in the text inserted by \"!T01\"",
                     "s.dat:2:11: warning: section 0, voice 1, offset 1: \"Z\" in \"LZ0\" is not a "
                     "hex digit: the operand of \"L\" reads as 00 and takes in \"Z0\"; did you "
                     "mean 2 hex digits (0-9, A-F) after \"L\"?"}},
        // Several findings: all of them, in the order of their places.
        FindingCase{"all_of_them_in_order",
                    "K C D | LZZ E\xfe"
                    "C W07",
                    {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"K\" starts loop A, but "
                     "no \"*\" after it in this voice ends a pass: the passage is read once; did "
                     "you mean \"*\" where it ends?",
                     "s.dat:2:10: warning: section 0, voice 1, offset 1: \"Z\" in \"LZZ\" is not a "
                     "hex digit: the operand of \"L\" reads as 00 and takes in \"ZZ\"; did you "
                     "mean 2 hex digits (0-9, A-F) after \"L\"?",
                     "s.dat:2:17: warning: section 1, voice 0, offset 2: \"W07\" calls label 07, "
                     "but no \"Q07\" in voice 0 sets it: the call jumps to the start of the "
                     "voice's text; did you mean \"Q07\" where the passage starts?",
                     "s.dat: warning: the song does not end within an hour of play; the check "
                     "stopped at 1:00:00.010, in section 1"}}),
    [](const testing::TestParamInfo<FindingCase>& p) { return p.param.name; });

// Meant as written: none of these gives a finding.
TEST(Check, FindsNothingInSongsThatLookAlikeButAreMeant) {
  for (const char* song : {
           "L2F D L5F E L0C F",              // lengths with a hex letter, at most 127
           "T8C C I8C D U74 E _0A0A -8C F",  // tempo, transpositions, a slide: not lengths
           "K J02 C D * `Z01 E ~",           // both loops, started, counted and ended
           "C !MHELLO WORLD*",               // the "*" of a message, not a loop end
           "!S K C D",                       // a silent voice reads nothing
           "C \"KW D",                       // the two characters after a double quote
           "C# D- E+ F",                     // note names, not a slide or a centre
           "C Q01 D E W01",                  // a call back with notes between
           "M02 | K C *",                    // "M" counts loop A of voices 0 to 15
           "C Q03 D\xfe"
           "E W03",       // labels live on into later sections
           "C !T01 | D",  // a reference to a voice that is there
       }) {
    SCOPED_TRACE(song);
    const CheckResult r = CheckSong(std::string("T\r\n") + song + "\r\n", "s.dat");
    for (const Diagnostic& rec : r.records) {
      // An endless song is fine here: only findings before play count.
      if (rec.message.find("does not end within an hour") == std::string::npos) {
        ADD_FAILURE() << FormatDiagnostic("s.dat", rec);
      }
    }
  }
}

TEST(Check, BoundsItsFindingsAndCountsTheRest) {
  std::string song;
  for (int i = 0; i < 300; ++i) song += "LZZ ";
  const CheckResult r = CheckSong("T\r\n" + song + "\r\n", "s.dat");
  ASSERT_EQ(r.records.size(), kMaxCheckFindings + 1);
  EXPECT_EQ(r.records.back().message, "100 more mistakes at other places");
  EXPECT_EQ(r.exitStatus, 0);
}

// At most 200 places of warnings, whether play finds them (a bank select MIDI cannot carry)
// or the loaded text holds them (a reference left as text); the rest are counted.
TEST(Check, BoundsItsWarningPlacesAndCountsTheRest) {
  for (const std::string piece : {"(C8 ", "!P05 "}) {
    SCOPED_TRACE(piece);
    std::string song = "T\r\n";
    for (int i = 0; i < 300; ++i) song += piece;
    song += "\r\n";
    const CheckResult r = CheckSong(song, "s.dat");
    ASSERT_EQ(r.records.size(), 201u);
    EXPECT_EQ(r.records[199].place.offset, 199 * static_cast<int>(piece.size()));
    EXPECT_EQ(r.records.back().message, "100 more at other places");
    EXPECT_EQ(r.exitStatus, 0);
    if (piece[0] != '!') continue;
    // The warnings of loading, which every tool prints, have the same bound.
    const std::vector<Diagnostic> load = LoadWarnings(song, LoadSongForPlaces(song));
    ASSERT_EQ(load.size(), 201u);
    EXPECT_EQ(load.back().message, "100 more at other places");
  }
}

TEST(Check, NamesGeneralMidiInstruments) {
  EXPECT_STREQ(GeneralMidiName(0), "Acoustic Grand Piano");
  EXPECT_STREQ(GeneralMidiName(56), "Trumpet");
  EXPECT_STREQ(GeneralMidiName(127), "Gunshot");
  const CheckResult r = CheckSong("T\r\n%00 C | @9 %7F D\r\n", "s.dat");
  EXPECT_NE(r.summary.find("programs: channel 0: 0 Acoustic Grand Piano; channel 9: 127 Gunshot"),
            std::string::npos)
      << r.summary;
}

}  // namespace
}  // namespace quavlo
