// SPDX-License-Identifier: MIT
// The notes sounding at once, counted from the note-ons, note-offs and pedals a song sends.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>

namespace quavlo {

// Follows the MIDI messages in the order they are sent and keeps the most notes that sounded
// at once: a note sounds from its note-on until its note-off, or until the sustain pedal of
// its channel is let up after that, or until all notes or all sound of its channel are
// stopped. A note-on of a key that sounds already starts that key again: one note.
class SoundingNotes {
 public:
  void Take(std::uint32_t message) {
    const std::uint32_t status = message & 0xF0;
    const std::size_t ch = message & 0x0F;
    const std::uint32_t data1 = (message >> 8) & 0x7F;
    const std::uint32_t data2 = (message >> 16) & 0x7F;
    Channel& c = channels_[ch];
    if (status == 0x90 && data2 > 0) {
      if (!c.sounding[data1]) ++now_;
      c.sounding.set(data1);
      c.held.set(data1);
      peak_ = std::max(peak_, now_);
    } else if (status == 0x80 || status == 0x90) {
      c.held.reset(data1);
      if (!c.pedal) Stop(c, data1);
    } else if (status == 0xB0 && data1 == 64) {
      c.pedal = data2 >= 64;
      if (!c.pedal) {
        for (std::size_t k = 0; k < 128; ++k) {
          if (!c.held[k]) Stop(c, k);
        }
      }
    } else if (status == 0xB0 && (data1 == 120 || data1 == 123)) {
      now_ -= static_cast<int>(c.sounding.count());
      c.sounding.reset();
      c.held.reset();
    }
  }
  // The most notes that sounded at once so far.
  int peak() const { return peak_; }

 private:
  struct Channel {
    std::bitset<128> sounding;
    std::bitset<128> held;  // not yet let go (the pedal may hold the others)
    bool pedal = false;
  };
  void Stop(Channel& c, std::size_t key) {
    if (!c.sounding[key]) return;
    c.sounding.reset(key);
    --now_;
  }

  std::array<Channel, 16> channels_{};
  int now_ = 0;
  int peak_ = 0;
};

}  // namespace quavlo
