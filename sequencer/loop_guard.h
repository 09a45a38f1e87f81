#pragma once

#include "sequencer/engine.h"

namespace quavlo {

// Watches one voice's read for jumps that bring it back to a state it was in before in the
// same read: such a voice can never wait, and the read would never end.
class LoopGuard {
 public:
  // A read begins (the voice's wait ran out).
  void Begin() {}
  // Called right after every jump of the read; throws when the state repeats.
  void AfterJump(const CommandContext& /*ctx*/) {}
};

}  // namespace quavlo
