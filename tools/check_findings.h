// SPDX-License-Identifier: MIT
// The findings of --check: what is wrong and where.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

// A mistake that plays without failing (or fails only once play gets there), found in the
// loaded text before play: each at its place, with what happens and a short "did you mean".
struct Finding {
  Place place;
  std::string message;
};

// Reads every loaded voice as the sequencer reads it, command by command with the operand
// widths of the command table, and reports, in the order of section, voice and offset:
// operand characters that are not hex digits; a two-digit operand that takes in a note letter
// and so gives a value above 127 ("L8C"); a loop start with no end after it, an end with no
// start or no count; a call to a label that no "Q" of the voice sets; a call that jumps back
// with nothing between that waits (the voice would loop without waiting); a "!M" without its
// closing "*".
// How many findings the check reports; it counts the others.
inline constexpr std::size_t kMaxCheckFindings = 200;

// At most maxFindings are kept; more counts the others.
struct FindingList {
  std::vector<Finding> findings;
  std::size_t more = 0;
};
FindingList FindSilentMistakes(const Song& song, std::size_t maxFindings);

// The General MIDI name of a program number 0 to 127 ("Acoustic Grand Piano").
const char* GeneralMidiName(int program);

}  // namespace quavlo
