// SPDX-License-Identifier: MIT
// The trace: its lines, a writer of them, and a song traced on a virtual clock.
#include "play/trace.h"

#include <array>
#include <charconv>
#include <cstring>

#include "play/diagnostics.h"
#include "play/text_escape.h"
#include "song/file_encoding.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

// " D" for every byte value D, in four characters (the space, the digits, then what the next
// one writes over), and its length.
struct ByteText {
  char text[4];
  std::uint8_t size;
};
constexpr auto kByteTexts = [] {
  std::array<ByteText, 256> texts{};
  for (int b = 0; b < 256; ++b) {
    auto& t = texts[static_cast<std::size_t>(b)];
    const char hundreds = static_cast<char>('0' + b / 100);
    const char tens = static_cast<char>('0' + b / 10 % 10);
    const char ones = static_cast<char>('0' + b % 10);
    if (b >= 100) {
      t = {{' ', hundreds, tens, ones}, 4};
    } else if (b >= 10) {
      t = {{' ', tens, ones, 0}, 3};
    } else {
      t = {{' ', ones, 0, 0}, 2};
    }
  }
  return texts;
}();

// Writes " D" at at in one store of four characters; returns the end of " D".
inline char* PutByte(char* at, unsigned byte) {
  const ByteText& t = kByteTexts[byte];
  std::memcpy(at, t.text, 4);
  return at + t.size;
}

// "PASS MS" of the last line made on this thread: a pass's messages share it.
struct LinePrefix {
  std::int64_t pass = -1;
  std::int64_t ms = -1;
  std::size_t size = 0;
  char text[48];
};

}  // namespace

std::size_t WriteTraceLine(const Stamp& stamp, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2, char* buffer) {
  thread_local LinePrefix prefix;
  if (stamp.pass != prefix.pass || stamp.ms != prefix.ms) {
    // The pass and the time take at most 20 characters each: the room is never short.
    char* const end = prefix.text + sizeof prefix.text;
    const auto pass = std::to_chars(prefix.text, end - 1, stamp.pass);
    pass.ptr[0] = ' ';
    char* const at = std::to_chars(pass.ptr + 1, end, stamp.ms).ptr;
    prefix.pass = stamp.pass;
    prefix.ms = stamp.ms;
    prefix.size = static_cast<std::size_t>(at - prefix.text);
  }
  // A copy of fixed size is a few moves; the room of a short line holds it.
  static_assert(sizeof prefix.text <= kTraceLineRoom);
  std::memcpy(buffer, prefix.text, sizeof prefix.text);
  char* at = buffer + prefix.size;
  at = PutByte(at, status);
  at = PutByte(at, data1);
  at = PutByte(at, data2);
  *at = '\0';
  return static_cast<std::size_t>(at - buffer);
}

std::string TraceLine(const Stamp& at, std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  char line[kTraceLineRoom];
  const std::size_t n =
      WriteTraceLine(at, static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8),
                     static_cast<std::uint8_t>(u >> 16), line);
  return std::string(line, n);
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
  const auto u = static_cast<std::uint32_t>(packed);
  char line[kTraceLineRoom];
  const std::size_t n =
      WriteTraceLine(at, static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8),
                     static_cast<std::uint8_t>(u >> 16), line);
  line[n] = '\n';
  out_.write(line, static_cast<std::streamsize>(n + 1));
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
    LoadedFile file;
    DecodeAndLoad(std::string(bytes), FileEncoding::kAuto, file);
    VirtualClock clock;
    StreamFailed failed(out);
    PlayOptions play;
    play.tickLimit = options.tickLimit;
    play.stop = &failed;
    end = Play(file.song, trace, trace, clock, play);
  } catch (const SongError& e) {
    end = FailureEnd(e.Describe(), {0, 0});
  }
  trace.End(end);
  return end;
}

}  // namespace quavlo
