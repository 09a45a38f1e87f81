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
// fails at that jump. States are kept as 128-bit digests; a read that waits or ends forgets
// them. No count of commands is involved, so a long but finite read plays unchanged.
class LoopGuard {
 public:
  // A read that jumps more often than this without waiting fails: the bound on the memory
  // the guard may take (16 bytes a state in a table at most half full: 32 MiB at most).
  static constexpr std::size_t kMaxJumpsPerRead = std::size_t{1} << 20;

  // A read begins (the voice's wait ran out).
  void Begin();
  // Called right after every jump of the read, with pos at the jump's target; throws when
  // the state repeats.
  void AfterJump(const CommandContext& ctx);

 private:
  // An open-addressing set of digests. Digests are uniform, so their first bytes serve as
  // the slot number.
  class DigestSet {
   public:
    void Clear();
    // false when the digest is in the set already
    bool Insert(const Digest128& d);

   private:
    void Grow();
    std::vector<Digest128> slots_;  // all zeros marks a free slot
    std::size_t size_ = 0;
    bool hasZero_ = false;  // the all-zero digest itself is in the set
  };

  Digest128 StateDigest(const CommandContext& ctx);

  DigestSet seen_;
  std::size_t jumps_ = 0;
  // The labels enter the state through their own digest, worked out again only when a "Q"
  // has changed them since the last jump.
  bool labelsKnown_ = false;
  std::array<std::int32_t, 256> labels_;
  Digest128 labelsDigest_{};
};

}  // namespace quavlo
