#include "song/macros.h"

#include <cstdio>

namespace quavlo {

std::string HexPad(std::int32_t value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  std::string out(buf);
  while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
  return out;
}

// Macro references stay plain text for now; the passes below are where they expand.
void ExpandSectionMacros(std::vector<Text>& /*sections*/) {}

void ExpandVoiceMacros(Song& /*song*/, int /*section*/, int /*voice*/,
                       const std::vector<Text>& /*voicePieces*/, MacroBudget& /*budget*/) {}

void ExpandCrossMacros(Song& /*song*/) {}

}  // namespace quavlo
