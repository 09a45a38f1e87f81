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
    // The filter tests for kError alone, so any other severity passes, notes included. A song
    // whose play fails, such as the one in voice_that_never_waits, can therefore be compared by
    // its warning and note lines without its error line.
    if (rec.severity != Diagnostic::Severity::kError) out.push_back(FormatDiagnostic("s.dat", rec));
  }
  // Takes exactly one character off, so the expected lines can be written without their line end.
  // It relies on FormatDiagnostic giving a non-empty string: pop_back on an empty one is
  // undefined.
  for (std::string& line : out) line.pop_back();  // the line end
  return out;
}

// One song with the lines it must give. It is a plain aggregate so the table below can fill it
// with braces, and its pointers refer to string literals, which outlive the copies gtest keeps of
// each parameter.
struct FindingCase {
  // Becomes the last part of the gtest test name, so it must be unique in the table and hold
  // nothing but ASCII letters, digits and underscores.
  const char* name;
  // "|" parts voices and the byte FE parts sections. Columns count along the whole line, but
  // offsets start again in each voice, after its leading space. In "K C D | LZZ E" the first "Z"
  // is at column 10, yet at offset 1 of voice 1, because the "L" at column 9 has offset 0.
  const char* song;  // line 2 on, after the title
  // Full text and order both count, and a note is an entry of its own after the warning it belongs
  // to. Since the whole vector is compared, one finding too many fails the test just as a missing
  // one does.
  std::vector<std::string> lines;
};

// gtest finds this overload through the namespace of FindingCase, so the two must stay in the same
// one. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const FindingCase& c, std::ostream* os) {
  *os << c.name;
}

// Has no state of its own; it ties the FindingCase parameter to the test body and to the table,
// both of which refer to the suite by this name.
class Findings : public testing::TestWithParam<FindingCase> {};

// Runs once for each entry of the table, so a new finding needs a new entry there and no new code
// here.
TEST_P(Findings, GiveTheirLines) {
  // A non-matching vector is reported by gtest with both sides printed, which shows the wording
  // the check gave next to the wording expected.
  EXPECT_EQ(WarningLines(GetParam().song), GetParam().lines);
}

