// SPDX-License-Identifier: MIT
// The three macro passes: "!P" (sections), "!T" (voices of one section), "!X" (any cell), and
// the cap on their expansion.
#include "song/macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "song/song_error.h"
#include "song/song_file.h"
#include "tests/test_support.h"

namespace quavlo {
namespace {

const std::string kSep(1, kSectionSeparator);

std::string Sp(std::size_t n) {
  return std::string(n, ' ');
}
std::size_t Z(int i) {
  return static_cast<std::size_t>(i);
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The song text of these sections.
std::string Sections(const std::vector<std::string>& sections) {
  std::string text;
  for (std::size_t i = 0; i < sections.size(); ++i) text += (i ? kSep : "") + sections[i];
  return text;
}

// Sections 0 to 10 where the listed ones are given and every other is "q".
std::vector<std::string> Eleven(std::vector<std::pair<int, std::string>> given) {
  std::vector<std::string> s(11, "q");
  for (auto& [i, text] : given) s[static_cast<std::size_t>(i)] = text;
  return s;
}

std::string Describe(const SongError& e) {
  return e.Describe();
}

// ---------------------------------------------------------------------------------------------
// The rules, one case each: sections as written in, voice texts out.

struct Cell {
  int section;
  int voice;
  std::string text;
};

struct MacroCase {
  const char* name;
  std::vector<std::string> sections;
  std::vector<Cell> cells;
};

void PrintTo(const MacroCase& c, std::ostream* os) {
  *os << c.name;
}

class Macros : public testing::TestWithParam<MacroCase> {};

TEST_P(Macros, ExpandInTheStatedOrder) {
  const MacroCase& c = GetParam();
  const Song song = LoadSong(test::SongBytes(Sections(c.sections)));
  for (const Cell& cell : c.cells) {
    SCOPED_TRACE("section " + std::to_string(cell.section) + ", voice " +
                 std::to_string(cell.voice));
    EXPECT_EQ(song.voiceText[static_cast<std::size_t>(cell.section)]
                            [static_cast<std::size_t>(cell.voice)],
              cell.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Section, Macros,
    testing::Values(
        // Before upper-casing only "!P" with upper-case digits is a reference.
        MacroCase{"case_of_p_reference",
                  Eleven({{0, "!P0a|!p0A|!P0A"}, {10, "y"}}),
                  {{0, 0, "!P0A    "}, {0, 1, "!P0A    "}, {0, 2, "Y    "}}},
        MacroCase{"two_digits_only", Eleven({{0, "!P0AB"}, {10, "y"}}), {{0, 0, " Y    B    "}}},
        // The target's own text is pasted once; the copied reference stays.
        MacroCase{"self_reference", {"a", "c!P01"}, {{1, 0, "C C!P01" + Sp(8)}}},
        MacroCase{"chain_runs_forwards",
                  {"!P01", "!P02", "x"},
                  {{0, 0, "  X" + Sp(12)}, {1, 0, " X" + Sp(8)}, {2, 0, "X    "}}},
        // Section 1 tried section 0 before section 2's text brought a reference to it.
        MacroCase{"earlier_number_stays",
                  {"x", "!P02", "!P00"},
                  {{1, 0, " !P00" + Sp(8)}, {2, 0, " X" + Sp(8)}}},
        // Pasted text is upper case, so a lower-case reference in it is found; the one written
        // in the target stays.
        MacroCase{"pasted_text_is_upper_case",
                  {"!P01", "!p02", "z"},
                  {{0, 0, "  Z" + Sp(12)}, {1, 0, "!P02    "}}},
        MacroCase{"self_copy_is_upper_case",
                  {"c!P00!p01", "d"},
                  {{0, 0, "C C!P00 D" + Sp(8) + "!P01    "}}},
        // Pasted "|" adds voices; the split trims them.
        MacroCase{"paste_adds_voices",
                  {"a!P01", "b|c"},
                  {{0, 0, "A B    "}, {0, 1, "C    "}, {0, 2, ""}}},
        MacroCase{"split_trims_pasted_spaces", {"!P01|x", "y"}, {{0, 0, "Y    "}, {0, 1, "X    "}}},
        MacroCase{
            "out_of_range_stays", {"!P02|!PFF", "a"}, {{0, 0, "!P02    "}, {0, 1, "!PFF    "}}},
        // A reference cut by pasted text is no reference.
        MacroCase{"split_reference_stays", {"!X00!P0100", "q"}, {{0, 0, "!X00 Q    00    "}}}),
    [](const testing::TestParamInfo<MacroCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Voice, Macros,
    testing::Values(MacroCase{"lower_case_works", {"a!t01|b"}, {{0, 0, "A B" + Sp(8)}}},
                    MacroCase{"voice_m_is_empty", {"a!T02|b"}, {{0, 0, "A" + Sp(9)}}},
                    MacroCase{"number_past_63_stays", {"a!T40|b"}, {{0, 0, "A!T40    "}}},
                    // The piece as written, never the voice's expanded text; a reference in
                    // it is replaced only when its number comes later.
                    MacroCase{"pieces_as_written",
                              {"a!T01|b!T00"},
                              {{0, 0, "A B!T00" + Sp(8)}, {0, 1, "B A B!T00" + Sp(12)}}},
                    MacroCase{"after_p_pass", {"!T01|b!P01", "c"}, {{0, 0, " B C" + Sp(8)}}}),
    [](const testing::TestParamInfo<MacroCase>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cross, Macros,
    testing::Values(
        MacroCase{"loaded_cell", {"c|!x0000"}, {{0, 1, " C" + Sp(12)}}},
        MacroCase{"cell_not_loaded", {"c|!X0005"}, {{0, 1, Sp(9)}}},
        MacroCase{"section_after_last_stays",
                  {"c|!X0100|!X0040"},
                  {{0, 1, "!X0100    "}, {0, 2, "!X0040    "}}},
        MacroCase{"chain_forwards", {"!X0001|!X0002|e"}, {{0, 0, "  E" + Sp(20)}}},
        // A source after the target is inserted as loaded ("!T" done, "!X" not); one before
        // it is inserted expanded, and the reference it holds is not searched again.
        MacroCase{"later_source_as_loaded", {"!X0001|g!T02|h"}, {{0, 0, " G H" + Sp(16)}}},
        MacroCase{"earlier_source_expanded",
                  {"!X0001|!X0000"},
                  {{0, 0, " !X0000" + Sp(12)}, {0, 1, "  !X0000" + Sp(20)}}},
        // Tries go voice by voice: voice 0 of section 1 comes before voice 1 of section 0.
        MacroCase{"voice_major_order",
                  {"!X0001|!X0100", "f"},
                  {{0, 0, " !X0100" + Sp(12)}, {0, 1, " F" + Sp(12)}}},
        MacroCase{"voice_major_order_later", {"!X0001|!X0101", "f|g"}, {{0, 0, "  G" + Sp(20)}}},
        MacroCase{"self_reference", {"c!X0000"}, {{0, 0, "C C!X0000" + Sp(12)}}},
        // The self copy holds what the earlier tries made of the target.
        MacroCase{"self_after_earlier_try",
                  {"c|!X0000!X0001"},
                  {{0, 1, " C" + Sp(8) + "  C" + Sp(8) + "!X0001" + Sp(12)}}}),
    [](const testing::TestParamInfo<MacroCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// "!T" past the pieces of its section.

TEST(VoiceMacros, ReferencePastThePiecesFails) {
  try {
    LoadSong(test::SongBytes("a|b" + kSep + "x|a!T04|b"));
    FAIL() << "loaded";
  } catch (const SongError& e) {
    EXPECT_EQ(Describe(e),
              "section 1, voice 1: \"!T04\" names voice 4, but the section has only 3 "
              "voices");
  }
  // Found in pasted text too, at the try of its number.
  EXPECT_THROW(LoadSong(test::SongBytes("a!T01|!T05")), SongError);
}

TEST(VoiceMacros, PiecesAfterTheSixtyFourthCount) {
  auto section = [](int pieces, const std::string& first) {
    std::string text = first;
    for (int v = 1; v < pieces; ++v) text += "|" + HexPad(v, 2);
    return test::SongBytes(text);
  };
  // 63 pieces: voice 63 is the empty entry; 62: it is past the end.
  EXPECT_EQ(LoadSong(section(63, "!T3F")).voiceText[0][0], Sp(9));
  EXPECT_THROW(LoadSong(section(62, "!T3F")), SongError);
  EXPECT_EQ(LoadSong(section(64, "!T3F")).voiceText[0][0], " 3F" + Sp(8));
  // Piece 64 exists but no number names it: "!T40" stays.
  EXPECT_EQ(LoadSong(section(66, "!T3F!T40")).voiceText[0][0], " 3F    !T40    ");
}

// ---------------------------------------------------------------------------------------------
// The passes in the order they are stated: every try searched in full, kept here as the
// reference the fast passes are compared with.

struct LiteralLoad {
  Song song;
  std::uint64_t used = 0;
  bool failed = false;
  std::string reason;
  Place place;
};

std::size_t ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  std::string out;
  std::size_t count = 0, from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
    ++count;
  }
  out.append(text, from);
  text = std::move(out);
  return count;
}

class Literal {
 public:
  explicit Literal(std::uint64_t cap) : cap_(cap) {}

  LiteralLoad Load(const std::string& bytes) {
    LiteralLoad out;
    try {
      Run(bytes, out.song);
    } catch (const SongError& e) {
      out.failed = true;
      out.reason = e.reason();
      out.place = e.place();
    }
    out.used = used_;
    return out;
  }

 private:
  // One try: every occurrence of ref replaced by " ", source and "    ", charged first.
  void Try(std::string& target, const std::string& ref, const std::string& source, Place at) {
    if (target.find(ref) == std::string::npos) return;
    const std::string with = " " + source + "    ";
    std::string probe = target;
    const std::uint64_t count = ReplaceAll(probe, ref, with);
    used_ += count * (kMacroReferenceCost + with.size());
    if (used_ > cap_) {
      throw SongError("macro expansion exceeds " + std::to_string(cap_) + " bytes", at);
    }
    target = std::move(probe);
  }

  void Run(const std::string& bytes, Song& song) {
    std::vector<Text> sections = SplitSections(ParseSongFile(bytes).songText);
    const int n = static_cast<int>(sections.size());
    song.lastSection = n - 1;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        Try(sections[Z(i)], "!P" + HexPad(j, 2), UpperAscii(sections[Z(j)]), {i, -1, -1});
      }
    }
    for (int k = 0; k < n; ++k) {
      const std::vector<Text> pieces = SplitTrimmed(sections[Z(k)], kVoiceSeparator);
      const int m = static_cast<int>(pieces.size()) - 1;
      song.voiceDone[Z(k)].fill(true);
      for (int v = 0; v < m && v < kVoices; ++v) {
        song.voiceDone[Z(k)][Z(v)] = false;
        song.voiceLoaded[Z(v)] = true;
        std::string& text = song.voiceText[Z(k)][Z(v)];
        text = UpperAscii(pieces[Z(v)]) + "    ";
        for (int j = 0; j < kVoices; ++j) {
          const std::string ref = "!T" + HexPad(j, 2);
          if (j > m && text.find(ref) != std::string::npos) {
            throw SongError("\"" + ref + "\"", {k, v, -1});
          }
          if (j <= m) Try(text, ref, UpperAscii(pieces[Z(j)]), {k, v, -1});
        }
      }
    }
    std::vector<std::string> refs;  // in the order of the tries
    for (int c = 0; c < kVoices; ++c) {
      for (int r = 0; r < n; ++r) refs.push_back("!X" + HexPad(r, 2) + HexPad(c, 2));
    }
    for (int s = 0; s < n; ++s) {
      for (int v = 0; v < kVoices; ++v) {
        std::string& target = song.voiceText[Z(s)][Z(v)];
        if (target.find("!X") == std::string::npos) continue;  // no try would find anything
        for (int c = 0; c < kVoices; ++c) {
          for (int r = 0; r < n; ++r) {
            Try(target, refs[Z(c * n + r)], song.voiceText[Z(r)][Z(c)], {s, v, -1});
          }
        }
      }
    }
  }

  std::uint64_t cap_;
  std::uint64_t used_ = 0;
};

// "" when the fast load with this cap agrees with the literal one, else what differs.
std::string CompareWithLiteral(const std::string& bytes, std::uint64_t cap) {
  const LiteralLoad want = Literal(cap).Load(bytes);
  try {
    const Song got = LoadSong(bytes, cap);
    if (want.failed) return "loaded; the literal passes fail with " + want.reason;
    if (got.lastSection != want.song.lastSection) return "lastSection differs";
    if (got.voiceLoaded != want.song.voiceLoaded) return "voiceLoaded differs";
    for (int s = 0; s <= got.lastSection; ++s) {
      for (int v = 0; v < kVoices; ++v) {
        const auto& a = got.voiceText[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)];
        const auto& b =
            want.song.voiceText[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)];
        if (a != b) {
          return "section " + std::to_string(s) + ", voice " + std::to_string(v) + ": got \"" + a +
                 "\", want \"" + b + "\"";
        }
      }
      if (got.voiceDone[static_cast<std::size_t>(s)] !=
          want.song.voiceDone[static_cast<std::size_t>(s)]) {
        return "voiceDone of section " + std::to_string(s) + " differs";
      }
    }
    return "";
  } catch (const SongError& e) {
    if (!want.failed) return "failed: " + e.Describe();
    const bool capGot = e.reason().starts_with("macro expansion exceeds");
    const bool capWant = want.reason.starts_with("macro expansion exceeds");
    if (capGot != capWant || (!capGot && !e.reason().starts_with(want.reason)) ||
        e.place().section != want.place.section || e.place().voice != want.place.voice) {
      return "failed with \"" + e.Describe() + "\"; the literal passes with \"" + want.reason +
             "\" at section " + std::to_string(want.place.section) + ", voice " +
             std::to_string(want.place.voice);
    }
    return "";
  }
}

// Small songs dense with references: chains, self-references, lower case, numbers out of
// range, references that pasted text cuts in two, sections of more than 64 voices.
std::string RandomSong(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Two hexadecimal digits, now and then in lower case.
  auto hex = [&](int v) { return pick(6) == 0 ? LowerAscii(HexPad(v, 2)) : HexPad(v, 2); };
  const std::vector<std::string> fragments{"!", "!X", "!X00", "!P", "!T", "0", "01", "a", " "};
  const int n = pick(8) == 0 ? 11 + pick(2) : 1 + pick(4);
  std::vector<std::string> sections;
  for (int s = 0; s < n; ++s) {
    const int voices = pick(20) == 0 ? 62 + pick(5) : 1 + pick(5);
    std::string section;
    for (int v = 0; v < voices; ++v) {
      if (v) section += pick(8) == 0 ? " | " : "|";
      const int tokens = voices > 8 ? pick(2) : pick(6);
      for (int t = 0; t < tokens; ++t) {
        const std::string bang = pick(6) == 0 ? "!" : "";
        switch (pick(8)) {
          case 0:
            section += fragments[Z(pick(static_cast<int>(fragments.size())))];
            break;
          case 1:
            section += "!P" + hex(pick(n + 2));
            break;
          case 2:
            section += "!p" + hex(pick(n));
            break;
          case 3:
            section += (pick(4) ? "!T" : "!t") + hex(pick(voices + 1));
            break;
          case 4:
            section += "!T" + hex(pick(3) == 0 ? 62 + pick(4) : pick(voices + 2));
            break;
          case 5:
            section += (pick(4) ? "!X" : "!x") + hex(pick(n + 1)) + hex(pick(6));
            break;
          case 6:
            section += "!X" + hex(pick(n)) + hex(pick(4) == 0 ? 62 + pick(4) : pick(voices));
            break;
          default:
            section += bang + "C";
            break;
        }
      }
    }
    sections.push_back(pick(10) == 0 ? " " + section + " " : section);
  }
  return test::SongBytes(Sections(sections));
}

TEST(MacroPasses, AgreeWithTheLiteralLoopOrder) {
  std::mt19937 rng(20240611);
  int loaded = 0, failedT = 0, failedCap = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string bytes = RandomSong(rng);
    SCOPED_TRACE("song " + std::to_string(i) + ": " + bytes);
    const std::uint64_t cap = 64 << 10;
    const LiteralLoad plain = Literal(cap).Load(bytes);
    ASSERT_EQ(CompareWithLiteral(bytes, cap), "");
    if (plain.failed) {
      ++(plain.reason.starts_with("macro") ? failedCap : failedT);
      continue;
    }
    ++loaded;
    // The charge is the same to the byte: a cap of exactly the cost loads, one less fails at
    // the same target as the literal passes.
    ASSERT_EQ(CompareWithLiteral(bytes, plain.used), "");
    if (plain.used > 0) {
      ASSERT_EQ(CompareWithLiteral(bytes, plain.used - 1), "");
      ASSERT_EQ(CompareWithLiteral(bytes, plain.used / 2), "");
    }
  }
  // The generator reaches every outcome.
  EXPECT_GT(loaded, 200);
  EXPECT_GT(failedT, 10);
  EXPECT_GT(failedCap, 0);
}

// The load for the song check notes where each character of a voice that "!T" and "!X"
// changed came from: every one that is no added space leads back to the same character in a
// piece as it stands after the "!P" pass, and every reference of its chain to its own text.
TEST(MacroPasses, NoteWhereEachInsertedCharacterIsWritten) {
  std::mt19937 rng(20240612);
  int noted = 0, chains = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string bytes = RandomSong(rng);
    SCOPED_TRACE("song " + std::to_string(i) + ": " + bytes);
    Song song;
    try {
      song = LoadSongForCheck(bytes);
    } catch (const SongError&) {
      continue;  // the same failure as every load: the differential test shows it
    }
    ASSERT_EQ(song.voiceText, LoadSong(bytes).voiceText);
    std::vector<Text> sections = SplitSections(ParseSongFile(bytes).songText);
    MacroBudget budget;
    ExpandSectionMacros(sections, budget);
    std::vector<std::vector<Text>> pieces;
    for (const Text& section : sections) {
      pieces.push_back(SplitTrimmed(UpperAscii(section), kVoiceSeparator));
    }
    auto piece = [&](TextOrigins::Source at) -> std::string_view {
      const std::vector<Text>& in = pieces[Z(at.section)];
      return Z(at.voice) + 1 < in.size() ? std::string_view(in[Z(at.voice)]) : "";
    };
    for (const auto& [cell, origins] : song.origins) {
      const auto [k, v] = cell;
      const Text& text = song.voiceText[Z(k)][Z(v)];
      ++noted;
      // Some 500 characters of each voice, spread over it: the texts run to tens of KiB.
      const std::size_t stride = std::max<std::size_t>(1, text.size() / 500);
      for (std::size_t o = 0; o < text.size(); o += stride) {
        const TextOrigins::Origin f = origins.Find(static_cast<std::int32_t>(o), {k, v});
        for (const TextOrigins::Step& step : f.chain) {
          ASSERT_EQ(piece(step.in).substr(Z(step.offset), step.reference.size()), step.reference)
              << k << ' ' << v << ' ' << o;
        }
        if (f.addedSpace || text[o] == ' ') continue;
        const std::string_view written = piece(f.written);
        ASSERT_LT(Z(f.offset), written.size()) << k << ' ' << v << ' ' << o;
        ASSERT_EQ(written[Z(f.offset)], text[o]) << k << ' ' << v << ' ' << o;
        chains += f.chain.size() > 1 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(noted, 1000);
  EXPECT_GT(chains, 5000);
}

// ---------------------------------------------------------------------------------------------
// The cap.

// Each of these doubles its text at every step of a chain, asking for far more than 2^64 bytes.
struct Bomb {
  const char* name;
  std::string songText;
  Place place;
};

std::vector<Bomb> Bombs() {
  std::string p, t, x;
  for (int j = 0; j < 100; ++j) p += "!P" + HexPad(j + 1, 2) + "!P" + HexPad(j + 1, 2) + kSep;
  p += "a";
  for (int j = 0; j < 63; ++j) t += "!T" + HexPad(j + 1, 2) + "!T" + HexPad(j + 1, 2) + "|";
  t += "a";
  for (int c = 0; c < 63; ++c) x += "!X00" + HexPad(c + 1, 2) + "!X00" + HexPad(c + 1, 2) + "|";
  x += "a";
  return {{"p_chain", p, {0, -1, -1}}, {"t_chain", t, {0, 0, -1}}, {"x_chain", x, {0, 0, -1}}};
}

TEST(MacroCap, BombsFailAtTheirFirstTarget) {
  for (const Bomb& b : Bombs()) {
    SCOPED_TRACE(b.name);
    ASSERT_LT(b.songText.size(), 1024u);
    try {
      LoadSong(test::SongBytes(b.songText));
      FAIL() << "loaded";
    } catch (const SongError& e) {
      EXPECT_EQ(e.reason(), "macro expansion exceeds 16 MiB (a reference bomb?)");
      EXPECT_EQ(e.place().section, b.place.section);
      EXPECT_EQ(e.place().voice, b.place.voice);
    }
  }
}

// Section j pastes section j - 1 twice: each target is small, but the song's total crosses
// the cap at a later section.
TEST(MacroCap, NamesTheTargetWhereTheTotalCrossesIt) {
  std::vector<std::string> sections{std::string(1000, 'a')};
  for (int j = 1; j < 40; ++j)
    sections.push_back("!P" + HexPad(j - 1, 2) + "!P" + HexPad(j - 1, 2));
  // Section j inserts section j - 1 (size f) twice: charge 2 * (16 + 5 + f), size 2 * (5 + f).
  std::uint64_t size = 1000, used = 0;
  int crossing = -1;
  for (int j = 1; j < 40 && crossing < 0; ++j) {
    used += 2 * (kMacroReferenceCost + 5 + size);
    size = 2 * (5 + size);
    if (used > kMacroExpansionCap) crossing = j;
  }
  ASSERT_GT(crossing, 1);
  try {
    LoadSong(test::SongBytes(Sections(sections)));
    FAIL() << "loaded";
  } catch (const SongError& e) {
    EXPECT_EQ(Describe(e), "section " + std::to_string(crossing) +
                               ": macro expansion exceeds 16 MiB (a reference bomb?)");
  }
}

// Voice 1 inserts voice 0 (L letters and four spaces) 4096 times: 4096 * (16 + 1 + L + 4 + 4)
// bytes of charge, exactly 16 MiB for L = 4071.
TEST(MacroCap, RealCapToTheByte) {
  auto song = [](std::size_t letters) {
    std::string refs;
    for (int k = 0; k < 4096; ++k) refs += "!X0000";
    return test::SongBytes(std::string(letters, 'c') + "|" + refs);
  };
  ASSERT_EQ(4096u * (kMacroReferenceCost + 1 + 4071 + 4 + 4), kMacroExpansionCap);
  for (std::size_t letters : {4070u, 4071u}) {
    const Song s = LoadSong(song(letters));
    const std::string once = " " + std::string(letters, 'C') + Sp(8);
    std::string want;
    for (int k = 0; k < 4096; ++k) want += once;
    EXPECT_EQ(s.voiceText[0][1], want + Sp(4)) << letters;
  }
  try {
    LoadSong(song(4072));
    FAIL() << "loaded";
  } catch (const SongError& e) {
    EXPECT_EQ(Describe(e),
              "section 0, voice 1: macro expansion exceeds 16 MiB (a reference bomb?)");
  }
}

// Small bombs whose charge the literal passes can work out: a cap just above, at and just
// below it.
TEST(MacroCap, SmallCapJustUnderAtAndOver) {
  const std::vector<std::string> songs{
      Sections({"!P01!P01", "!P02!P02", "!P03!P03", "!P04!P04", "ab"}),
      "!T01!T01|!T02!T02|!T03!T03|!T04!T04|ab",
      "!X0001!X0001|!X0002!X0002|!X0003!X0003|!X0103!X0103" + kSep + "x|y|z|ab",
      // Self-references: the target doubles itself at its own try, for each of them.
      Sections({"c!P00!P00", "!P01!P01!P00"}),
      "c!X0000!X0000|!X0001!X0000!X0001",
  };
  for (const std::string& text : songs) {
    SCOPED_TRACE(text);
    const std::string bytes = test::SongBytes(text);
    const LiteralLoad plain = Literal(kMacroExpansionCap).Load(bytes);
    ASSERT_FALSE(plain.failed);
    ASSERT_GT(plain.used, 100u);
    for (std::uint64_t cap : {plain.used + 1, plain.used, plain.used - 1}) {
      EXPECT_EQ(CompareWithLiteral(bytes, cap), "") << "cap " << cap;
    }
    EXPECT_THROW(LoadSong(bytes, plain.used - 1), SongError);
  }
}

}  // namespace
}  // namespace quavlo
