// SPDX-License-Identifier: MIT
// Loading a song file into the voice grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {
namespace {

// A string rather than a character, so that the cases can join it to literals with +.
const std::string kP(1, kSectionSeparator);

// One expected entry of the grid. The text includes the four spaces that loading puts after each
// voice; a voice with no piece in its section has empty text and is done.
struct Cell {
  std::size_t section;
  std::size_t voice;
  std::string text;
  bool done;
};

struct LoadCase {
  const char* name;
  std::string bytes;  // the whole file
  // An index from 0, so a song of one section has 0 here.
  int lastSection;
  // Only the cells listed are checked; the rest of the grid may hold anything.
  std::vector<Cell> cells;
};
// Cases show as their names in test listings.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class Loading : public testing::TestWithParam<LoadCase> {};

TEST_P(Loading, GivesTheGrid) {
  const LoadCase& c = GetParam();
  const Song song = LoadSong(c.bytes);
  EXPECT_EQ(song.lastSection, c.lastSection);
  for (const Cell& cell : c.cells) {
    SCOPED_TRACE("section " + std::to_string(cell.section) + ", voice " +
                 std::to_string(cell.voice));
    EXPECT_EQ(song.voiceText[cell.section][cell.voice], cell.text);
    EXPECT_EQ(song.voiceDone[cell.section][cell.voice], cell.done);
  }
}

// Expected texts are the pieces upper-cased with four spaces added. A split trims its pieces only
// if it met a delimiter: " a b " alone keeps its outer spaces, while " a " and " b " on either
// side of a section separator become "A" and "B". Separators at the ends or side by side make
// empty sections, so three of them around one "a" give a last section of 3. An empty piece is
// still a voice, with four spaces and not done. The line_ends strings pass their lengths, 10 and
// 11, because a NUL would otherwise end the literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, Loading,
    testing::Values(
        LoadCase{"demo",
                 "Demo\r\ncde|g\r\n" + kP + " ab",
                 1,
                 {{0, 0, "CDE    ", false},
                  {0, 1, "G    ", false},
                  {0, 2, "", true},
                  {0, 63, "", true},
                  {1, 0, "AB    ", false},
                  {1, 1, "", true},
                  {2, 0, "", false}}},  // after the last section: untouched
        LoadCase{"empty_song_line", "T\r\n\r\n", 0, {{0, 0, "    ", false}, {0, 1, "", true}}},
        LoadCase{"lines_join",
                 "T\r\na|b\r\nc\r\n",
                 0,
                 {{0, 0, "A    ", false}, {0, 1, "BC    ", false}}},
        LoadCase{"no_delimiter_no_trim", "T\r\n a b ", 0, {{0, 0, " A B     ", false}}},
        LoadCase{"sections_trimmed",
                 "T\r\n a " + kP + " b ",
                 1,
                 {{0, 0, "A    ", false}, {1, 0, "B    ", false}}},
        LoadCase{"separator_at_start_end_twice",
                 "T\r\n" + kP + "a" + kP + kP,
                 3,
                 {{0, 0, "    ", false},
                  {1, 0, "A    ", false},
                  {2, 0, "    ", false},
                  {3, 0, "    ", false}}},
        LoadCase{"voices_trimmed",
                 "T\r\na | b |c",
                 0,
                 {{0, 0, "A    ", false}, {0, 1, "B    ", false}, {0, 2, "C    ", false}}},
        LoadCase{"empty_voice",
                 "T\r\na||b",
                 0,
                 {{0, 0, "A    ", false}, {0, 1, "    ", false}, {0, 2, "B    ", false}}},
        // CR alone ends a line; a lone LF, NUL and Ctrl-Z are ordinary characters; only a to z
        // are upper-cased.
        LoadCase{"line_ends",
                 std::string("T\rc\nd\re\0\x1a\xe9", 10),
                 0,
                 {{0, 0, std::string("C\nDE\0\x1a\xe9    ", 11), false}}},
        LoadCase{"final_crlf_adds_no_line", "T\r\nab\r\n", 0, {{0, 0, "AB    ", false}}},
        LoadCase{"tabs_not_trimmed",
                 "T\r\n\ta\t|b",
                 0,
                 {{0, 0, "\tA\t    ", false}, {0, 1, "B    ", false}}}),
    [](const testing::TestParamInfo<LoadCase>& p) { return std::string(p.param.name); });

