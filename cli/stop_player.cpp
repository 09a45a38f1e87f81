// SPDX-License-Identifier: MIT
// Stopping the running player from another process.
#include "cli/stop_player.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

// How often --wait looks whether the player has ended.
constexpr std::chrono::milliseconds kWaitStep{10};

std::string Seconds(double s) {
  std::ostringstream text;
  text << s << (s == 1 ? " second" : " seconds");
  return text.str();
}

}  // namespace

int StopPlayer(const Options& o) {
  std::string why;
  PlayerPresence presence = FindPlayer(why);
  // A request with no player to take it would stop the next one that starts.
  if (presence == PlayerPresence::kNone) {
    std::cerr << "quavlo: no player is running; nothing to stop\n";
    return kExitFailure;
  }
  if (const int status = RequestStop(); status != kExitOk) return status;
  if (presence == PlayerPresence::kUnknown) {
    std::cerr << "quavlo: warning: cannot tell whether a player is running (" << EscapeUtf8(why)
              << "); the stop request is written\n";
  }
  if (!o.stopWait) return kExitOk;
  if (presence == PlayerPresence::kUnknown) {
    std::cerr << "quavlo: cannot wait for the player to end\n";
    return kExitFailure;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(*o.stopWait));
  for (;;) {
    presence = FindPlayer(why);
    if (presence == PlayerPresence::kNone) {
      // A player that ended by itself before its next poll left the request behind.
      WithdrawStopRequest();
      return kExitOk;
    }
    if (presence == PlayerPresence::kUnknown) {
      std::cerr << "quavlo: cannot wait for the player to end: " << EscapeUtf8(why) << "\n";
      return kExitFailure;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "quavlo: the player is still running after " << Seconds(*o.stopWait)
                << "; the stop request stays for it\n";
      return kExitFailure;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

}  // namespace quavlo
