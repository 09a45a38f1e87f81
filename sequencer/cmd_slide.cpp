#include "sequencer/commands.h"

namespace quavlo {

namespace {
constexpr Command kCommands[] = {
    {'\0', nullptr, "placeholder: the group's commands are added here"},
};
}  // namespace

const std::span<const Command> kSlideCommands{kCommands, 0};

void SlideStep(CommandContext& /*ctx*/) {}

}  // namespace quavlo
