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
}  // namespace

CommandFn FindCommand(int cmd) {
  static const std::array<CommandFn, 256> table = BuildTable();
  if (cmd < 0 || cmd > 255) return nullptr;
  return table[static_cast<std::size_t>(cmd)];
}

}  // namespace quavlo