// The title is neither trimmed nor upper-cased, and may be empty as long as a song line follows.
TEST(Loading, TitleIsTheWholeFirstLine) {
  EXPECT_EQ(LoadSong("  My song \r\nc").title, "  My song ");
  EXPECT_EQ(LoadSong("\r\nc").title, "");
}

// The text has 65 pieces, "a" and 64 times "b". The last one is dropped without an error, and
// voice 63 is still an ordinary loaded voice.
TEST(Loading, SixtyFiveVoicesLoadSixtyFour) {
  std::string text = "a";
  for (int v = 1; v < 65; ++v) text += "|b";
  const Song song = LoadSong("T\r\n" + text);
  EXPECT_EQ(song.voiceText[0][63], "B    ");
  EXPECT_FALSE(song.voiceDone[0][63]);
}

// voiceDone is kept for each section, voiceLoaded for the whole song: voice 1 is done in section
// 1, yet counts as loaded because section 0 has it. Voice 2 is in neither section.
TEST(Loading, VoiceAbsentFromASectionIsDoneThere) {
  const Song song = LoadSong("T\r\na|b" + kP + "c");
  EXPECT_TRUE(song.voiceDone[1][1]);
  EXPECT_TRUE(song.voiceLoaded[1]);
  EXPECT_FALSE(song.voiceLoaded[2]);
}

TEST(Loading, SectionLimit) {
  std::string text;
  // 255 separators make 256 sections, the most allowed, with 255 as the last index. One more
  // separator makes 257.
  for (int s = 1; s < 256; ++s) text += kP;
  EXPECT_EQ(LoadSong("T\r\n" + text).lastSection, 255);
  try {
    LoadSong("T\r\n" + text + kP);
    FAIL() << "257 sections loaded";
  } catch (const SongError& e) {
    EXPECT_EQ(e.Describe(), "the song has 257 sections; at most 256 are allowed");
  }
}

// A line end after the title does not start a song line by itself. A second, empty line is enough
// to load, as the empty_song_line case shows.
TEST(Loading, FilesWithoutSongTextFail) {
  for (const char* bytes : {"", "Title", "Title\r\n", "Title\r"}) {
    EXPECT_THROW(LoadSong(bytes), SongError) << '"' << bytes << '"';
  }
}

// The result is one entry longer than the number of pieces. Without a delimiter the single piece
// keeps its spaces, and empty input still counts as one empty piece.
TEST(SplitTrimmed, EndsWithOneEmptyEntry) {
  using V = std::vector<Text>;
  EXPECT_EQ(SplitTrimmed(" a ", '|'), (V{" a ", ""}));
  EXPECT_EQ(SplitTrimmed(" a | b ", '|'), (V{"a", "b", ""}));
  EXPECT_EQ(SplitTrimmed("|", '|'), (V{"", "", ""}));
  EXPECT_EQ(SplitTrimmed("", '|'), (V{"", ""}));
  // Pieces past the kept ones are dropped, the last kept one trimmed as always.
  EXPECT_EQ(SplitTrimmed("a | b | c", '|', 2), (V{"a", "b", ""}));
}

// A file of nothing but separators is refused, or loads, in about its own bytes of memory:
// the pieces past the 64th voice of a section are never stored, and the sections are
// counted before they are split.
TEST(Loading, MillionsOfSeparators) {
  const Song song = LoadSong("T\r\n" + std::string(1 << 20, '|'));
  // Voice 63 is one of the empty pieces between separators, so it is loaded and not done, unlike a
  // voice that is absent.
  EXPECT_FALSE(song.voiceDone[0][63]);
  EXPECT_EQ(song.voiceText[0][63], "    ");
  try {
    // One separator fewer than 2^20 gives exactly 2^20 sections, the 1048576 in the message.
    LoadSong("T\r\n" + std::string((1 << 20) - 1, '\xFE'));
    FAIL() << "2^20 sections loaded";
  } catch (const SongError& e) {
    EXPECT_EQ(e.Describe(), "the song has 1048576 sections; at most 256 are allowed");
  }
}

}  // namespace
}  // namespace quavlo
