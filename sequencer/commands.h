// SPDX-License-Identifier: MIT
// The commands of the song language: their operands and the functions that run them.
#pragma once

#include <cstdint>
#include <span>

#include "sequencer/engine.h"

namespace quavlo {

using CommandFn = void (*)(CommandContext&);

// What follows a command character: the width of its hexadecimal operand, two characters it
// skips unread, or the "!" forms (its next character decides).
enum class Operand : std::uint8_t { kNone, kHex1, kHex2, kHex4, kSkip2, kBang };

// The number of characters the operand takes: the width of the window after the command.
constexpr int OperandWidth(Operand o) {
  switch (o) {
    case Operand::kHex1:
      return 1;
    case Operand::kHex2:
    case Operand::kSkip2:
      return 2;
    case Operand::kHex4:
      return 4;
    default:
      return 0;
  }
}

// One row of the command set: character, handler, one line of meaning, operand.
struct Command {
  char ch;
  CommandFn run;
  const char* meaning;
  Operand operand = Operand::kNone;
};

// The command groups, one file each.
extern const std::span<const Command> kTimingCommands;   // lengths, tempo, octaves, rests
extern const std::span<const Command> kFlowCommands;     // loops, labels, calls, "!", "Y"
extern const std::span<const Command> kChannelCommands;  // channel, velocity, controllers
extern const std::span<const Command> kSlideCommands;    // "_", "-", "+"

// The handler for a byte, or nullptr when the byte is no command (advance 1).
CommandFn FindCommand(int cmd);
// The row of a byte's command, or nullptr when the byte is no command.
const Command* FindCommandRow(int cmd);

// One step of a running pitch slide, on a waiting tick.
void SlideStep(CommandContext& ctx);

}  // namespace quavlo
