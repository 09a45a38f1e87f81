// SPDX-License-Identifier: MIT
// The trace: one line for each message of play.
#include "play/trace.h"

#include "play/text_escape.h"
#include "song/file_encoding.h"
#include "song/song_error.h"

namespace quavlo {

std::string TraceLine(const Stamp& at, std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  return std::to_string(at.pass) + ' ' + std::to_string(at.ms) + ' ' + std::to_string(u & 0xFF) +
         ' ' + std::to_string((u >> 8) & 0xFF) + ' ' + std::to_string((u >> 16) & 0xFF);
}

std::string MessageLine(const Stamp& at, std::string_view text) {
  return std::to_string(at.pass) + ' ' + std::to_string(at.ms) + " message " + EscapeSongText(text);
}

std::string EndLine(const PlayEnd& end) {
  std::string line = std::to_string(end.at.pass) + ' ' + std::to_string(end.at.ms) + " end " +
                     EndKindName(end.kind);
  if (!end.detail.empty()) line += ' ' + EscapeControls(end.detail);
  return line;
}

void TraceWriter::Send(const Stamp& at, std::int32_t packed) {
  out_ << TraceLine(at, packed) << '\n';
}

void TraceWriter::Show(const Stamp& at, std::string_view text) {
  out_ << MessageLine(at, text) << '\n';
}

void TraceWriter::End(const PlayEnd& end) {
  out_ << EndLine(end) << '\n';
}

namespace {
class VirtualClock : public Clock {
 public:
  bool WaitUntil(std::int64_t /*ms*/) override { return true; }
};

// Ends the trace, as a stop request, once its stream has failed (a pipe whose reader has
// gone): a song that plays for hours, or for ever, is not traced into nowhere.
class StreamFailed : public StopSignal {
 public:
  explicit StreamFailed(const std::ostream& out) : out_(out) {}
  bool Poll() override { return !out_; }

 private:
  const std::ostream& out_;
};
}  // namespace

PlayEnd TraceSong(std::string_view bytes, std::ostream& out, const TraceOptions& options) {
  TraceWriter trace(out);
  PlayEnd end;
  try {
    // The file as the program reads it: a file that starts with the UTF-8 mark is UTF-8.
    const DecodedFile file = DecodeSongFile(bytes, FileEncoding::kAuto);
    const Song song = LoadSong(file.Text(bytes));
    VirtualClock clock;
    StreamFailed failed(out);
    PlayOptions play;
    play.tickLimit = options.tickLimit;
    play.stop = &failed;
    end = Play(song, trace, trace, clock, play);
  } catch (const SongError& e) {
    end = PlayEnd{EndKind::kFailure, e.Describe(), {0, 0}};
  }
  trace.End(end);
  return end;
}

}  // namespace quavlo
