// SPDX-License-Identifier: MIT
// Where a new version of a song file first differs from the old one.
#include "song/song_change.h"

#include <algorithm>
#include <cstddef>

#include "song/song_file.h"

namespace quavlo {

std::optional<int> SectionOfChange(std::string_view before, std::string_view after, int fallback) {
  const std::size_t common = std::min(before.size(), after.size());
  std::size_t first = 0;
  while (first < common && before[first] == after[first]) ++first;
  if (first == common && before.size() == after.size()) return std::nullopt;
  // The title line ends at the first CR, or in a file without one at the first LF.
  std::size_t titleEnd = after.find('\r');
  if (titleEnd == std::string_view::npos) titleEnd = after.find('\n');
  if (titleEnd == std::string_view::npos || first <= titleEnd) return fallback;
  const auto separators =
      std::count(after.begin() + static_cast<std::ptrdiff_t>(titleEnd),
                 after.begin() + static_cast<std::ptrdiff_t>(first), kSectionSeparator);
  return static_cast<int>(std::min<std::ptrdiff_t>(separators, kMaxSections - 1));
}

}  // namespace quavlo
