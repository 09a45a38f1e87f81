// SPDX-License-Identifier: MIT
// The table of commands: each command character and the function that runs it.
#include "sequencer/commands.h"

#include <array>

namespace quavlo {

namespace {
std::array<const Command*, 256> BuildRows() {
  std::array<const Command*, 256> rows{};
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& c : group) rows[static_cast<unsigned char>(c.ch)] = &c;
  }
  return rows;
}
}  // namespace

// The rows are constants, so the table is complete before any code that reads runs.
const std::array<Dispatch, 256> kDispatch = [] {
  std::array<Dispatch, 256> t{};
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& c : group) {
      t[static_cast<unsigned char>(c.ch)] = {c.run, 1 + OperandWidth(c.operand)};
    }
  }
  return t;
}();

const Command* FindCommandRow(int cmd) {
  static const std::array<const Command*, 256> rows = BuildRows();
  if (cmd < 0 || cmd > 255) return nullptr;
  return rows[static_cast<std::size_t>(cmd)];
}

}  // namespace quavlo
