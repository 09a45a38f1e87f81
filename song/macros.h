#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

// Upper-case hexadecimal of value, left-padded with "0" to at least width characters.
std::string HexPad(std::int32_t value, int width);

// The "!P" pass over the section texts as written (before they are upper-cased).
void ExpandSectionMacros(std::vector<Text>& sections, MacroBudget& budget);

// The "!T" pass over the loaded voices of one section, voice by voice. upperPieces is the
// section's split at "|" in upper case (all pieces and the empty last entry). Each voice's pass
// reads only these pieces, so running it once the section's voices are stored gives what
// running it right after storing each voice would. Fails on a reference to a voice beyond the
// pieces.
void ExpandVoiceMacros(Song& song, int section, const std::vector<Text>& upperPieces,
                       MacroBudget& budget);

// The "!X" pass over every cell of sections 0 to lastSection, once the grid is complete.
void ExpandCrossMacros(Song& song, MacroBudget& budget);

}  // namespace quavlo
