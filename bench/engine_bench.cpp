// SPDX-License-Identifier: MIT
// The sequencer's speed: a dense 64-voice song traced to nowhere.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "play/trace.h"

namespace {

// Both overrides report the characters as taken, so the stream stays good and no output device
// adds to the timing.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string DenseSong() {
  std::string text;
  for (int v = 0; v < 64; ++v) {
    // The bar goes before each voice but the first: 63 bars part 64 voices of 200 * 7 = 1400 notes
    // each.
    if (v) text += '|';
    for (int i = 0; i < 200; ++i) text += "CDEFGAB";
  }
  return "Dense\r\n" + text + "\r\n";
}

void BM_TraceDenseSong(benchmark::State& state) {
  const std::string song = DenseSong();
  NullBuffer null;
  std::ostream out(&null);
  std::int64_t ticks = 0;
  for (auto _ : state) {
    const quavlo::PlayEnd end = quavlo::TraceSong(song, out);
    ticks += end.at.pass;
  }
  // The sum covers all iterations, so kIsRate divides it by the whole run's time; 10 ticks count
  // as 640 voice ticks.
  state.counters["voice_ticks_per_s"] =
      benchmark::Counter(static_cast<double>(ticks) * 64, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceDenseSong)->Unit(benchmark::kMillisecond);

}  // namespace
