// SPDX-License-Identifier: MIT
// The import of a Standard MIDI File as a song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/midi_file.h"

namespace quavlo {

// A choice that the file cannot take (a tick no tempo makes), or a file the song cannot hold.
class ImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImportChoice {
  std::optional<int> tickMs;  // the tick period, one that a tempo gives
  std::optional<int> tempo;   // the tempo value 1..255; with a tick, the one that gives it
};

// Where the tick came from.
enum class TickFrom {
  kTempo,   // the tempo asked for
  kTickMs,  // the tick asked for
  kFile,    // the file's times (why says how)
};

struct ImportResult {
  std::string song;  // the song file: Windows-1252, CR LF, the title line first
  int tickMs = 0;
  int tempo = 0;
  TickFrom tickFrom = TickFrom::kFile;
  std::string why;               // how the tick was chosen
  std::int64_t worstMicros = 0;  // the largest distance of a time of the file from its tick
  int sections = 0;
  int mostVoices = 0;  // voices of the fullest section, the control voice 0 included
  std::size_t notes = 0;
  std::size_t shifted = 0;   // notes or controls a tick later than the grid puts them
  std::size_t merged = 0;    // controller values replaced by a later one a tick after
  std::size_t bends = 0;     // pitch bends off the centre, left out
  std::size_t pressure = 0;  // aftertouch messages, left out
  std::size_t drumsOut = 0;  // drum notes that no letter on channel 9 reaches, left out
};

// The tick period of a tempo value: 573 / tempo ms, rounded up.
inline int TickOfTempo(int tempo) {
  return (573 + tempo - 1) / tempo;
}

// The song of a MIDI file. One tick for the whole song: every time of the file, in
// microseconds under its tempo map, goes to the nearest tick. Voice 0 of each section keeps
// the time and sends the program changes and controllers; the notes of each channel go to
// voices 1 to 63, a chord over several. The pitch-bend range, data entry and channel mode
// controllers (6, 38, 100, 101, 120 to 127) are left to the player, which sends its own. Throws
// ImportError for a choice it cannot take, or when more notes sound at once than 63 voices hold.
ImportResult ImportMidi(const MidiFile& file, const std::string& title, const ImportChoice& choice);

}  // namespace quavlo
