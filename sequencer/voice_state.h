// SPDX-License-Identifier: MIT
// The interpreter state of one voice.
#pragma once

#include <array>
#include <cstdint>

#include "song/song_file.h"

namespace quavlo {

inline constexpr std::int16_t kBendCentre = 8191;

// The label offsets of a voice, by label number.
using LabelTable = std::array<std::int32_t, 256>;

// The fields of a voice's state, X(type, name), in one list: the record below is declared
// from it, and the loop guard compares and digests the states of a read from the same list,
// so a field added here is one that the guard sees.
#define QUAVLO_VOICE_STATE_FIELDS(X)                                                        \
  /* reading */                                                                             \
  X(std::int32_t, pos)  /* offset of the next character to read */                          \
  X(std::int32_t, wait) /* ticks until the voice reads again; reads at 1 or less */         \
  /* notes */                                                                               \
  X(std::int32_t, gate)        /* note-off countdown; at 1 the note-off goes out on every   \
                                  waiting tick */                                           \
  X(std::int32_t, gateTime)    /* fixed sounding time in ticks; 0 means the whole length */ \
  X(std::int32_t, length)      /* length of a note, rest or hold in ticks */                \
  X(std::int32_t, octave)      /* 0..7 */                                                   \
  X(std::int32_t, transpose)   /* semitones, this voice only */                             \
  X(std::int32_t, channel)     /* MIDI channel of new messages, 0..15 */                    \
  X(std::int32_t, velocity)    /* note-on velocity */                                       \
  X(std::int32_t, controller)  /* controller number that "&" sends */                       \
  X(std::int32_t, noteChannel) /* channel lastNote was started on */                        \
  X(std::int32_t, lastNote)    /* note number of the last note started; not limited to      \
                                  0..127 */                                                 \
  /* loop A */                                                                              \
  X(bool, loopActive)                                                                       \
  X(std::int32_t, loopCount) /* repeats still to play */                                    \
  X(std::int32_t, loopStart) /* offset the loop restarts at */                              \
  /* loop B */                                                                              \
  X(bool, loop2Active)                                                                      \
  X(std::int32_t, loop2Count)                                                               \
  X(std::int32_t, loop2Start)                                                               \
  /* labels and the one-level call */                                                       \
  X(LabelTable, labels)                                                                     \
  X(bool, inCall)                                                                           \
  X(std::int32_t, returnPos) /* offset "R" resumes at */                                    \
  /* pitch bend and slide */                                                                \
  X(std::int16_t, bend)       /* pitch-bend value last set; 8191 is the centre */           \
  X(std::int16_t, bendTarget) /* value a slide moves to */                                  \
  X(std::int16_t, bendStep)   /* change per slide step; 0 means no slide */                 \
  X(std::int16_t, bendDelay)  /* ticks before a slide starts to move */                     \
  X(std::int16_t, slideDelay) /* delay setting of "_" */                                    \
  X(std::int16_t, slideTime)  /* time setting of "_" */                                     \
  X(bool, keepBend)           /* the next note keeps bend and the running slide */

enum class ChangedBy { kCommands, kPlayLoop };

// The song-wide values of play, X(type, name, changedBy): changedBy is kCommands for the
// values that a voice's commands set (the loop guard compares them), kPlayLoop for those that
// only the play loop and the loader set, which stay as they are while a voice reads.
#define QUAVLO_PLAYER_STATE_FIELDS(X)                                                          \
  X(std::int32_t, tempo, kCommands)           /* tick period is 573 / tempo ms; 0 ends play */ \
  X(std::int32_t, globalTranspose, kCommands) /* semitones added to every voice's notes */     \
  X(std::uint8_t, currentSection, kPlayLoop)                                                   \
  X(std::uint8_t, lastSection, kPlayLoop)                                                      \
  X(bool, sectionDone, kPlayLoop)       /* every voice of currentSection is done */            \
  X(bool, stopRequested, kPlayLoop)     /* play ends at this pass's section advance */         \
  X(bool, needsNewerVersion, kCommands) /* the song asked for a newer player; never cleared */ \
  X(std::int32_t, tickCount, kPlayLoop) /* ticks since start, never reset */

#define QUAVLO_DECLARE_FIELD(type, name, ...) type name{};

// The interpreter state of one voice. The same record serves the voice's number in every
// section; the section advance resets only pos, wait, the loop starts and the active flags.
struct VoiceState {
  QUAVLO_VOICE_STATE_FIELDS(QUAVLO_DECLARE_FIELD)
  bool operator==(const VoiceState&) const = default;
};

// The song-wide values of play.
struct PlayerState {
  QUAVLO_PLAYER_STATE_FIELDS(QUAVLO_DECLARE_FIELD)
  bool operator==(const PlayerState&) const = default;
};

#undef QUAVLO_DECLARE_FIELD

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
