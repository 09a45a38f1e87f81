#include "sequencer/commands.h"

namespace quavlo {

namespace {
constexpr Command kCommands[] = {
    {'\0', nullptr, "placeholder: the group's commands are added here"},
};
}  // namespace

const std::span<const Command> kFlowCommands{kCommands, 0};

}  // namespace quavlo
