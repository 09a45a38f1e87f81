// SPDX-License-Identifier: MIT
// What the synth and the port outputs put on the wire for a packed message: the message as
// the sequencer made it, or nothing when MIDI cannot carry it (never a masked stand-in).
#include "play/midi_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace quavlo {
namespace {

std::int32_t Pack(int status, int d1, int d2) {
  return status + d1 * 256 + d2 * 65536;
}

struct WireCase {
  const char* name;
  std::int32_t packed;
  std::vector<int> wire;  // empty: dropped
};

TEST(MidiWire, CarriesWhatMidiCanAndDropsTheRest) {
  const WireCase cases[] = {
      {"note on", Pack(144, 60, 100), {0x90, 60, 100}},
      {"bend centre 8191", Pack(224 + 15, 127, 63), {0xEF, 127, 63}},
      {"control change", Pack(176 + 3, 7, 127), {0xB3, 7, 127}},
      {"program change takes one data byte", Pack(192, 5, 0), {0xC0, 5}},
      {"channel pressure takes one data byte", Pack(208, 5, 0), {0xD0, 5}},
      // A one-data-byte message ignores the third byte, as a short-message call does.
      {"program change, third byte unused", Pack(192, 5, 200), {0xC0, 5}},
      // A note-off on channel 16 is a note-on of velocity 0 on channel 0: carried as made.
      {"note off of channel 16", Pack(128 + 16, 60, 0), {0x90, 60, 0}},
      {"note number 200", Pack(144, 200, 127), {}},
      {"velocity 128", Pack(144, 60, 128), {}},
      {"controller value 200", Pack(176, 7, 200), {}},
      {"bend data above 127", Pack(224, 128, 63), {}},
      {"no status byte", Pack(100, 1, 1), {}},
      {"system status of channel 100", Pack(144 + 100, 60, 100), {}},
      {"system reset 0xFF", Pack(128 + 127, 0, 0), {}},
      {"negative value", -1, {}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WireMessage> m = ToWire(c.packed);
    std::vector<int> got;
    if (m) got.assign(m->bytes, m->bytes + m->size);
    EXPECT_EQ(got, c.wire);
  }
}

}  // namespace
}  // namespace quavlo
