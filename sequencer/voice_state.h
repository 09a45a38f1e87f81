// SPDX-License-Identifier: MIT
// The interpreter state of one voice.
#pragma once

#include <array>
#include <cstdint>

#include "song/song_file.h"

namespace quavlo {

inline constexpr std::int16_t kBendCentre = 8191;

// The interpreter state of one voice. The same record serves the voice's number in every
// section; the section advance resets only pos, wait, the loop starts and the active flags.
struct VoiceState {
  // reading
  std::int32_t pos = 0;   // offset of the next character to read
  std::int32_t wait = 0;  // ticks until the voice reads again; reads at 1 or less
  // notes
  std::int32_t gate = 0;  // note-off countdown; at 1 the note-off goes out on every waiting tick
  std::int32_t gateTime = 0;     // fixed sounding time in ticks; 0 means the whole length
  std::int32_t length = 0;       // length of a note, rest or hold in ticks
  std::int32_t octave = 0;       // 0..7
  std::int32_t transpose = 0;    // semitones, this voice only
  std::int32_t channel = 0;      // MIDI channel of new messages, 0..15
  std::int32_t velocity = 0;     // note-on velocity
  std::int32_t controller = 0;   // controller number that "&" sends
  std::int32_t noteChannel = 0;  // channel lastNote was started on
  std::int32_t lastNote = 0;     // note number of the last note started; not limited to 0..127
  // loop A
  bool loopActive = false;
  std::int32_t loopCount = 0;  // repeats still to play
  std::int32_t loopStart = 0;  // offset the loop restarts at
  // loop B
  bool loop2Active = false;
  std::int32_t loop2Count = 0;
  std::int32_t loop2Start = 0;
  // labels and the one-level call
  std::array<std::int32_t, 256> labels{};  // label offsets
  bool inCall = false;
  std::int32_t returnPos = 0;  // offset "R" resumes at
  // pitch bend and slide
  std::int16_t bend = 0;        // pitch-bend value last set; 8191 is the centre
  std::int16_t bendTarget = 0;  // value a slide moves to
  std::int16_t bendStep = 0;    // change per slide step; 0 means no slide
  std::int16_t bendDelay = 0;   // ticks before a slide starts to move
  std::int16_t slideDelay = 0;  // delay setting of "_"
  std::int16_t slideTime = 0;   // time setting of "_"
  bool keepBend = false;        // the next note keeps bend and the running slide
};

// The song-wide values of play.
struct PlayerState {
  std::int32_t tempo = 0;            // tick period is 573 / tempo ms; 0 ends play
  std::int32_t globalTranspose = 0;  // semitones added to every voice's notes
  std::uint8_t currentSection = 0;
  std::uint8_t lastSection = 0;
  bool sectionDone = false;        // every voice of currentSection is done
  bool stopRequested = false;      // play ends at this pass's section advance
  bool needsNewerVersion = false;  // the song asked for a newer player; never cleared
  std::int32_t tickCount = 0;      // ticks since start, never reset
};

// Everything that changes during play. A fresh copy can be run silently by the same code.
struct PlayState {
  std::array<VoiceState, kVoices> voices{};
  PlayerState player{};
  SectionTable<bool> voiceDone = SectionTable<bool>(kMaxSections);
};

// The state after loading: the loader's start values of the loaded voices. The start-up
// sequence then sets the tempo and the bend of voices 0 to 15.
PlayState InitialPlayState(const Song& song);

}  // namespace quavlo
