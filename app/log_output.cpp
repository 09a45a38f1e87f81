#include "app/live_outputs.h"
#include "app/trace.h"

namespace quavlo {

std::optional<WireMessage> ToWire(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  WireMessage m;
  m.bytes[0] = static_cast<std::uint8_t>(u & 0xFF);
  m.bytes[1] = static_cast<std::uint8_t>((u >> 8) & 0xFF);
  m.bytes[2] = static_cast<std::uint8_t>((u >> 16) & 0xFF);
  const std::uint8_t kind = m.status() & 0xF0;
  if (m.status() < 0x80 || kind == 0xF0) return std::nullopt;
  m.size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  for (std::size_t i = 1; i < m.size; ++i) {
    if (m.bytes[i] > 127) return std::nullopt;
  }
  return m;
}

bool MidiCanCarry(std::int32_t packed) {
  return ToWire(packed).has_value();
}

void LogOutput::Send(const Stamp& at, std::int32_t packed) {
  next_.Send(at, packed);
  log_ << TraceLine(at, packed) << ' ' << now_(clock_) << '\n';
}

void LogOutput::Message(const Stamp& at, std::string_view text) {
  log_ << MessageLine(at, text) << ' ' << now_(clock_) << '\n';
}

void LogOutput::End(const PlayEnd& end) {
  log_ << EndLine(end) << '\n' << std::flush;
}

}  // namespace quavlo
