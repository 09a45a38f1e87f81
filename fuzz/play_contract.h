// SPDX-License-Identifier: MIT
#pragma once

// What every play must keep to, whatever the song: checked by the fuzz targets and by the
// regression tests on the inputs the fuzzers found.

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "play/play_loop.h"
#include "sequencer/midi_device.h"

namespace quavlo {

// Records a play's messages and "!M" boxes and checks them as they come: every packed
// message is one of the five kinds the device operations make, stamps never go back, and
// no message comes after the closing silence. Keeps only what the checks need, so a song
// that sends millions of messages costs no memory.
class ContractRecorder : public MessageOut, public MessageBox {
 public:
  // interruptAtBox > 0: that "!M" box is answered by an interrupt (a signal while it waits),
  // after which only the closing silence may come.
  explicit ContractRecorder(int interruptAtBox = 0) : interruptAtBox_(interruptAtBox) {}
  void Send(const Stamp& at, std::int32_t packed) override;
  void Show(const Stamp& at, std::string_view text) override;

  // The first breach of the contract over the whole run ending in end; empty when none.
  std::string Check(const PlayEnd& end, std::int32_t tickLimit) const;

  std::uint64_t messages() const { return count_; }

 private:
  void Breach(const std::string& what);
  void CheckSilenceStep(const Stamp& at, std::uint32_t status, int d1, int d2);

  std::string breach_;
  std::uint64_t count_ = 0;
  Stamp last_{};
  // Notes switched on and not yet off, per channel and key (keys above 127 go unmasked).
  std::array<std::bitset<256>, 16> sounding_{};
  // The closing silence: 48 control changes, channel by channel 120, 121 and 123 with value
  // 0. silenceStep_ counts how far the latest messages match it; 48 means they all came.
  int silenceStep_ = 0;
  Stamp silenceAt_{};
  int interruptAtBox_;
  int boxes_ = 0;
  bool interrupted_ = false;
  std::uint64_t countAtInterrupt_ = 0;
};

struct ContractRun {
  std::string breach;  // empty: the play kept the contract
  PlayEnd end;
  bool loaded = false;  // false: LoadSong refused the bytes
  std::uint64_t messages = 0;
};

// Loads bytes and plays them on a virtual clock for at most tickLimit passes into a
// ContractRecorder. stopAtPoll > 0 answers a stop request at that poll of the stop-signal
// file (every 50th tick); interruptAtBox > 0 interrupts play at that "!M" box. A SongError
// from loading is no breach.
ContractRun RunContract(std::string_view bytes, std::int32_t tickLimit, int stopAtPoll = 0,
                        int interruptAtBox = 0);

// True when text holds a byte that could drive a terminal: a C0 control, DEL, a C1 control
// (as one byte or UTF-8 encoded), a bidirectional embedding, override or isolate (which
// reorders what follows) or a byte that is no part of valid UTF-8.
bool HasTerminalControl(std::string_view text);

}  // namespace quavlo
