// SPDX-License-Identifier: MIT
// The MIDI device the voices play on: channel state and the messages sent.
#include "sequencer/midi_device.h"

#include <string>

#include "song/song_error.h"

namespace quavlo {

// The top byte must be zero, so a negative value fails. 0x7F3C90 passes: status 0x90, data 0x3C
// and 0x7F.
bool FitsMidi(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t status = u & 0xFF;
  return (u >> 24) == 0 && status >= 0x80 && status < 0xF0 && ((u >> 8) & 0xFF) <= 127 &&
         ((u >> 16) & 0xFF) <= 127;
}

void ThrowOutsideByte(std::int32_t value, const char* what) {
  throw SongError(std::string(what) + " " + std::to_string(value) + " is outside 0..255");
}

void MidiDevice::SendShortMessage(std::int32_t status, std::int32_t data1, std::int32_t data2) {
  // Formed in 32-bit arithmetic; the operands keep the sum far inside that range.
  const std::int64_t packed =
      std::int64_t{status} + std::int64_t{data1} * 256 + std::int64_t{data2} * 65536;
  if (!open_) return;
  // A voice number outside 0..63 is not looked up in muted_, so its message goes out.
  if (stamp_.voice >= 0 && stamp_.voice < 64 && muted_[static_cast<std::size_t>(stamp_.voice)]) {
    return;
  }
  out_.Send(stamp_, static_cast<std::int32_t>(packed));
}

void MidiDevice::SendNoteOff(std::uint8_t channel, std::uint8_t note) {
  SendShortMessage(128 + channel, note, 0);
}

void MidiDevice::SendNoteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  SendShortMessage(144 + channel, note, velocity);
}

void MidiDevice::SendControlChange(std::uint8_t channel, std::int32_t controller,
                                   std::uint8_t value) {
  SendShortMessage(176 + channel, controller, value);
}

void MidiDevice::SendProgramChange(std::uint8_t channel, std::uint8_t program) {
  SendShortMessage(192 + channel, program, 0);
}

void MidiDevice::SendPitchBend(std::uint8_t channel, std::int32_t value) {
  // C++ division truncates toward zero, so the remainder keeps the sign of the value.
  SendShortMessage(224 + channel, value % 128, value / 128);
}

void MidiDevice::SetBendRange(std::uint8_t channel, std::uint8_t semitones) {
  // Controllers 100 and 101 at 0 select the bend range parameter, which controller 6 then sets, so
  // the selection comes first.
  SendControlChange(channel, 100, 0);
  SendControlChange(channel, 101, 0);
  SendControlChange(channel, 6, semitones);
}

void MidiDevice::SilenceAndClose() {
  for (std::uint8_t c = 0; c < 16; ++c) {
    SendControlChange(c, 120, 0);
    SendControlChange(c, 121, 0);
    SendControlChange(c, 123, 0);
  }
  // Last, because SendShortMessage sends nothing while open_ is false.
  Close();
}

}  // namespace quavlo
