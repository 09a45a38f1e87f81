#pragma once

#include "cli/cli.h"
#include "play/play_loop.h"

namespace quavlo {

// The playback controls of the command line as play options.
PlayOptions ControlsOf(const Options& o);

// The song tools; each returns the exit status.
int RunExport(const Options& o);
int RunRoll(const Options& o);
int RunCheck(const Options& o);
int RunRender(const Options& o);

}  // namespace quavlo
