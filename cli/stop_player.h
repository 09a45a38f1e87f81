// SPDX-License-Identifier: MIT
// quavlo --stop: asks the running player to stop.
#pragma once

#include "cli/cli.h"

namespace quavlo {

// quavlo --stop [--wait [SECONDS]]: asks the running player to stop and, with --wait, waits
// until it has ended. Returns the exit status.
int StopPlayer(const Options& o);

}  // namespace quavlo
