// SPDX-License-Identifier: MIT
// The MIDI ports as a plugin over RtMidi.
#pragma once

#include <memory>
#include <string>

#include "outputs/live_outputs.h"

namespace quavlo {

// The MIDI ports as a plugin (platform/plugin.h), over RtMidi. The program's OpenPortOutput
// and ListPorts load it and call these.
struct PortPlugin {
  static constexpr const char* kFile = "quavlo-ports.so";
  std::unique_ptr<LiveOutput> (*openPortOutput)(const std::string& port, std::string& error);
  int (*listPorts)();
};

}  // namespace quavlo
