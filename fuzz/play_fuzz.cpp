// SPDX-License-Identifier: MIT
// Loads any bytes and plays them on a virtual clock for a bounded number of ticks into a
// recording output that checks the output contract (play_contract.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/play_contract.h"

namespace {
// Bounded so that one input runs in milliseconds; songs that wait reach it quickly.
constexpr std::int32_t kTickLimit = 2000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The size picks whether (and at which poll) a stop request arrives, so that the bytes
  // keep their meaning for the other target: one input in four is stopped at a poll.
  const int stopAtPoll = size % 4 == 3 ? static_cast<int>(1 + (size / 4) % 40) : 0;
  // One in four of the others answers one of its first four "!M" boxes with an interrupt.
  const int interruptAtBox = size % 4 == 1 ? static_cast<int>(1 + (size / 4) % 4) : 0;
  const quavlo::ContractRun run =
      quavlo::RunContract(bytes, kTickLimit, stopAtPoll, interruptAtBox);
  if (!run.breach.empty()) {
    std::fprintf(stderr, "play contract broken: %s\n", run.breach.c_str());
    std::abort();
  }
  return 0;
}