// Numbers in the expected texts follow from the song. In "L18 C ,0F" the note has hex 18 = 24
// ticks and the hold 15 times 24 = 360, together 384; the note stops one tick into the hold, at
// 25. The suggested "LFF . L81 ." gives 255 + 129 = 384 again. A literal is split after "\xfe"
// when a hex digit such as "D" follows, because a C++ hex escape takes in as many hex digits as it
// finds.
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
                     "play fails there; did you mean a note or a rest (\"/\") between them?",
                     "s.dat:2:10: note: nothing between the place this command goes back to and "
                     "the command itself waits: a note, rest or hold waits only when it lasts 2 "
                     "ticks or more; put one there (a rest \"L02 /\", say), or leave the passage "
                     "by another way"}},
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
        // Traps that play without failing, each with what most likely was meant.
        FindingCase{"channel_in_decimal",
                    "@10 C",
                    {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"@10\" sets channel 1 and "
                     "skips the \"0\": \"@\" takes one hex digit, channels 0 to F; did you mean "
                     "\"@A\" (channel 10 counted from 0, as the song counts) or \"@9\" (channel 10 "
                     "counted from 1, the drums)?"}},
        FindingCase{"channel_ten_for_the_drums",
                    "@A C",
                    {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"@A\" is channel 10 "
                     "counted from 0, an instrument's channel: the drums are channel 9 counted "
                     "from 0 (the tenth), which no voice of the song uses; did you mean \"@9\"?"}},
        FindingCase{
            "octave_above_seven",
            "O8 C O9 D",
            {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"O8\" sets octave 7: octaves are "
             "0 to 7, and \"O\" gives 7 for 8 to F, so the notes sound 1 octave below octave 8; "
             "did you mean \"O7 I8C\" (octave 7, transposed 12 semitones up; \"I80\" ends it)?",
             "s.dat:2:6: warning: section 0, voice 0, offset 5: \"O9\" sets octave 7: octaves are "
             "0 to 7, and \"O\" gives 7 for 8 to F, so the notes sound 2 octaves below octave 9 "
             "(whose C would be note 132, beyond MIDI's 0 to 127); did you mean \"O7\"?"}},
        FindingCase{"tempo_in_decimal",
                    "T96 L18 C",
                    {"s.dat:2:1: warning: section 0, voice 0, offset 0: \"T96\" is the tempo 96 "
                     "hex = 150, a tick of 4 ms: its operand is hex, not beats per minute; for 96 "
                     "beats per minute, did you mean \"T60\" with a quarter note of \"L68\" (104 "
                     "ticks, 96.15 per minute)?"}},
        FindingCase{
            "flat_where_a_slide_was_meant",
            "G-7E",
            {"s.dat:2:2: warning: section 0, voice 0, offset 1: \"G-7E\" reads as G flat (\"G-\"), "
             "then \"7\", which is skipped, and a note E: a \"-\" right after a note letter is its "
             "flat; did you mean \"G -7E\" (a slide of -2 semitones for the next note)?"}},
        FindingCase{
            "hold_after_a_note_without_a_gate",
            "L19 C .",
            {"s.dat:2:7: warning: section 0, voice 0, offset 6: \"C .\": a hold does not lengthen "
             "the note before it: with the gate time 0 (\"X00\") the note is switched off one tick "
             "into the hold, so it sounds 26 of its 50 ticks; did you mean one note of 50 ticks "
             "(\"L32 C\"), or \"XFF\" before the note (it sounds up to 255 ticks)?"}},
        FindingCase{
            "long_hold_after_a_note_without_a_gate",
            "L18 C ,0F",
            {"s.dat:2:7: warning: section 0, voice 0, offset 6: \"C ,0F\": a hold does not "
             "lengthen the note before it: with the gate time 0 (\"X00\") the note is switched off "
             "one tick into the hold, so it sounds 25 of its 384 ticks; did you mean \"L00 C LFF . "
             "L81 .\" (a note of length 0 sounds until the voice's next note or rest), or \"XFF\" "
             "before the note (it sounds up to 255 ticks)?"}},
        FindingCase{
            "sharp_sign_outside_ascii",
            "F\xe2\x99\xaf G",
            {"s.dat:2:2: warning: section 0, voice 0, offset 1: the bytes E2 99 AF "
             "(\"\xe2\x99\xaf\" in UTF-8) are outside ASCII: no command, so the voice skips them, "
             "and the \"F\" before them plays F natural; did you mean \"F#\"?"}},
        FindingCase{"byte_outside_ascii",
                    "C \xe9 D",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the byte E9 is outside "
                     "ASCII: no command, so the voice skips it; did you mean the command in ASCII, "
                     "or to leave it out?"}},
        FindingCase{"paste_written_in_lower_case",
                    "C !p00",
                    {"s.dat:2:3: warning: section 0, voice 0, offset 2: the reference \"!P00\" was "
                     "not replaced: it stays in the text and is read as commands (it is written "
                     "\"!p00\": a section is pasted only by \"!P\" and two hex digits in capitals, "
                     "matched before the song is turned to capitals; \"!T\" and \"!X\" work in "
                     "either case); did you mean \"!P00\"?"}},
        FindingCase{
            "voice_whose_notes_are_too_short_to_wait",
            "L01 Q01 C W01",
            {"s.dat:2:11: warning: section 0, voice 0, offset 10: \"W01\" jumps back to label 01 "
             "and nothing between waits (a note, rest or hold waits only when it lasts 2 ticks or "
             "more, and the length there is 1): the voice loops without waiting and play fails "
             "there; did you mean a rest of 2 ticks or more (\"L02 /\") between them?",
             "s.dat:2:11: note: nothing between the place this command goes back to and the "
             "command itself waits: a note, rest or hold waits only when it lasts 2 ticks or more; "
             "put one there (a rest \"L02 /\", say), or leave the passage by another way"}},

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
  // Many of these are close twins of a song in the table above, so they mark where a finding must
  // stop. "@1 0 C" differs from "@10 C" by a space, and "L02 Q01 C W01" from the looping "L01 Q01
  // C W01" by one tick of length. When a finding is widened, its nearest harmless spelling belongs
  // in this list.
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
           "E W03",                            // labels live on into later sections
           "C !T01 | D",                       // a reference to a voice that is there
           "@1 0 C @9 D @A E",                 // a channel and a digit apart; "@A" beside drums
           "O7 C < D O0 E",                    // octaves 0 to 7
           "T3C T60 L68 C",                    // tempos that are not short ticks in decimal digits
           "G -7E C G-A",                      // a slide apart from the note; a flat before a note
           "XFF C . X00 L00 D LFF . L01 E .",  // a gate held over; notes too short to be cut
           "C\xfe!P00",                        // "!P" in capitals pastes section 0
           "L02 Q01 C W01 L01 Q02 D /",        // a call back over a note that waits
           "!M\xc9T\xc9* \"\xe9\xe9 C",        // bytes outside ASCII in a message or skipped by '"'
       }) {
    // Adds the song to the failure messages of this pass of the loop, since the records alone do
    // not say which song they came from.
    SCOPED_TRACE(song);
    // The explicit std::string is needed here: song is a plain pointer in this loop, and two
    // character pointers cannot be joined with "+".
    const CheckResult r = CheckSong(std::string("T\r\n") + song + "\r\n", "s.dat");
    // Goes through the records themselves and not through WarningLines, so an error counts against
    // the song too: these songs must also play without failing, apart from the endless ones let
    // through below.
    for (const Diagnostic& rec : r.records) {
      // An endless song is fine here: only findings before play count.
      if (rec.message.find("does not end within an hour") == std::string::npos) {
        // ADD_FAILURE does not leave the test, so one run shows the unwanted records of every song
        // in the list.
        ADD_FAILURE() << FormatDiagnostic("s.dat", rec);
      }
    }
  }
}

