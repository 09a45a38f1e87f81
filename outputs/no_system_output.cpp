// SPDX-License-Identifier: MIT
// Systems without a MIDI output of their own: live play goes to the built-in synth or a port.
#include "outputs/live_outputs.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenSystemOutput() {
  return nullptr;
}

}  // namespace quavlo
