// SPDX-License-Identifier: MIT
// Built without MIDI ports (QUAVLO_WITH_PORTS=OFF).
#include <iostream>

#include "outputs/live_outputs.h"
#include "platform/exit_status.h"

namespace quavlo {

// Fails for any port text: the caller gets null and the reason in error.
std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& /*port*/, std::string& error) {
  error = "this quavlo is built without MIDI ports";
  return nullptr;
}

int ListPorts() {
  std::cerr << "quavlo: this quavlo is built without MIDI ports\n";
  // Having no ports to list still counts as success.
  return kExitOk;
}

}  // namespace quavlo
