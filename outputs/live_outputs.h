// SPDX-License-Identifier: MIT
// The live outputs: the interface that play sends its messages through.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "play/midi_wire.h"
#include "play/play_loop.h"
#include "sequencer/midi_device.h"

namespace quavlo {

// A live output. Messages with a data byte above 127 cannot travel as MIDI: a live output
// drops them (never masks them).
class LiveOutput : public MessageOut {
 public:
  // True when messages are really heard or sent somewhere.
  virtual bool Audible() const = 0;
  // Closes the device once play has ended; messages after it have no effect.
  virtual void Close() {}
  // True once the device has failed during play (a port that refused a message): it has
  // warned once on stderr and plays on in silence, and the program ends with status 1.
  virtual bool Failed() const { return false; }
};

// The built-in synth on the system's audio device. Without a device or a soundfont it warns
// once on stderr and plays silently.
std::unique_ptr<LiveOutput> OpenSynthOutput(const std::string& soundfont);

// A MIDI port by number, by name, or by a part of its name. Null when none matches or it
// cannot be opened, with the error (lines without the program's name; the ports there are).
std::unique_ptr<LiveOutput> OpenPortOutput(const std::string& port, std::string& error);

// The system's own MIDI output, where the system has one: on Windows the MIDI mapper
// (winmm). Null elsewhere. A mapper that cannot be opened: one warning on stderr, and the song
// plays through in silence with its normal timing.
std::unique_ptr<LiveOutput> OpenSystemOutput();

// Prints the MIDI output ports; returns an exit status.
int ListPorts();

// Plays silently.
class SilentOutput : public LiveOutput {
 public:
  void Send(const Stamp&, std::int32_t) override {}
  bool Audible() const override { return false; }
};

// Writes every message as it goes out: its trace line and the send time in microseconds
// since the start of play; then the end line. When the log cannot be written (a full disk),
// it warns once on stderr, naming shownName, and writes no more: play goes on.
class LogOutput : public MessageOut {
 public:
  using Micros = std::int64_t (*)(const void* clock);
  LogOutput(MessageOut& next, std::ostream& log, const void* clock, Micros now,
            std::string shownName = {})
      : next_(next), log_(log), clock_(clock), now_(now), shownName_(std::move(shownName)) {}
  void Send(const Stamp& at, std::int32_t packed) override;
  void Message(const Stamp& at, std::string_view text);
  // "T MS reanchor LOST SENT": the schedule from MS on (the deadline pass T waited for) moved
  // LOST microseconds later, after a suspension or a stall.
  void Reanchored(const Stamp& at, std::int64_t lostMicros);
  // "T MS reload SECTION SENT": a new version of the song was saved and passed its check;
  // play went on from SECTION, on a fresh clock. "T MS reload-refused SENT": a save that did
  // not pass, play goes on with the version it had.
  void Reloaded(const Stamp& at, int section);
  void ReloadRefused(const Stamp& at);
  void End(const PlayEnd& end);
  // True once a write has failed: the log is incomplete.
  bool Failed() const { return failed_; }

 private:
  void CheckWritten();

  MessageOut& next_;
  std::ostream& log_;
  const void* clock_;
  Micros now_;
  std::string shownName_;
  bool failed_ = false;
};

}  // namespace quavlo
