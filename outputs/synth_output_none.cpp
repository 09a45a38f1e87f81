// SPDX-License-Identifier: MIT
// Built without the synth (QUAVLO_WITH_SYNTH=OFF): live play without --port is silent.
#include <iostream>

#include "outputs/live_outputs.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenSynthOutput(const std::string& /*soundfont*/) {
  std::cerr << "quavlo: warning: this quavlo is built without the built-in synth; playing in "
               "silence (play on a MIDI port with --port NAME|NUMBER)\n";
  return std::make_unique<SilentOutput>();
}

}  // namespace quavlo
