/*
 * Drives a song from section 0 to its end, one tick a pass, against the clock it is given. Each
 * pass runs Tick, waits until the tick's time is over, and then looks for reasons to end or to
 * move to the next section. Tick and the loop work on the same PlayState. The returns inside the
 * loop go through EndAt, so the device is silenced and closed before the caller gets the result.
 */
#include "app/play_loop.h"

#include <limits>

#include "sequencer/engine.h"
#include "song/song_error.h"

namespace quavlo {

const char* EndKindName(EndKind kind) {
  switch (kind) {
    case EndKind::kFinished:
      return "finished";
    case EndKind::kStopped:
      return "stopped";
    case EndKind::kTempo:
      return "tempo";
    case EndKind::kNewerVersion:
      return "newer-version";
    case EndKind::kLimit:
      return "limit";
    case EndKind::kFailure:
      return "failure";
    case EndKind::kInterrupted:
      return "interrupted";
  }
  return "?";
}

// Rounds 573 / tempo up to whole milliseconds: tempo 60 gives 632 / 60 = 10, and tempo 600 still
// gives 1. The tempo must not be 0; Play ends the song before it would divide by it.
std::int64_t TickPeriodMs(std::int32_t tempo) {
  return (573 + tempo - 1) / tempo;
}

namespace {

// The stamp 0, 0 sets these messages apart from the first pass, which is numbered 1. The bend is
// both stored and sent so that state and device start out equal.
void StartUp(PlayState& st, MidiDevice& midi) {
  st.player.tempo = 60;
  midi.SetStamp({0, 0});
  midi.Open();
  for (std::uint8_t c = 0; c < 16; ++c) {
    midi.SetBendRange(c, 24);
    st.voices[c].bend = kBendCentre;
    midi.SendPitchBend(c, kBendCentre);
  }
  st.player.currentSection = 0;
}

PlayEnd EndAt(MidiDevice& midi, EndKind kind, Stamp at, std::string detail = {}) {
  // Stamped first, so that whatever the silencing sends carries the time of the end.
  midi.SetStamp(at);
  midi.SilenceAndClose();
  return PlayEnd{kind, std::move(detail), at};
}

}  // namespace

PlayEnd Play(const Song& song, PlayState& st, MidiDevice& midi, MessageBox& box, Clock& clock,
             const PlayOptions& options) {
  StartUp(st, midi);
  PlayerState& p = st.player;
  Sequencer seq{song, st, midi, box};
  std::int64_t ms = 0;
  std::int32_t pass = 0;
  if (options.observer) options.observer->OnSection(0, p.lastSection, 0);
  for (;;) {
    ++pass;
    midi.SetStamp({pass, ms});
    try {
      Tick(seq);
    } catch (const SongError& e) {
      return EndAt(midi, EndKind::kFailure, {pass, ms}, e.Describe());
    } catch (const PlayInterrupted&) {
      return EndAt(midi, EndKind::kInterrupted, {pass, ms});
    }
    if (p.tempo == 0) return EndAt(midi, EndKind::kTempo, {pass, ms});
    // The tempo is read after the tick: a "T" takes effect on this very tick's wait.
    const std::int64_t next = ms + TickPeriodMs(p.tempo);
    // next is a sum of tick periods, not an offset from now, so a late wake-up shortens the
    // following wait instead of adding up.
    if (!clock.WaitUntil(next)) return EndAt(midi, EndKind::kInterrupted, {pass, next});
    const Stamp after{pass, next};

    p.sectionDone = true;
    for (bool d : st.voiceDone[p.currentSection]) p.sectionDone = p.sectionDone && d;

    // Later tests overwrite this: a newer-version request outranks the tick limit, which outranks
    // a stop request.
    EndKind why = EndKind::kFinished;
    // Tested before the increment, because stepping past the largest int32 is undefined.
    if (p.tickCount == std::numeric_limits<std::int32_t>::max()) {
      return EndAt(midi, EndKind::kFailure, after, "the tick count passes 2147483647");
    }
    ++p.tickCount;
    // Polling on every 50th tick keeps the work small; at the starting tempo of 60 that is every
    // 500 ms.
    if (options.stop && p.tickCount % 50 == 0) {
      bool requested = false;
      try {
        requested = options.stop->Poll();
      } catch (const SongError& e) {
        return EndAt(midi, EndKind::kFailure, after, e.Describe());
      }
      if (requested) {
        p.sectionDone = true;
        p.stopRequested = true;
        why = EndKind::kStopped;
      }
    }
    if (options.tickLimit && pass >= *options.tickLimit) {
      p.stopRequested = true;
      why = EndKind::kLimit;
    }
    if (p.needsNewerVersion) {
      p.stopRequested = true;
      why = EndKind::kNewerVersion;
    }
    if (!p.sectionDone && !p.stopRequested) {
      ms = next;
      continue;
    }

    // Section advance. Past section 255 the song is over, like past its last section.
    const bool pastLast = p.currentSection == 255;
    // 255 + 1 wraps to 0 here, which would pass for a valid section; pastLast was taken before the
    // step to catch that.
    p.currentSection = static_cast<std::uint8_t>(p.currentSection + 1);
    // Position, wait, call and loop state start afresh in the new section; other voice state, such
    // as the bend, carries over.
    for (VoiceState& v : st.voices) {
      v.pos = 0;
      v.wait = 0;
      v.inCall = false;
      v.loopActive = false;
      v.loop2Active = false;
      v.loopStart = 0;
      v.loop2Start = 0;
    }
    if (pastLast || p.currentSection > p.lastSection) p.stopRequested = true;
    if (!p.stopRequested) {
      ms = next;
      if (options.observer) options.observer->OnSection(p.currentSection, p.lastSection, ms);
      continue;
    }
    return EndAt(midi, why, after);
  }
}

PlayEnd Play(const Song& song, MessageOut& out, MessageBox& box, Clock& clock,
             const PlayOptions& options) {
  // The state is local, so each call plays from a fresh start.
  PlayState st = InitialPlayState(song);
  MidiDevice midi(out);
  return Play(song, st, midi, box, clock, options);
}

}  // namespace quavlo
