// SPDX-License-Identifier: MIT
// The MIDI mapper through the Windows multimedia API, the player's output on Windows.
#include <windows.h>
// windows.h names MessageBoxW "MessageBox": the player has a class of that name.
#undef MessageBox
#include <mmsystem.h>

#include <iostream>
#include <optional>

#include "outputs/live_outputs.h"
#include "play/midi_wire.h"

namespace quavlo {

namespace {

// The device calls' results are not examined: a device that could not be opened leaves a null
// handle, on which every message and the close fail without effect. The open's result only
// decides the one warning.
class WinmmOutput : public LiveOutput {
 public:
  WinmmOutput() {
    opened_ = midiOutOpen(&out_, MIDI_MAPPER, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (!opened_) {
      out_ = nullptr;
      std::cerr << "quavlo: warning: the MIDI mapper cannot be opened; playing in silence\n";
    }
  }
  ~WinmmOutput() override { WinmmOutput::Close(); }
  WinmmOutput(const WinmmOutput&) = delete;
  WinmmOutput& operator=(const WinmmOutput&) = delete;

  void Send(const Stamp&, std::int32_t packed) override {
    if (closed_) return;
    const std::optional<WireMessage> m = ToWire(packed);
    if (!m) return;
    midiOutShortMsg(out_, static_cast<DWORD>(m->bytes[0]) | static_cast<DWORD>(m->bytes[1]) << 8 |
                              static_cast<DWORD>(m->bytes[2]) << 16);
  }
  bool Audible() const override { return opened_ && !closed_; }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    midiOutClose(out_);
  }

 private:
  HMIDIOUT out_ = nullptr;
  bool opened_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<LiveOutput> OpenSystemOutput() {
  return std::make_unique<WinmmOutput>();
}

}  // namespace quavlo
