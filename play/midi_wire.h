// SPDX-License-Identifier: MIT
// Channel messages as bytes on a MIDI wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quavlo {

// A channel message as it travels on a MIDI wire: the status byte and its one or two data
// bytes.
struct WireMessage {
  std::uint8_t bytes[3] = {0, 0, 0};
  std::size_t size = 0;
  std::uint8_t status() const { return bytes[0]; }
  int channel() const { return bytes[0] & 0x0F; }
};

// A packed message read as a MIDI output reads it: the low byte is the status, the next one
// or two bytes its data (program change and channel pressure take one). Nothing when MIDI
// cannot carry it: a data byte above 127 (on the wire that is a status byte), a low byte
// below 128 (not a status), or a system status 0xF0..0xFF (0xFF is a system reset; the
// sequencer's channel numbers above 15 can spill into these). Such a message is dropped,
// never masked into another one.
std::optional<WireMessage> ToWire(std::int32_t packed);

}  // namespace quavlo
