// SPDX-License-Identifier: MIT
// Play without a clock, for the tools that look at a song instead of playing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "play/play_loop.h"
#include "sequencer/midi_device.h"
#include "song/song_file.h"

namespace quavlo {

// The tools that look at a song instead of playing it (export, render, piano roll, check)
// run it on a virtual clock, bounded: a song that does not end within an hour of play, or
// that sends more messages than any song needs, stops there.
inline constexpr std::int64_t kOfflineLimitMs = 3'600'000;
inline constexpr std::size_t kOfflineMessageLimit = std::size_t{1} << 22;
// Of the "!M" boxes a recording keeps the first ones, up to this many and this much text in
// all: a loop around a box can show it millions of times. The boxes past either bound are
// left out and counted (play goes on).
inline constexpr std::size_t kOfflineBoxLimit = std::size_t{1} << 16;
inline constexpr std::size_t kOfflineBoxTextBytes = std::size_t{1} << 22;
// A song whose voices read more commands than this in all fails there, at the section and
// voice that read the most: the bound on the work of a song that keeps its voices busy
// reading without sending (loops inside loops in every tick) and so takes hours to reach
// the hour of play.
inline constexpr std::uint64_t kOfflineCommandLimit = std::uint64_t{1} << 28;

// A virtual clock that ends play at the first wait past its bound, or once told to.
class OfflineClock : public Clock {
 public:
  explicit OfflineClock(std::int64_t limitMs = kOfflineLimitMs) : limitMs_(limitMs) {}
  bool WaitUntil(std::int64_t ms) override {
    if (ms > limitMs_ || stop_) {
      reached_ = true;
      return false;
    }
    return true;
  }
  void StopAtNextWait() { stop_ = true; }
  // Play ended here rather than by itself.
  bool reached() const { return reached_; }

 private:
  std::int64_t limitMs_;
  bool stop_ = false;
  bool reached_ = false;
};

struct RecordedMessage {
  std::int64_t ms = 0;
  std::int32_t packed = 0;  // as the sequencer made it, unmasked
  std::int32_t voice = -1;  // -1: the start-up, the channel settings of a start section, the end
};

// Something that happened between messages: it comes before messages[before].
struct RecordedMark {
  std::size_t before = 0;
  std::int64_t ms = 0;
  std::int32_t value = 0;  // the section number, the tempo, or the voice of a box
  std::string text;        // the text of a "!M" box
};

enum class OfflineBound { kNone, kHour, kMessages };

// Everything a song sends on its way from the start-up to the end of play.
struct Recording {
  std::string title;                     // line 1 of the file, as written (Windows-1252)
  std::deque<RecordedMessage> messages;  // grows without moving what it holds
  std::vector<RecordedMark> sections;    // value: the section that starts
  std::vector<RecordedMark> tempos;      // value: the tempo from then on
  std::vector<RecordedMark> boxes;       // text: the "!M" box, the first ones (see above)
  std::size_t boxesKept = 0;             // the boxes within the bounds (as many as boxes holds)
  std::size_t boxesLeftOut = 0;          // the boxes past the bounds, not kept
  std::size_t boxBytesLeftOut = 0;       // their text
  PlayEnd end;                           // kLimit when the bound ended it
  OfflineBound bound = OfflineBound::kNone;
};

// What an offline play hands on, within the bounds above, in the order it happens: the
// messages, the "!M" boxes kept, each section's start and each tempo from the time on which
// the ticks have its period.
class OfflineSink {
 public:
  virtual ~OfflineSink() = default;
  virtual void Message(const Stamp& at, std::int32_t packed) = 0;
  virtual void Box(const Stamp& at, std::string_view text) = 0;
  virtual void Section(int section, std::int64_t ms) = 0;
  virtual void Tempo(std::int32_t tempo, std::int64_t ms) = 0;
};

// Plays a loaded song offline into sink, bounded as RecordSong is, and fills the summary of
// the recording (title, end, bound, the boxes kept and left out); its messages and marks
// stay as they are. A tool that needs no recording of its own streams what it makes.
void PlayOffline(const Song& song, const PlayOptions& options, OfflineSink& sink,
                 Recording& summary);

// Keeps everything in a recording.
class OfflineRecorder : public OfflineSink {
 public:
  explicit OfflineRecorder(Recording& rec) : rec_(rec) {}
  void Message(const Stamp& at, std::int32_t packed) override;
  void Box(const Stamp& at, std::string_view text) override;
  void Section(int section, std::int64_t ms) override;
  void Tempo(std::int32_t tempo, std::int64_t ms) override;

 private:
  Recording& rec_;
};

// Plays a loaded song into a recording. The controls in options apply (start and end
// section, muted voices, a tick limit, a command limit, by default kOfflineCommandLimit); its
// stop signal, interrupt and observer are not used.
Recording RecordSong(const Song& song, const PlayOptions& options = {});

// The recording as heard from ms on, with the same state as playing up to it: every message
// before ms that sets a channel's state (program and control changes, bend, channel pressure:
// all but the notes and their pressure) at 0 ms, in its order, then the rest of play, its times
// counted from ms. The section that plays at ms starts at 0 ms, the later marks move with the
// messages, the boxes before ms are left out.
Recording ChaseFrom(const Recording& rec, std::int64_t ms);

// The section that plays at ms: the last one to start at or before it (0 before any).
int SectionAt(const Recording& rec, std::int64_t ms);

// "the song does not end within an hour of play" and the like; "" for kNone.
std::string DescribeBound(OfflineBound bound);

// "1200 \"!M\" boxes (1200000 bytes of text) past the first 4096 are left out"; "" when the
// recording kept every box.
std::string DescribeBoxesLeftOut(const Recording& recording);

// The number of messages MIDI cannot carry (a data byte above 127).
std::size_t CountUncarried(const Recording& recording);

}  // namespace quavlo
