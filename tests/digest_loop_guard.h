// SPDX-License-Identifier: MIT
// The plainest loop guard, for the tests to check the engine's against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sequencer/engine.h"
#include "sequencer/loop_guard.h"

namespace quavlo::test {

// The loop guard in its plainest form, which the engine's LoopGuard must agree with jump for
// jump: after every jump, a digest of the voice's whole state goes into one set, and a digest
// already there fails the read. Its memory grows with the jumps of a read, without a bound. It
// digests every field on every jump, so it is also the baseline of the guard's benchmark.
class DigestLoopGuard : public JumpWatch {
 public:
  void Begin() override;
  void AfterJump(const CommandContext& ctx) override;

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
  // The labels enter the state through their own digest, worked out again only when a "Q"
  // has changed them since the last jump.
  bool labelsKnown_ = false;
  std::array<std::int32_t, 256> labels_{};
  Digest128 labelsDigest_{};
};

}  // namespace quavlo::test
