// SPDX-License-Identifier: MIT
// The loop guard: finds a song that loops forever without sounding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sequencer/engine.h"

namespace quavlo {

using Digest128 = std::array<std::uint8_t, 16>;

// BLAKE2b with a 16-byte digest and no key.
Digest128 Blake2b128(std::span<const std::uint8_t> data);

// Watches one voice's read for a jump that brings it back to a state it was in after an
// earlier jump of the same read. Everything the rest of the read depends on is in that state,
// so from there the voice would repeat the same commands for ever without waiting: the read
// fails at that jump. A read that waits or ends forgets the states. No count of commands is
// involved, so a long but finite read plays unchanged.
//
// A state is kept as a key of 16 bytes: the fields that loops and calls move on every pass
// (pos, the loop counts, the loop and call flags) as they are, and the number of the rest of
// the state (everything else, the labels included). The rest changes far less often than the
// key: a jump compares it with the rest after the jump before, and only when it differs does
// it get a 128-bit digest, which finds the number of an equal rest seen earlier in the read.
// So the common jump costs a copy, a compare and a probe, and no digest at all.
class LoopGuard {
 public:
  // A read that jumps more often than this without waiting fails: the bound on the memory
  // the guard may take (the keys in a table at most half full, 32 MiB, and the digests of the
  // rests with their table, 24 MiB, at most).
  static constexpr std::size_t kMaxJumpsPerRead = std::size_t{1} << 20;

  // A read begins (the voice's wait ran out). One guard serves read after read.
  void Begin();
  // Called right after every jump of the read, with pos at the jump's target; throws when
  // the state repeats.
  void AfterJump(const CommandContext& ctx);

 private:
  struct Key {
    std::uint64_t lo = 0;  // pos, loopCount
    std::uint64_t hi = 0;  // loop2Count, the three flags, the number of the rest; bit 63 set
    bool operator==(const Key&) const = default;
  };
  // The fields of the rest but the labels, each widened to 32 bits.
  using Rest = std::array<std::int32_t, 24>;

  static Rest RestOf(const CommandContext& ctx);
  // The number of the state's rest: the same number for equal rests within one read.
  std::uint32_t RestNumber(const CommandContext& ctx);
  Digest128 RestDigest();
  std::uint32_t NumberOf(const Digest128& d);
  // false when the key is there already
  bool Insert(const Key& key);
  void GrowKeys();
  void GrowRests();

  std::size_t jumps_ = 0;

  // The keys of the read: the first few in a list, the rest in an open-addressing table
  // (an all-zero slot is free: a key has bit 63 set).
  static constexpr std::size_t kFewKeys = 8;
  std::array<Key, kFewKeys> few_;
  std::size_t fewCount_ = 0;
  std::vector<Key> keys_;
  std::vector<Key> spareKeys_;  // the keys while the table grows
  std::size_t keyCount_ = 0;
  static constexpr std::size_t kKeptSlots = std::size_t{1} << 21;
  std::size_t startSlots_ = 64;  // the table's size when the list of keys is full

  // The rest after the latest jump, its labels and its number.
  bool haveRest_ = false;
  Rest rest_;
  std::array<std::int32_t, 256> labels_;
  std::uint32_t restNumber_ = 0;
  bool labelsDigestKnown_ = false;
  Digest128 labelsDigest_;
  // The digests of the rests by number. Only the first rest of a read waits for its digest
  // until the rest changes; every later one has it from the start.
  std::vector<Digest128> restDigests_;
  bool firstRestDigested_ = false;
  std::vector<std::uint32_t> restSlots_;  // number + 1; 0 is a free slot
};

}  // namespace quavlo
