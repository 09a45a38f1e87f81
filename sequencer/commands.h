#pragma once

#include <span>

#include "sequencer/engine.h"

namespace quavlo {

using CommandFn = void (*)(CommandContext&);

// One row of the command set: character, handler, one line of meaning.
struct Command {
  char ch;
  CommandFn run;
  const char* meaning;
};

// The command groups, one file each.
extern const std::span<const Command> kTimingCommands;   // lengths, tempo, octaves, rests
extern const std::span<const Command> kFlowCommands;     // loops, labels, calls, "!", "Y"
extern const std::span<const Command> kChannelCommands;  // channel, velocity, controllers
extern const std::span<const Command> kSlideCommands;    // "_", "-", "+"

// The handler for a byte, or nullptr when the byte is no command (advance 1).
CommandFn FindCommand(int cmd);

// One step of a running pitch slide, on a waiting tick.
void SlideStep(CommandContext& ctx);

}  // namespace quavlo
