#include "app/live_outputs.h"
#include "app/trace.h"

namespace quavlo {

// The time is read as soon as the message is out, before its line is formatted and written.
void LogOutput::Send(const Stamp& at, std::int32_t packed) {
  next_.Send(at, packed);
  const std::int64_t sent = now_(clock_);
  log_ << TraceLine(at, packed) << ' ' << sent << '\n';
}

void LogOutput::Message(const Stamp& at, std::string_view text) {
  const std::int64_t shown = now_(clock_);
  log_ << MessageLine(at, text) << ' ' << shown << '\n';
}

void LogOutput::End(const PlayEnd& end) {
  log_ << EndLine(end) << '\n' << std::flush;
}

}  // namespace quavlo
