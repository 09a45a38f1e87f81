/*
 * Gives a SilentOutput for the synth, whatever soundfont is named.
 */
#include "app/live_outputs.h"

namespace quavlo {

std::unique_ptr<LiveOutput> OpenSynthOutput(const std::string& /*soundfont*/) {
  return std::make_unique<SilentOutput>();
}

}  // namespace quavlo
