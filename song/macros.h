#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/song_file.h"

namespace quavlo {

// Counts what the macro passes produce, so that a reference bomb fails cleanly.
struct MacroBudget {
  std::size_t used = 0;
};

// Upper-case hexadecimal of value, left-padded with "0" to at least width characters.
std::string HexPad(std::int32_t value, int width);

// The "!P" pass over the section texts as written.
void ExpandSectionMacros(std::vector<Text>& sections);

// The "!T" pass over voice (section, voice), just stored; voicePieces is the section's split.
void ExpandVoiceMacros(Song& song, int section, int voice, const std::vector<Text>& voicePieces,
                       MacroBudget& budget);

// The "!X" pass over every cell of sections 0 to lastSection.
void ExpandCrossMacros(Song& song);

}  // namespace quavlo
