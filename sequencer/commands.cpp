// SPDX-License-Identifier: MIT
// The table of commands: each command character and the function that runs it.
#include "sequencer/commands.h"

#include <array>

namespace quavlo {

namespace {
std::array<CommandFn, 256> BuildTable() {
  std::array<CommandFn, 256> table{};
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& c : group) table[static_cast<unsigned char>(c.ch)] = c.run;
  }
  return table;
}

std::array<const Command*, 256> BuildRows() {
  std::array<const Command*, 256> rows{};
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& c : group) rows[static_cast<unsigned char>(c.ch)] = &c;
  }
  return rows;
}
}  // namespace

CommandFn FindCommand(int cmd) {
  static const std::array<CommandFn, 256> table = BuildTable();
  if (cmd < 0 || cmd > 255) return nullptr;
  return table[static_cast<std::size_t>(cmd)];
}

const Command* FindCommandRow(int cmd) {
  static const std::array<const Command*, 256> rows = BuildRows();
  if (cmd < 0 || cmd > 255) return nullptr;
  return rows[static_cast<std::size_t>(cmd)];
}

}  // namespace quavlo
