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

const Dispatch& DispatchOf(int cmd) {
  static const std::array<Dispatch, 256> table = [] {
    std::array<Dispatch, 256> t{};
    for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
      for (const Command& c : group) {
        t[static_cast<unsigned char>(c.ch)] = {c.run, 1 + OperandWidth(c.operand)};
      }
    }
    return t;
  }();
  static constexpr Dispatch kNoCommand{};
  if (cmd < 0 || cmd > 255) return kNoCommand;
  return table[static_cast<std::size_t>(cmd)];
}

const Command* FindCommandRow(int cmd) {
  static const std::array<const Command*, 256> rows = BuildRows();
  if (cmd < 0 || cmd > 255) return nullptr;
  return rows[static_cast<std::size_t>(cmd)];
}

}  // namespace quavlo
