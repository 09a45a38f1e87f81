// SPDX-License-Identifier: MIT
// --log: a live output that writes each message with its time to a file.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "outputs/live_outputs.h"
#include "play/trace.h"

namespace quavlo {

// The time is read as soon as the message is out, before its line is formatted and written.
void LogOutput::Send(const Stamp& at, std::int32_t packed) {
  next_.Send(at, packed);
  // Tested after the forwarding, so a log that has failed never holds back a message.
  if (failed_) return;
  const std::int64_t sent = now_(clock_);
  log_ << TraceLine(at, packed) << ' ' << sent << '\n';
  CheckWritten();
}

void LogOutput::Message(const Stamp& at, std::string_view text) {
  if (failed_) return;
  const std::int64_t shown = now_(clock_);
  log_ << MessageLine(at, text) << ' ' << shown << '\n';
  CheckWritten();
}

void LogOutput::Reanchored(const Stamp& at, std::int64_t lostMicros) {
  if (failed_) return;
  const std::int64_t now = now_(clock_);
  log_ << at.pass << ' ' << at.ms << " reanchor " << lostMicros << ' ' << now << '\n';
  CheckWritten();
}

void LogOutput::Reloaded(const Stamp& at, int section) {
  if (failed_) return;
  log_ << at.pass << ' ' << at.ms << " reload " << section << ' ' << now_(clock_) << '\n'
       << std::flush;
  CheckWritten();
}

void LogOutput::ReloadRefused(const Stamp& at) {
  if (failed_) return;
  log_ << at.pass << ' ' << at.ms << " reload-refused " << now_(clock_) << '\n' << std::flush;
  CheckWritten();
}

void LogOutput::End(const PlayEnd& end) {
  if (failed_) return;
  // Send leaves its lines in the stream's buffer; the flush brings out a late write error while
  // CheckWritten can still warn and set failed_.
  log_ << EndLine(end) << '\n' << std::flush;
  CheckWritten();
}

void LogOutput::CheckWritten() {
  if (log_) return;
  const int error = errno;  // the failed write's, when the stream's buffer went out just now
  failed_ = true;
  std::cerr << "quavlo: warning: cannot write the log file " << shownName_;
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << "; play goes on without it\n";
}

}  // namespace quavlo
