// SPDX-License-Identifier: MIT
// The play loop: ticks of the engine on a clock, and the sending of their messages.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sequencer/engine.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

// Waits until a scheduled time. A virtual clock returns at once.
class Clock {
 public:
  virtual ~Clock() = default;
  // Returns false when play must end at once (an interrupt: a signal in live play).
  virtual bool WaitUntil(std::int64_t ms) = 0;
};

// Thrown by an output or a "!M" box to end play at once, as an interrupt: a signal that
// arrives while a box waits for its answer, for instance. Play ends in the pass it came in,
// with no further command read.
struct PlayInterrupted {};

// The stop-signal file, polled on every 50th tick. Returns true on a request to stop.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual bool Poll() = 0;
};

// Told about the progress of play (a status line, for instance).
class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  virtual void OnSection(int /*section*/, int /*lastSection*/, std::int64_t /*ms*/) {}
  // The tempo after a tick, when it differs from the one before (and after the first tick):
  // the ticks from ms on are this tempo's period long.
  virtual void OnTempo(std::int32_t /*tempo*/, std::int64_t /*ms*/) {}
};

enum class EndKind { kFinished, kStopped, kTempo, kNewerVersion, kLimit, kFailure, kInterrupted };

const char* EndKindName(EndKind kind);

struct PlayEnd {
  EndKind kind = EndKind::kFinished;
  std::string detail;   // the failure, with its place
  Stamp at;             // when play ended
  Place place{};        // where in the song the failure happened, when it is known
  std::string cause{};  // what made the failure, where that helps; no part of the detail
  // The failure as a report beside its file place says it: without the song place that the
  // detail starts with (the detail itself when it starts with none).
  std::string reason{};
};

// The end of play at a failure of the song, at its place.
PlayEnd FailureEnd(const SongError& e, Stamp at);
// The end of play at a failure with no song place in front of it: the reason is the detail.
PlayEnd FailureEnd(std::string detail, Stamp at, Place place = {});

// What the start and end sections are called in a message about them: a program names its
// own options, a library its own fields.
struct ControlNames {
  const char* from = "the start section";
  const char* to = "the end section";
  const char* mute = "the muted voices";
  const char* solo = "the solo voices";
};

struct PlayOptions {
  std::optional<std::int32_t> tickLimit;  // end after this pass, as a stop request
  StopSignal* stop = nullptr;             // none: no polls
  PlayObserver* observer = nullptr;
  // Playback controls. Before a start section, the sections before it run silently on the
  // same state, and then each channel's program, controllers and bend are sent; the play that
  // is heard starts at pass 0, 0 ms.
  std::optional<int> fromSection;
  std::optional<int> toSection;  // play ends after this section
  ControlNames names;            // of the two, in ControlsError's message
  std::bitset<64> muted;         // voices that run but send nothing
  // The voices that --mute and --solo name: each must be a voice of the song.
  std::bitset<64> namedMute;
  std::bitset<64> namedSolo;
  // Asked on every tick of the silent run before a start section and after every few
  // thousand commands that one tick reads: true ends play at once, as an interrupt (a
  // signal in live play, where the clock answers it between ticks).
  bool (*interrupted)() = nullptr;
  // Play fails once the voices have read more than this many commands in all, at the
  // section and voice that read the most of them (the offline tools' bound on work).
  std::optional<std::uint64_t> commandLimit;
  // Live play: each tick is worked out during the wait before it, its messages held and sent
  // as soon as the wait is over, so that waking up is followed by the sends alone. What goes
  // out, with which stamps, and its order against the "!M" boxes, the stop-signal file,
  // the observer and the end of play are those of play without it: a tick that reaches a box
  // is undone and runs after its wait. (For a caller that changes nothing between passes and
  // sets no command limit.)
  bool workAhead = false;
};

// The silent run before a start section gives up after this much play.
inline constexpr std::int64_t kFromSearchLimitMs = 3'600'000;

// Why the controls do not fit the song ("" when they do).
std::string ControlsError(const Song& song, const PlayOptions& options);
// The same for a song whose last section is lastSection.
std::string ControlsError(int lastSection, const PlayOptions& options);

// The tick period in whole milliseconds: the wait ends at the first millisecond reading at
// or past 573 / tempo.
std::int64_t TickPeriodMs(std::int32_t tempo);

// The start-up after loading and the play loop, up to and including the end of play
// (SilenceAndClose). The caller reports the end.
PlayEnd Play(const Song& song, MessageOut& out, MessageBox& box, Clock& clock,
             const PlayOptions& options);

// The same on a play state the caller holds.
PlayEnd Play(const Song& song, PlayState& state, MidiDevice& midi, MessageBox& box, Clock& clock,
             const PlayOptions& options);

// What the passes watch besides the song.
struct PassLimits {
  std::optional<std::int32_t> tickLimit;
  StopSignal* stop = nullptr;
  PlayObserver* observer = nullptr;
  std::optional<int> toSection;
  std::optional<int> untilSection;  // hand back when the section advance reaches it
};

// Where play is: the pass played last, the time the next one starts, and the tempo the
// observer was last told.
struct PassCursor {
  std::int64_t pass = 0;
  std::int64_t ms = 0;
  std::int32_t shownTempo = -1;
};

class TickAhead;

// The same play, one pass at a time, for a caller that runs the passes itself: the first Step
// is the start-up (pass 0), each one after it a tick and its wait on the clock. The song,
// state, device, box, clock and options must outlive it.
class PlayRun {
 public:
  PlayRun(const Song& song, PlayState& state, MidiDevice& midi, MessageBox& box, Clock& clock,
          const PlayOptions& options);
  ~PlayRun();
  PlayRun(const PlayRun&) = delete;
  PlayRun& operator=(const PlayRun&) = delete;

  // Runs the next pass; true once play has ended (the device silenced and closed).
  bool Step();
  // Runs the passes up to the end of play.
  void Run();
  // Ends play now, as a stop request after the last pass: silences the device.
  void Stop();

  bool ended() const { return end_.has_value(); }
  const PlayEnd& end() const { return *end_; }
  // The pass played last (-1 before the start-up) and the time the next pass starts (when
  // play has ended, the time of its end).
  std::int64_t pass() const;
  std::int64_t ms() const;

 private:
  void Begin();
  void Finish(PlayEnd end);

  const Song& song_;
  PlayState& state_;
  MidiDevice& midi_;
  Clock& clock_;
  const PlayOptions& options_;
  Sequencer seq_;
  std::unique_ptr<ReadMeter> meter_;  // when options ask for interrupts or a command limit
  std::unique_ptr<TickAhead> ahead_;  // when options ask to work ahead
  PassLimits limits_;
  bool started_ = false;
  PassCursor at_;
  PlayEnd pending_;  // filled by the pass that ends play (kept here: a pass is short)
  std::optional<PlayEnd> end_;
};

}  // namespace quavlo
