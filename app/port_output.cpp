/*
 * Gives a SilentOutput whatever port is named, and lists no ports.
 */
#include <iostream>

#include "app/live_outputs.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& /*port*/) {
  return std::make_unique<SilentOutput>();
}

int ListPorts() {
  return 0;
}

}  // namespace quavlo
