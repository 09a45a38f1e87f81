// SPDX-License-Identifier: MIT
// The commands of the song language: their operands and the functions that run them.
#pragma once

#include <array>
#include <cstddef>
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
    default:  // kNone; kBang, whose handler decides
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

// How the read loop takes a byte: its handler (nullptr when the byte is no command) and the
// advance it sets before the handler runs, 1 + the width of the row's operand (1 for a byte
// that is no command). A handler changes the advance only where the language says so: a jump
// moves pos itself (advance 0), the "!" forms take as much as they need, and "Y" and "!S"
// that end the voice leave pos where it is.
//
// The note letters "A" to "H" are no rows: a note has no operand of a fixed width but an
// optional accidental ("#", "+" or "-", which are also commands of their own), and the note
// path runs after the dispatch of every letter and sets the advance, 1 or 2, from the
// character after it.
struct Dispatch {
  CommandFn run = nullptr;
  std::int32_t advance = 1;
};
extern const std::array<Dispatch, 256> kDispatch;  // by byte
inline const Dispatch& DispatchOf(int cmd) {
  static constexpr Dispatch kNoCommand{};
  return cmd < 0 || cmd > 255 ? kNoCommand : kDispatch[static_cast<std::size_t>(cmd)];
}

// The row of a byte's command, or nullptr when the byte is no command.
const Command* FindCommandRow(int cmd);

// One step of a running pitch slide, on a waiting tick.
void SlideStep(CommandContext& ctx);

}  // namespace quavlo
