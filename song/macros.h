// SPDX-License-Identifier: MIT
// Macros: definitions and their expansion, with caps on size and cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "song/song_file.h"

namespace quavlo {

// References inside pasted text expand again, so a file of a few hundred bytes can ask for
// 2^256 bytes. Expansion is therefore charged as it goes: every replaced reference costs
// kMacroReferenceCost plus the bytes it inserts (" ", the referenced text and "    "), counted
// over the three passes of one load. Past the cap loading fails, before the text is built.
inline constexpr std::uint64_t kMacroExpansionCap = std::uint64_t{16} << 20;  // 16 MiB
inline constexpr std::uint64_t kMacroReferenceCost = 16;

// The expansion charged so far in one load.
struct MacroBudget {
  std::uint64_t cap = kMacroExpansionCap;
  std::uint64_t used = 0;
};

// Where an expansion is written: Grow gives n bytes more at its end, for the caller to fill.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual char* Grow(std::size_t n) = 0;
};

// The voice texts that the "!T" pass leaves for the "!X" pass, which replaces most of them:
// written one after the other, cell by cell in grid order, into blocks of 64 KiB rather than
// into a heap block each. The "!X" pass gives the blocks back as it goes, for the texts it
// writes.
class LoadedVoices final : public TextSink {
 public:
  char* Grow(std::size_t n) override;
  // The bytes grown since the last call are the text of (section, voice).
  void Close(int section, int voice);
  // The text of (section, voice); empty when it was not written.
  std::string_view At(int section, int voice) const;
  // Frees the blocks that hold only texts of cells up to (section, voice) in grid order: At
  // must not be asked for them again.
  void Release(int section, int voice);

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t lastCell = 0;  // of the texts in it
  };
  std::vector<Block> blocks_;
  std::size_t released_ = 0;             // blocks_ before it are freed
  char* text_ = nullptr;                 // the start of the text being written
  char* end_ = nullptr;                  // the end of what is written
  char* limit_ = nullptr;                // the end of the block
  std::vector<std::string_view> cells_;  // cell (section, voice) at section * 64 + voice
};

// Upper-case hexadecimal of value, left-padded with "0" to at least width characters.
std::string HexPad(std::int32_t value, int width);

// The "!P" pass over the section texts as written (before they are upper-cased).
void ExpandSectionMacros(std::vector<Text>& sections, MacroBudget& budget);

// The "!T" pass as loading runs it, section by section: one expander serves every section.
class VoiceMacroPass {
 public:
  VoiceMacroPass();
  ~VoiceMacroPass();
  // The pass over the loaded voices of one section, voice by voice, written into loaded.
  // upperPieces is the section's split at "|" in upper case (all pieces and the empty last
  // entry). Each voice's pass reads only these pieces, so running it once the section's voices
  // are stored gives what running it right after storing each voice would. Fails on a
  // reference to a voice beyond the pieces. noteOrigins: note in song.origins the replacements
  // made in each voice.
  void Run(Song& song, int section, const std::vector<std::string_view>& upperPieces,
           MacroBudget& budget, bool noteOrigins, LoadedVoices& loaded);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The "!X" pass over every cell of sections 0 to lastSection, once the grid is complete.
// loaded: where the "!T" pass wrote the voices; each cell of the grid is written from there.
// noteOrigins: add the replacements made in each cell to song.origins.
void ExpandCrossMacros(Song& song, MacroBudget& budget, bool noteOrigins, LoadedVoices& loaded);

}  // namespace quavlo