// The title line is never played: one that runs on into the music, or is music, is told.
TEST(Check, TellsOfMusicInTheTitleLine) {
  // Whole files are needed here, title line included, because the findings concern the title
  // itself; WarningLines would put its own title in front.
  const struct {
    // Line ends decide the result. "Title\nT1E L18 C D\r\nE\r\n" mixes a lone LF with CR LF, so
    // the title swallows the first line of music. The last case has the same text with LF
    // throughout, where LF does end the title, and gives nothing.
    const char* file;
    // Compared with all records, errors included, so an empty list means that the check has
    // nothing at all to tell about the file.
    std::vector<std::string> lines;
  } cases[] = {
      {"Title\nT1E L18 C D\r\nE\r\n",
       {"s.dat:2:1: warning: the title line ends in LF, but this file's lines end in CR LF: a "
        "lone LF is no line end here, so the title runs on to the next CR and takes in \"T1E L18 "
        "C D\", which is not played; did you mean CR LF after the title (sed -i 's/\\r*$/\\r/' "
        "FILE)?"}},
      {"t1e l18 c d e\r\nF G\r\n",
       {"s.dat:1:1: warning: the title line \"t1e l18 c d e\" reads as song text, but line 1 is "
        "the title and is not played; did you mean a title line before it?"}},
      // Titles whose letters are commands, and a file of LF line ends.
      {"Gate time\r\nC\r\n", {}},
      {"Twinkle, twinkle\r\nC\r\n", {}},
      {"Chords as voices\r\nC\r\n", {}},
      {"Title\nT1E L18 C D\nE\n", {}},
  };
  for (const auto& c : cases) {
    // Names the file under test in a failure, as the cases have no names of their own.
    SCOPED_TRACE(c.file);
    std::vector<std::string> got;
    // The loop takes the records member straight from the returned result, which keeps a temporary
    // result alive until the loop ends. Going through a function that returns a reference to the
    // records would not give that guarantee before C++23.
    for (const Diagnostic& rec : CheckSong(c.file, "s.dat").records) {
      got.push_back(FormatDiagnostic("s.dat", rec));
      // Drops the line end, as WarningLines does, so the expected texts can leave it out.
      got.back().pop_back();
    }
    // A mismatch is recorded and the loop goes on, so the remaining title cases are still tried.
    EXPECT_EQ(got, c.lines);
  }
}

