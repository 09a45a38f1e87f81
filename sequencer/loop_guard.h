// SPDX-License-Identifier: MIT
// The loop guard: finds a song that loops forever without sounding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sequencer/voice_state.h"

namespace quavlo {

using Digest128 = std::array<std::uint8_t, 16>;

// BLAKE2b with a 16-byte digest and no key.
Digest128 Blake2b128(std::span<const std::uint8_t> data);

// The fields of the voice's state that the loop guard's key holds as they are.
constexpr bool InGuardKey(std::string_view field) {
  return field == "pos" || field == "loopCount" || field == "loop2Count" || field == "loopActive" ||
         field == "loop2Active" || field == "inCall";
}
// The fields of the rest of the state: the voice's other fields but its labels, and the
// song-wide values that commands set.
#define QUAVLO_COUNT_VOICE_REST(type, name) \
  +(!InGuardKey(#name) && !std::is_same_v<type, LabelTable>)
#define QUAVLO_COUNT_PLAYER_REST(type, name, by) +(ChangedBy::by == ChangedBy::kCommands)
inline constexpr std::size_t kGuardRestFields =
    std::size_t{0} QUAVLO_VOICE_STATE_FIELDS(QUAVLO_COUNT_VOICE_REST)
        QUAVLO_PLAYER_STATE_FIELDS(QUAVLO_COUNT_PLAYER_REST);
#undef QUAVLO_COUNT_VOICE_REST
#undef QUAVLO_COUNT_PLAYER_REST

struct CommandContext;

// Watches one voice's read for a jump that brings it back to a state it was in after an
// earlier jump of the same read. Everything the rest of the read depends on is in that state,
// so from there the voice would repeat the same commands for ever without waiting: the read
// fails at that jump. A read that waits or ends forgets the states. No count of commands or
// jumps is involved, so a long but finite read plays unchanged, however long it is.
//
// The first jumps of a read (up to tableJumps) go into a table of the states seen, which
// finds the first repeat at the jump that makes it. A state is kept as a key of 16 bytes:
// the fields that loops and calls move on every pass (pos, the loop counts, the loop and call
// flags) as they are, and the number of the rest of the state (everything else, the labels
// included). The rest changes far less often than the key: a jump compares it with the rest
// after the jump before, and only when it differs does it get a 128-bit digest, which finds
// the number of an equal rest seen earlier in the read. So the common jump costs a copy, a
// compare and a probe, and no digest at all.
//
// A read that jumps more often than that is looked at ahead, once: a silent copy of the voice
// (its own play state, kept from one look ahead to the next, on a device and a box that keep
// nothing) reads on from the state of the last jump the table holds, and Brent's cycle finder,
// which keeps two states and no table, tells whether the read ends (waits, is done or fails) or
// comes back to a state, and the jump where it first does. Then the read goes on with no
// more work than counting its jumps up to that one (and, when the cycle holds a state of the
// table, a look-up of each state in the table, which no longer grows). So the memory stays
// within the table's bound and the copies, and every song that waits plays as without the
// guard.
class LoopGuard {
 public:
  // The jumps of a read that the table holds: 32 KiB of keys and 24 KiB for the rests, kept
  // from read to read. A read of more jumps costs no more with the look ahead, which reads
  // it twice but keeps no state per jump, than with a table large enough for it.
  static constexpr std::size_t kTableJumps = std::size_t{1} << 10;

  LoopGuard() : LoopGuard(kTableJumps) {}
  // A guard whose table holds fewer jumps looks ahead sooner: for tests of the look ahead.
  explicit LoopGuard(std::size_t tableJumps);
  ~LoopGuard();
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;

  // A read begins (the voice's wait ran out). One guard serves read after read.
  void Begin();
  // Called right after every jump of the read, with pos at the jump's target; throws when
  // the state repeats.
  void AfterJump(const CommandContext& ctx) {
    ++jumps_;
    if (!lookedAhead_) {
      Record(ctx);
    } else if (jumps_ == failAt_ || (lookUp_ && InTable(ctx))) {
      ThrowLoops();
    }
  }

 private:
  struct Key {
    std::uint64_t lo = 0;  // pos, loopCount
    std::uint64_t hi = 0;  // loop2Count, the three flags, the number of the rest; bit 63 set
    bool operator==(const Key&) const = default;
  };
  // The fields of the rest but the labels, each widened to 32 bits.
  using Rest = std::array<std::int32_t, kGuardRestFields>;
  static constexpr std::uint32_t kNoRest = 0xFFFFFFF;  // a rest the table does not hold
  struct Snapshot;
  class Runner;  // a silent copy of the voice, for the look ahead

  [[noreturn]] static void ThrowLoops();
  static Rest RestOf(const CommandContext& ctx);
  static Key KeyOf(const CommandContext& ctx, std::uint32_t restNumber);
  // The jumps up to tableJumps: into the table, then the look ahead.
  void Record(const CommandContext& ctx);
  void LookAhead(const CommandContext& ctx);
  // Whether the state is one the table holds (after the look ahead: the table stays as it is).
  bool InTable(const CommandContext& ctx);
  // The number of the state's rest: the same number for equal rests within one read. With
  // add false, kNoRest for a rest that the table does not hold.
  std::uint32_t RestNumber(const CommandContext& ctx, bool add);
  Digest128 RestDigest();
  std::uint32_t NumberOf(const Digest128& d, bool add);
  // false when the key is there already; with add false, nothing is added.
  bool Insert(const Key& key, bool add = true);
  void GrowKeys();
  void GrowRests();

  std::size_t tableJumps_;
  std::size_t jumps_ = 0;
  // After the look ahead: the jump at which the read fails (0: none of its own), and whether
  // each state is to be looked up in the table.
  bool lookedAhead_ = false;
  std::size_t failAt_ = 0;
  bool lookUp_ = false;

  // The keys of the read: the first few in a list, the rest in an open-addressing table
  // (an all-zero slot is free: a key has bit 63 set).
  static constexpr std::size_t kFewKeys = 8;
  std::array<Key, kFewKeys> few_;
  std::size_t fewCount_ = 0;
  std::vector<Key> keys_;
  std::vector<Key> spareKeys_;  // the keys while the table grows
  std::size_t keyCount_ = 0;
  std::size_t startSlots_ = 64;  // the table's size when the list of keys is full

  // The rest after the latest jump, its labels and its number.
  bool haveRest_ = false;
  Rest rest_;
  LabelTable labels_;
  std::uint32_t restNumber_ = 0;
  bool labelsDigestKnown_ = false;
  Digest128 labelsDigest_;
  // The digests of the rests by number. Only the first rest of a read waits for its digest
  // until the rest changes; every later one has it from the start.
  std::vector<Digest128> restDigests_;
  bool firstRestDigested_ = false;
  std::vector<std::uint32_t> restSlots_;  // number + 1; 0 is a free slot

  // The play states of the two copies that the look ahead reads on, made at the first one.
  std::unique_ptr<PlayState> aheadState_;
  std::unique_ptr<PlayState> behindState_;
};

}  // namespace quavlo
