// SPDX-License-Identifier: MIT
// The MIDI device the voices play on: channel state and the messages sent.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

namespace quavlo {

// When a message goes out: the pass of the play loop (0 for the start-up) and the scheduled
// time in whole milliseconds from the start of play.
struct Stamp {
  std::int64_t pass = 0;
  std::int64_t ms = 0;
  std::int32_t voice = -1;  // the voice whose tick sent it; -1 for the start-up and the end
};

// Where the packed short messages go: a synth, a port, a file or a trace.
class MessageOut {
 public:
  virtual ~MessageOut() = default;
  // packed = status + data1 * 256 + data2 * 65536, as the sequencer made it (unmasked).
  virtual void Send(const Stamp& at, std::int32_t packed) = 0;
};

// Shows a song's "!M" message and returns once the user has seen it.
class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual void Show(const Stamp& at, std::string_view text) = 0;
};

// Whether a packed message can travel as MIDI: a channel message whose data bytes are at
// most 127.
bool FitsMidi(std::int32_t packed);

// Converts a wider value to a message byte; a value outside 0..255 is a failure.
[[noreturn]] void ThrowOutsideByte(std::int32_t value, const char* what);
inline std::uint8_t ToByte(std::int32_t value, const char* what) {
  if (value < 0 || value > 255) [[unlikely]]
    ThrowOutsideByte(value, what);
  return static_cast<std::uint8_t>(value);
}

// The output device as the sequencer sees it: opened once, closed once; messages sent while
// it is not open have no effect.
class MidiDevice {
 public:
  explicit MidiDevice(MessageOut& out) : out_(out) {}

  void Open() { open_ = true; }
  void Close() { open_ = false; }
  bool IsOpen() const { return open_; }

  void SetStamp(const Stamp& at) { stamp_ = {at.pass, at.ms, stamp_.voice}; }
  const Stamp& stamp() const { return stamp_; }
  // The voice that Tick is handling, -1 outside a voice. Its messages carry the number, and
  // a muted voice's messages go nowhere.
  void SetVoice(std::int32_t voice) { stamp_.voice = voice; }
  void SetMuted(const std::bitset<64>& voices) { muted_ = voices; }
  // Where the messages go.
  MessageOut& out() const { return out_; }

  void SendShortMessage(std::int32_t status, std::int32_t data1, std::int32_t data2);
  void SendNoteOff(std::uint8_t channel, std::uint8_t note);
  void SendNoteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
  void SendControlChange(std::uint8_t channel, std::int32_t controller, std::uint8_t value);
  void SendProgramChange(std::uint8_t channel, std::uint8_t program);
  void SendPitchBend(std::uint8_t channel, std::int32_t value);
  void SetBendRange(std::uint8_t channel, std::uint8_t semitones);
  // All sound off, reset all controllers and all notes off on every channel, then close.
  void SilenceAndClose();

 private:
  MessageOut& out_;
  bool open_ = false;
  Stamp stamp_{};
  std::bitset<64> muted_;
};

}  // namespace quavlo
