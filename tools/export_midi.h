#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "play/offline.h"

namespace quavlo {

// The MIDI-file clock: 500 ticks per quarter note at 500,000 microseconds per quarter note,
// so one tick of the file is one millisecond of play and every time is exact.
inline constexpr std::uint16_t kSmfDivision = 500;
inline constexpr std::uint32_t kSmfTempo = 500'000;

struct SmfFile {
  std::string bytes;
  std::size_t dropped = 0;  // messages MIDI cannot carry (a data byte above 127), left out
};

// A Standard MIDI File of format 0: one track named after the title (converted to UTF-8),
// the tempo, then every message at its time in milliseconds, a marker "section N" where a
// section starts and a text event for each "!M" box; the end of the track at the end of
// play. Program changes take two bytes; no running status.
SmfFile EncodeSmf(const Recording& recording);

// The most bytes EncodeSmf makes of the recording.
std::size_t MostSmfBytes(const Recording& recording);

}  // namespace quavlo
