// SPDX-License-Identifier: MIT
// The program's exit statuses.
#pragma once

namespace quavlo {

// Exit statuses of the program.
enum ExitStatus : int {
  kExitOk = 0,             // played to its end, stopped, or the song set tempo 0
  kExitFailure = 1,        // the song failed to load or play, or a file could not be used
  kExitUsage = 2,          // the command line is wrong
  kExitOtherInstance = 3,  // another live player is running
  kExitNewerVersion = 4,   // the song needs a newer player
};

}  // namespace quavlo
