// SPDX-License-Identifier: MIT
// Channel messages as bytes on a MIDI wire.
#include "play/midi_wire.h"

namespace quavlo {

// Unpacks the low three bytes, ignoring the top eight bits, and then refuses what does not fit, so
// a caller gets a complete message or nothing.
std::optional<WireMessage> ToWire(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  WireMessage m;
  m.bytes[0] = static_cast<std::uint8_t>(u & 0xFF);
  m.bytes[1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
  m.bytes[2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
  const std::uint8_t kind = m.status() & 0xF0;
  if (m.status() < 0x80 || kind == 0xF0) return std::nullopt;
  m.size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  // Only bytes that travel are tested: 0xFF05C0 passes as C0 05.
  for (std::size_t i = 1; i < m.size; ++i) {
    if (m.bytes[i] > 127) return std::nullopt;
  }
  return m;
}

}  // namespace quavlo
