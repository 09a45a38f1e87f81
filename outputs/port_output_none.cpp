// Built without MIDI ports (QUAVLO_WITH_PORTS=OFF).
#include <iostream>

#include "outputs/live_outputs.h"
#include "platform/exit_status.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& /*port*/) {
  std::cerr << "quavlo: warning: this quavlo is built without MIDI ports; playing in silence\n";
  return std::make_unique<SilentOutput>();
}

int ListPorts() {
  std::cerr << "quavlo: this quavlo is built without MIDI ports\n";
  return kExitOk;
}

}  // namespace quavlo
