// SPDX-License-Identifier: MIT
// --roll: a song drawn as a piano roll in SVG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "play/offline.h"

namespace quavlo {

// One sounding note of a recording: from its note-on to the note-off (or the next note-on
// of the same key, an all-notes-off of its channel, the end of play).
struct RollNote {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  int note = 0;  // 0..127
  int channel = 0;
  int velocity = 0;
  int voice = -1;  // the voice that started it
};

// The notes in the order they start, the first limit of them; total, when given, counts
// them all. Messages MIDI cannot carry are left out.
std::vector<RollNote> CollectNotes(const Recording& recording,
                                   std::size_t limit = std::numeric_limits<std::size_t>::max(),
                                   std::size_t* total = nullptr);

// A piano roll as an SVG image: time to the right, pitch upwards with the note names (octaves
// as the song writes them: "O3 A" is A3, note 69), one colour per voice, the sections and
// tempo changes marked. The scale keeps a song of many minutes to a scrollable width.
// At most kMaxRollNotes notes are drawn, the first ones; leftOut tells how many were not.
inline constexpr std::size_t kMaxRollNotes = 200'000;
std::string RenderPianoRoll(const Recording& recording, std::size_t* leftOut = nullptr);

}  // namespace quavlo
