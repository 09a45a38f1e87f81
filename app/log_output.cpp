#include "app/live_outputs.h"
#include "app/trace.h"

namespace quavlo {

bool MidiCanCarry(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  return ((u >> 8) & 0xFF) <= 127 && ((u >> 16) & 0xFF) <= 127;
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
