/*
 * Passes messages on to the next output and writes each one to a log with the clock's time. A
 * write failure sets failed_, after which messages still go out but the log is left alone.
 */
#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/live_outputs.h"
#include "app/trace.h"

namespace quavlo {

// The data bytes sit in bits 8 to 15 and 16 to 23, and MIDI allows them 7 bits: 0x00803C90 fails
// because its second data byte is 128. The low byte, the status, is not checked.
bool MidiCanCarry(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  return ((u >> 8) & 0xFF) <= 127 && ((u >> 16) & 0xFF) <= 127;
}

void LogOutput::Send(const Stamp& at, std::int32_t packed) {
  // Sent before it is logged, so the log adds no delay to this message and the time is taken after
  // the send.
  next_.Send(at, packed);
  if (failed_) return;
  log_ << TraceLine(at, packed) << ' ' << now_(clock_) << '\n';
  CheckWritten();
}

void LogOutput::Message(const Stamp& at, std::string_view text) {
  if (failed_) return;
  log_ << MessageLine(at, text) << ' ' << now_(clock_) << '\n';
  CheckWritten();
}

void LogOutput::End(const PlayEnd& end) {
  if (failed_) return;
  // Flushed so that a failure to write buffered lines shows up now, while it can still be
  // reported.
  log_ << EndLine(end) << '\n' << std::flush;
  CheckWritten();
}

void LogOutput::CheckWritten() {
  if (log_) return;
  // Read before anything goes to cerr, which could change errno.
  const int error = errno;  // the failed write's, when the stream's buffer went out just now
  failed_ = true;
  std::cerr << "quavlo: warning: cannot write the log file " << shownName_;
  if (error != 0) std::cerr << ": " << std::strerror(error);
  std::cerr << "; play goes on without it\n";
}

}  // namespace quavlo
