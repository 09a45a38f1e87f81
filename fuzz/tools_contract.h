// SPDX-License-Identifier: MIT
#pragma once

// What the offline tools must keep to, whatever the song: checked by the tools fuzz target
// and by the regression tests on the inputs it found.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "play/offline.h"
#include "play/play_loop.h"

namespace quavlo {

// How the song is recorded for the tools.
struct ToolsRunOptions {
  std::uint64_t macroCap = 0;  // 0: the program's own cap
  PlayOptions controls;        // the playback controls of export, render and the roll (the
                               // check, which has none, keeps to the tick limit)
  // Also render a recording of at most kMostRenderedMs into memory, where the built-in synth
  // is built and a soundfont is installed (the synth's work makes it the slowest tool).
  bool render = false;
};

inline constexpr std::int64_t kMostRenderedMs = 2000;

struct ToolsRun {
  std::string breach;   // empty: every tool kept the contract
  bool loaded = false;  // false: LoadSong refused the bytes (the check still ran on them)
  std::size_t messages = 0;
  std::size_t smfBytes = 0;
  std::size_t rollBytes = 0;
  bool rendered = false;  // the render ran (and kept the contract when breach is empty)
};

// Why the bytes are no well-formed MIDI file of the recording ("" when they are one): the
// header, one track of events that fill it exactly and end with the end of the track at the
// end of play, every message MIDI can carry, every section's marker and every box kept as
// its text event, and times that add up.
std::string CheckSmf(std::string_view smf, const Recording& rec);

// Loads the bytes, records them on the offline clock with the controls and runs every
// offline tool on the recording: the MIDI export, the piano roll, the check (which loads
// and plays the bytes itself) and, with options.render, the render into memory. No exception may
// escape a tool, and what each one makes stays within its bounds.
ToolsRun RunToolsContract(std::string_view bytes, const ToolsRunOptions& options = {});

}  // namespace quavlo
