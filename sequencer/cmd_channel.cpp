// SPDX-License-Identifier: MIT
// Channel and controller commands: channel, velocity, program, bank, pan, sustain,
// modulation and any controller. Messages go to the voice's current channel.
#include <algorithm>

#include "sequencer/commands.h"

namespace quavlo {

namespace {

std::uint8_t Channel(const CommandContext& ctx) {
  return ToByte(ctx.voice.channel, "channel");
}

// Only the top needs a bound: operands of two hex digits lie in 0 to 255, so C8 (200) becomes 127
// and the cast loses nothing.
std::uint8_t Limit127(int value) {
  return static_cast<std::uint8_t>(std::min(value, 127));
}

// Does not cap the value itself: callers that want 127 as the top pass it through Limit127 first,
// while the bank commands hand over up to 255.
void Control(CommandContext& ctx, std::int32_t controller, int value) {
  ctx.midi().SendControlChange(Channel(ctx), controller, ToByte(value, "controller value"));
}

// Sends nothing. A note already sounding still gets its note-off on the old channel, because
// note-offs go by noteChannel.
void SetChannel(CommandContext& ctx) {
  ctx.voice.channel = ctx.read.hex1;
}

void Velocity(CommandContext& ctx) {
  ctx.voice.velocity = Limit127(ctx.read.hex2);
}

void Program(CommandContext& ctx) {
  // Falls to 0 instead of stopping at the top: 80 (128) selects program 0, where Limit127 would
  // give 127.
  const int p = ctx.read.hex2 > 127 ? 0 : ctx.read.hex2;
  ctx.midi().SendProgramChange(Channel(ctx), static_cast<std::uint8_t>(p));
}

void BankMsb(CommandContext& ctx) {
  Control(ctx, 0, ctx.read.hex2);
}
void BankLsb(CommandContext& ctx) {
  Control(ctx, 32, ctx.read.hex2);
}
void Pan(CommandContext& ctx) {
  Control(ctx, 10, Limit127(ctx.read.hex2));
}
void SustainOn(CommandContext& ctx) {
  Control(ctx, 64, 127);
}
void SustainOff(CommandContext& ctx) {
  Control(ctx, 64, 0);
}
void ModulationOn(CommandContext& ctx) {
  Control(ctx, 1, 127);
}
void ModulationOff(CommandContext& ctx) {
  Control(ctx, 1, 0);
}

// Only stores the number for SendController. A loaded voice starts with controller 0, so "&"
// before the first "^" sends control change 0.
void SetController(CommandContext& ctx) {
  ctx.voice.controller = Limit127(ctx.read.hex2);
}

void SendController(CommandContext& ctx) {
  Control(ctx, ctx.voice.controller, Limit127(ctx.read.hex2));
}

// The read loop sets the advance from the operand before the handler runs, and no handler here
// changes it: "$7F" moves on by 3, "[" by 1. A wrong operand would make the voice read operand
// digits as commands.
constexpr Command kCommands[] = {
    {'@', SetChannel, "@n: channel = n (0..F) for the voice's messages from now on",
     Operand::kHex1},
    {'$', Velocity, "$nn: velocity of later notes = nn, 127 above 127", Operand::kHex2},
    {'%', Program, "%nn: program change to nn; 0 above 127", Operand::kHex2},
    {'(', BankMsb, "(nn: control change 0 (bank select) = nn, unlimited", Operand::kHex2},
    {')', BankLsb, ")nn: control change 32 (bank select low) = nn, unlimited", Operand::kHex2},
    {'=', Pan, "=nn: control change 10 (pan) = nn, 127 above 127", Operand::kHex2},
    {'[', SustainOn, "[: control change 64 (sustain) = 127"},
    {']', SustainOff, "]: control change 64 (sustain) = 0"},
    {'{', ModulationOn, "{: control change 1 (modulation) = 127"},
    {'}', ModulationOff, "}: control change 1 (modulation) = 0"},
    {'^', SetController, "^nn: controller number for \"&\" = nn, 127 above 127", Operand::kHex2},
    {'&', SendController, "&nn: control change of the voice's controller = nn, 127 above 127",
     Operand::kHex2},
};

}  // namespace

const std::span<const Command> kChannelCommands{kCommands};

}  // namespace quavlo