// A song full of mistakes must give a report of limited length that still says how much was left
// out.
TEST(Check, BoundsItsFindingsAndCountsTheRest) {
  std::string song;
  // Every copy is a mistake at a place of its own, four characters after the one before, so none
  // can be merged with another as a repeat.
  for (int i = 0; i < 300; ++i) song += "LZZ ";
  const CheckResult r = CheckSong("T\r\n" + song + "\r\n", "s.dat");
  // The extra record is the closing line with the count. ASSERT stops the test here on a wrong
  // size, so back() below is not called on an empty list.
  ASSERT_EQ(r.records.size(), kMaxCheckFindings + 1);
  // The 100 is 300 mistakes less the limit, so this text holds for a kMaxCheckFindings of 200; a
  // change of the constant needs a change here or in the loop count.
  EXPECT_EQ(r.records.back().message, "100 more mistakes at other places");
  // Mistakes reported as findings, however many, leave the exit status at 0 as long as the song
  // plays.
  EXPECT_EQ(r.exitStatus, 0);
}

// At most 200 places of warnings, whether play finds them (a bank select MIDI cannot carry)
// or the loaded text holds them (a reference left as text); the rest are counted.
TEST(Check, BoundsItsWarningPlacesAndCountsTheRest) {
  // "(C8" asks for bank 200 (hex C8), above the 127 a MIDI data byte can hold. "!P05" names a
  // section that this song of one section lacks. The two pieces reach the limit by the two
  // different ways.
  for (const std::string piece : {"(C8 ", "!P05 "}) {
    SCOPED_TRACE(piece);
    // The title is part of the string here because the same text is handed to the loading
    // functions further down as well as to CheckSong.
    std::string song = "T\r\n";
    // 300 places against a limit of 200 leaves 100 to be counted in the closing record.
    for (int i = 0; i < 300; ++i) song += piece;
    song += "\r\n";
    const CheckResult r = CheckSong(song, "s.dat");
    // 200 warnings and the closing count. The accesses to index 199 and to back() depend on this
    // size, hence ASSERT.
    ASSERT_EQ(r.records.size(), 201u);
    // Index 199 is the 200th warning. Copies lie one piece length apart, so it must sit at 199 * 4
    // = 796 for "(C8 " and at 199 * 5 = 995 for "!P05 ". This shows that the first 200 places are
    // the ones kept, in order, with none skipped. The cast avoids comparing a signed with an
    // unsigned number.
    EXPECT_EQ(r.records[199].place.offset, 199 * static_cast<int>(piece.size()));
    // The wording differs from the "more mistakes" line of the test above, so the two counts can
    // be told apart in a report.
    EXPECT_EQ(r.records.back().message, "100 more at other places");
    EXPECT_EQ(r.exitStatus, 0);
    // The bank select comes to light in play, not in loading, so the rest applies to the reference
    // piece alone.
    if (piece[0] != '!') continue;
    // The warnings of loading, which every tool prints, have the same bound.
    const std::vector<Diagnostic> load = LoadWarnings(song, LoadSongForPlaces(song));
    // LoadWarnings is called without CheckSong here, so the limit has to be kept by the loading
    // side itself and not just by the check's report.
    ASSERT_EQ(load.size(), 201u);
    EXPECT_EQ(load.back().message, "100 more at other places");
  }
}

// Checks the table of names at both ends and once in between, then its use in the summary.
TEST(Check, NamesGeneralMidiInstruments) {
  // Program numbers count from 0, as in the MIDI message, so the last valid one is 127.
  // EXPECT_STREQ compares the characters; EXPECT_EQ would compare the two pointers.
  EXPECT_STREQ(GeneralMidiName(0), "Acoustic Grand Piano");
  EXPECT_STREQ(GeneralMidiName(56), "Trumpet");
  EXPECT_STREQ(GeneralMidiName(127), "Gunshot");
  // Two voices set one program each: "%00" on channel 0, where a voice starts, and "%7F" = 127 on
  // channel 9 after "@9".
  const CheckResult r = CheckSong("T\r\n%00 C | @9 %7F D\r\n", "s.dat");
  // Searches for a part of the summary, so other text around it may change freely. The order of
  // the channels and the separators between them are fixed by this string, and a failure prints
  // the whole summary.
  EXPECT_NE(r.summary.find("programs: channel 0: 0 Acoustic Grand Piano; channel 9: 127 Gunshot"),
            std::string::npos)
      << r.summary;
}

}  // namespace
}  // namespace quavlo
