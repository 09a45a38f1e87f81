// SPDX-License-Identifier: MIT
// The trace: one line for each message of play.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "play/play_loop.h"
#include "sequencer/midi_device.h"

namespace quavlo {

// The trace line of a message: "T MS S D1 D2", the three low bytes of the packed value.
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
