// SPDX-License-Identifier: MIT
// A loaded song: the title line, sections and voices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "song/text_origins.h"

namespace quavlo {

// Song text is held as bytes in the Windows-1252 code page, as the file stores it.
using Text = std::string;

inline constexpr int kMaxSections = 256;
inline constexpr int kVoices = 64;
inline constexpr char kSectionSeparator = '\xFE';  // "þ" in Windows-1252
inline constexpr char kVoiceSeparator = '|';
inline constexpr std::string_view kVoicePadding = "    ";
// Far above any real song; a larger file is refused before it is read.
inline constexpr std::size_t kMaxSongFileBytes = 16u << 20;

// One cell per voice of each of the 256 sections (held on the heap: the grid is large).
template <typename T>
using SectionTable = std::vector<std::array<T, kVoices>>;

// The song after loading: immutable from the first tick on.
struct Song {
  std::string title;  // line 1, untouched
  SectionTable<Text> voiceText = SectionTable<Text>(kMaxSections);
  SectionTable<bool> voiceDone = SectionTable<bool>(kMaxSections);  // start values; play copies
  int lastSection = 0;                                              // number of sections - 1
  std::array<bool, kVoices> voiceLoaded{};  // the voice number is loaded in some section
  // (section, voice): where the voice's text came from, for the voices that the macro passes
  // changed. Only the song check reads it.
  std::map<std::pair<int, int>, TextOrigins> origins;
};

// The title line and the joined song text of a song file's bytes.
struct SongFileText {
  std::string title;
  Text songText;
};

SongFileText ParseSongFile(std::string_view bytes);

// Pieces of text at delim, trimmed of spaces once the text holds a delimiter, followed by
// one empty entry: callers take size() - 1 as the number of pieces. Only the first maxPieces
// pieces are kept, so that a text of millions of delimiters costs no more than its bytes.
std::vector<Text> SplitTrimmed(std::string_view text, char delim,
                               std::size_t maxPieces = std::numeric_limits<std::size_t>::max());
// The same as views into text, in out.
void SplitTrimmedViews(std::string_view text, char delim, std::vector<std::string_view>& out,
                       std::size_t maxPieces = std::numeric_limits<std::size_t>::max());

// Splits songText at "þ"; fails beyond 256 sections.
std::vector<Text> SplitSections(std::string_view songText);

struct MacroBudget;
class LoadedVoices;

// Fills the grid from the (already "!P"-expanded) sections; runs the "!T" pass on each
// section's voices once they are stored, charging budget, and writes them into loaded for
// ExpandCrossMacros. noteOrigins: as VoiceMacroPass::Run.
void BuildVoiceGrid(const std::vector<Text>& sections, Song& song, MacroBudget& budget,
                    bool noteOrigins, LoadedVoices& loaded);

// Upper case of a to z only; every other byte stays as written.
Text UpperAscii(std::string_view text);

// The whole loading sequence on a file's bytes: parse, split, "!P", grid with "!T", "!X".
Song LoadSong(std::string_view bytes);
// The same with another cap on macro expansion (kMacroExpansionCap in song/macros.h).
Song LoadSong(std::string_view bytes, std::uint64_t macroCap);
// The same, noting in song.origins where the characters of each voice that the "!T" and "!X"
// passes changed came from. Only the song check asks for it: the other loads skip that work.
// "!P" pastes are not noted (the check places text in a pasted section at the section).
Song LoadSongForCheck(std::string_view bytes);

}  // namespace quavlo
