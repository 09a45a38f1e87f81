// SPDX-License-Identifier: MIT
// The render's resampler on a second of stereo noise, from the synth's rates of the usual
// tick periods to 44.1 kHz: 44.8 kHz (10 ms ticks), 64000 * 5 / 7 Hz (7 ms), 64 kHz (3 ms).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tools/resampler.h"

namespace {

void BM_Resample(benchmark::State& state) {
  const std::int64_t num = state.range(0);
  const std::int64_t den = state.range(1);
  const auto frames = static_cast<std::size_t>(num / den);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = noise(random);
    right[i] = noise(random);
  }
  std::vector<float> out;
  quavlo::Resampler r(num, den, 44100);  // its kernel is made once a render
  for (auto _ : state) {
    // In the render's pieces of at most 4096 frames.
    for (std::size_t at = 0; at < frames; at += 4096) {
      out.clear();
      r.Push(&left[at], &right[at], std::min<std::size_t>(4096, frames - at), out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_Resample)->Args({44800, 1})->Args({320000, 7})->Args({64000, 1});

}  // namespace
