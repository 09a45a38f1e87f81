// SPDX-License-Identifier: MIT
// MIDI ports in a program built with plugins: each use loads quavlo-ports.so, so that the
// modes without ports start without RtMidi.
#include <iostream>

#include "outputs/port_plugin.h"
#include "platform/exit_status.h"
#include "platform/plugin.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& port, std::string& error) {
  std::string why;
  const PortPlugin* plugin = LoadPluginTable<PortPlugin>(why);
  if (plugin == nullptr) {
    error = "the MIDI ports cannot be used: " + why;
    return nullptr;
  }
  return plugin->openPortOutput(port, error);
}

int ListPorts() {
  std::string error;
  const PortPlugin* plugin = LoadPluginTable<PortPlugin>(error);
  if (plugin == nullptr) {
    std::cerr << "quavlo: the MIDI ports cannot be used: " << error << '\n';
    return kExitFailure;
  }
  return plugin->listPorts();
}

}  // namespace quavlo
