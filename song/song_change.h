// SPDX-License-Identifier: MIT
// Where a new version of a song file first differs from the old one.
#pragma once

#include <optional>
#include <string_view>

namespace quavlo {

// Where a new version of a song file first differs from the old one, as a section: the
// section of the new version that holds the first byte that differs (or, when the new one
// ends there, the section that its end is in); fallback when that byte is in the title line.
// Nullopt when the two are the same.
std::optional<int> SectionOfChange(std::string_view before, std::string_view after, int fallback);

}  // namespace quavlo
