// SPDX-License-Identifier: MIT
// The trace: its lines, a writer of them, and a song traced on a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "play/play_loop.h"
#include "sequencer/midi_device.h"

namespace quavlo {

// The room a message's trace line takes in WriteTraceLine's buffer: the longest line is
// 20 + 1 + 20 + 3 * 4 characters and its NUL, and "T MS" is copied in a block of fixed size.
inline constexpr std::size_t kTraceLineRoom = 64;

// The trace line of a message, "T MS S D1 D2", into buffer (kTraceLineRoom characters at
// least) with a NUL after it; returns its length. The trace's hot path: a pass's messages
// share "T MS", which is made once for the messages in a row of the same stamp on a thread.
std::size_t WriteTraceLine(const Stamp& at, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2, char* buffer);
// The same of the three low bytes of the packed value, as a string.
std::string TraceLine(const Stamp& at, std::int32_t packed);
// "T MS message TEXT", the text escaped.
std::string MessageLine(const Stamp& at, std::string_view text);
// "T MS end KIND[ DETAIL]".
std::string EndLine(const PlayEnd& end);

// Prints every message and "!M" box as a trace line; play goes on at once.
class TraceWriter : public MessageOut, public MessageBox {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  void Send(const Stamp& at, std::int32_t packed) override;
  void Show(const Stamp& at, std::string_view text) override;
  void End(const PlayEnd& end);

 private:
  std::ostream& out_;
};

struct TraceOptions {
  std::optional<std::int32_t> tickLimit;
};

// Loads a song file's bytes (read as the program reads them: UTF-8 after the UTF-8 mark) and
// plays them on a virtual clock into a trace. Returns the end.
// Once the stream has failed, play ends at the next stop poll (every 50th tick).
PlayEnd TraceSong(std::string_view bytes, std::ostream& out, const TraceOptions& options = {});

}  // namespace quavlo
