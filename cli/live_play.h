// SPDX-License-Identifier: MIT
// Live play from the command line.
#pragma once

#include "cli/cli.h"

namespace quavlo {

// Live play of o.song on the built-in synth or a MIDI port. Returns the exit status.
int PlayLive(const Options& o);

}  // namespace quavlo
