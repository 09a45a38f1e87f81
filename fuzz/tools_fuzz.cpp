// SPDX-License-Identifier: MIT
// Loads any bytes, records them on the offline clock and runs every offline tool on the
// recording (the MIDI export, the piano roll, the check, and for some the render into
// memory), checking the tools' contract
// (tools_contract.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/tools_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The size picks how the song is recorded, so that the bytes keep their meaning for the
  // other targets. One input in sixteen goes as the program runs the tools: the program's
  // cap on macro expansion and the offline bounds (an hour of play, the message and box
  // bounds). The others, so that more inputs are tried, load with a cap of 64 KiB (the cap's
  // code is the same) and end at a tick limit; among them, some start at section 1, end
  // after section 0 or mute voice 0.
  quavlo::ToolsRunOptions options;
  if (size % 16 != 0) {
    options.macroCap = std::uint64_t{64} << 10;
    options.controls.tickLimit = static_cast<std::int32_t>(1 + size % 3000);
    switch (size % 5) {
      case 1:
        options.controls.fromSection = 1;
        break;
      case 2:
        options.controls.toSection = 0;
        break;
      case 3:
        options.controls.muted.set(0);
        break;
      default:
        break;
    }
  }
  // One input in eight is rendered too, when its play is short.
  options.render = size % 8 == 3;
  const quavlo::ToolsRun run = quavlo::RunToolsContract(bytes, options);
  if (!run.breach.empty()) {
    std::fprintf(stderr, "tools contract broken: %s\n", run.breach.c_str());
    std::abort();
  }
  return 0;
}
