// SPDX-License-Identifier: MIT
// Reading Standard MIDI Files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quavlo {

// A Standard MIDI File that cannot be read: what is wrong and at which byte of the file.
class MidiFileError : public std::runtime_error {
 public:
  MidiFileError(std::size_t offset, const std::string& reason)
      : std::runtime_error("offset " + std::to_string(offset) + ": " + reason), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// One channel message of the file at its time in microseconds: status (kind and channel) and
// its data bytes (d2 0 for program change and channel pressure).
struct MidiEvent {
  std::int64_t micros = 0;
  std::uint8_t status = 0;
  std::uint8_t d1 = 0;
  std::uint8_t d2 = 0;
};

// A note of the file: note-on to its note-off (a note-on of velocity 0 is a note-off; a second
// note-on of a sounding key ends the first; a note still on at the end of the file ends there).
struct MidiNote {
  std::int64_t onMicros = 0;
  std::int64_t offMicros = 0;
  std::uint8_t channel = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
};

struct MidiFile {
  int format = 0;
  int tracks = 0;                 // track chunks read
  std::string division;           // as read: "480 ticks per quarter note" or "25 frames/s x 40"
  std::size_t tempoChanges = 0;   // tempo meta events after the first
  std::string name;               // the first track name (meta event 03), bytes as they are
  std::vector<MidiNote> notes;    // in the order of their onsets
  std::vector<MidiEvent> others;  // every other channel message, in time order
  std::int64_t endMicros = 0;     // the end of the longest track
};

// Reads a file of format 0 or 1 with any division (ticks per quarter note under the tempo map
// of its tempo meta events, which may stand in any track, or SMPTE frames). Format 2, a file
// cut short, a chunk longer than the file, a running status with nothing before it and any
// other damage throw MidiFileError. Memory stays within a small multiple of the file's size.
MidiFile ReadMidiFile(std::string_view bytes);

}  // namespace quavlo
