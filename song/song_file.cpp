// SPDX-License-Identifier: MIT
// Loading a song file: the title line, sections and voices.
#include "song/song_file.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "song/file_encoding.h"
#include "song/macros.h"
#include "song/song_error.h"

namespace quavlo {

SongFileText ParseSongFile(std::string_view bytes) {
  // Lines end at CR or CR LF, and a lone LF is an ordinary character; in a file that holds no
  // CR at all, lines end at LF. The song needs a line after the title, which may be empty.
  // The lines after the title are joined as they are found, so that a file of millions of
  // line ends costs no more than its bytes.
  if (bytes.empty()) throw SongError("the file is empty: a song needs a title line and song text");
  const char eol = LineEndOf(bytes);
  auto lineEnd = [&](std::size_t cr) {
    return eol == '\r' && cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? cr + 2 : cr + 1;
  };
  const std::size_t titleEnd = bytes.find(eol);
  if (titleEnd == std::string_view::npos || lineEnd(titleEnd) >= bytes.size()) {
    throw SongError("the file holds only a title line: the song text is missing");
  }
  SongFileText out;
  out.title = std::string(bytes.substr(0, titleEnd));
  std::size_t start = lineEnd(titleEnd);
  out.songText.reserve(bytes.size() - start);
  while (start < bytes.size()) {
    const std::size_t cr = bytes.find(eol, start);
    if (cr == std::string_view::npos) {
      out.songText += bytes.substr(start);
      break;
    }
    out.songText += bytes.substr(start, cr - start);
    start = lineEnd(cr);
  }
  return out;
}

namespace {
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

void SplitTrimmedViews(std::string_view text, char delim, std::vector<std::string_view>& out,
                       std::size_t maxPieces) {
  out.clear();
  std::string_view rest = text;
  while (out.size() < maxPieces) {
    std::size_t at = rest.find(delim);
    if (at == std::string_view::npos) {
      out.push_back(rest);
      break;
    }
    out.push_back(TrimSpaces(rest.substr(0, at)));
    rest = TrimSpaces(rest.substr(at + 1));
  }
  out.emplace_back();
}

std::vector<Text> SplitTrimmed(std::string_view text, char delim, std::size_t maxPieces) {
  std::vector<std::string_view> views;
  SplitTrimmedViews(text, delim, views, maxPieces);
  return {views.begin(), views.end()};
}

std::vector<Text> SplitSections(std::string_view songText) {
  // Counted before the split, so that millions of separators are refused in their bytes.
  std::size_t count = 1;
  for (std::size_t at = songText.find(kSectionSeparator); at != std::string_view::npos;
       at = songText.find(kSectionSeparator, at + 1)) {
    ++count;
  }
  if (count > kMaxSections) {
    throw SongError("the song has " + std::to_string(count) + " sections; at most 256 are allowed");
  }
  std::vector<Text> sections = SplitTrimmed(songText, kSectionSeparator);
  sections.pop_back();
  return sections;
}

namespace {
void ToUpperAscii(Text& text) {
  char* c = text.data();
  char* const end = c + text.size();
#if defined(__SSE2__)
  // 16 bytes at a time: a byte is a to z when c - 'a' + 128, read as signed, is below
  // -128 + 26.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - 'a'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i caseBit = _mm_set1_epi8('a' - 'A');
  for (; end - c >= 16; c += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i lower = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_sub_epi8(v, _mm_and_si128(lower, caseBit)));
  }
#endif
  for (; c != end; ++c) *c = static_cast<char>(*c - ((*c >= 'a' && *c <= 'z') ? 'a' - 'A' : 0));
}
}  // namespace

Text UpperAscii(std::string_view text) {
  Text out(text);
  ToUpperAscii(out);
  return out;
}

void BuildVoiceGrid(const std::vector<Text>& sections, Song& song, MacroBudget& budget,
                    bool noteOrigins, LoadedVoices& loaded) {
  VoiceMacroPass pass;
  Text upper;
  std::vector<std::string_view> voicePieces;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    // Split after upper-casing, which leaves "|" and spaces alone: the pieces are what "!T"
    // inserts, in upper case.
    upper = sections[k];  // the buffer of the section before is reused
    ToUpperAscii(upper);
    // Pieces after the 64th are dropped; "!T" names none of them, and with 64 pieces or more
    // no reference can lie past the pieces, so they need not even be counted.
    SplitTrimmedViews(upper, kVoiceSeparator, voicePieces, kVoices);
    const std::size_t m = voicePieces.size() - 1;
    song.voiceDone[k].fill(true);
    for (std::size_t v = 0; v < m && v < kVoices; ++v) {
      song.voiceDone[k][v] = false;
      song.voiceLoaded[v] = true;
    }
    // Stores each piece followed by four spaces, its "!T" references expanded.
    pass.Run(song, static_cast<int>(k), voicePieces, budget, noteOrigins, loaded);
  }
}

namespace {
Song Load(std::string_view bytes, std::uint64_t macroCap, bool noteOrigins) {
  if (bytes.size() > kMaxSongFileBytes) {
    throw SongError("the file is larger than " + std::to_string(kMaxSongFileBytes >> 20) +
                    " MiB, far beyond any song");
  }
  SongFileText file = ParseSongFile(bytes);
  std::vector<Text> sections = SplitSections(file.songText);
  Text().swap(file.songText);  // the sections hold it now
  Song song;
  song.title = std::move(file.title);
  song.lastSection = static_cast<int>(sections.size()) - 1;
  MacroBudget budget;
  budget.cap = macroCap;
  ExpandSectionMacros(sections, budget);
  LoadedVoices loaded;
  BuildVoiceGrid(sections, song, budget, noteOrigins, loaded);
  ExpandCrossMacros(song, budget, noteOrigins, loaded);
  return song;
}
}  // namespace

Song LoadSong(std::string_view bytes) {
  return Load(bytes, kMacroExpansionCap, false);
}

Song LoadSong(std::string_view bytes, std::uint64_t macroCap) {
  return Load(bytes, macroCap, false);
}

Song LoadSongForCheck(std::string_view bytes) {
  return Load(bytes, kMacroExpansionCap, true);
}

}  // namespace quavlo
