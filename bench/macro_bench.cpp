// SPDX-License-Identifier: MIT
// The macro passes: a full grid dense with references, the growth of the cost with the
// expanded size, the passes tried number by number as a baseline, and a reference bomb.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "song/macros.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace {

#if defined(__GLIBC__)
// glibc gives the top of its heap back to the kernel once enough of it is free, and whether
// that happens when a loaded grid is freed depends on what else the process holds at the
// time: the next load then faults its pages in anew (on this virtual machine some 3 ms of a
// 5 ms load) or it does not, from one choice of benchmarks to the next. Freed memory stays
// in the heap here, so that every iteration loads into the same warm heap; a first load in a
// fresh process pays for its pages whatever the passes do.
const bool kSteadyHeap = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();
#endif

using quavlo::HexPad;
using quavlo::kVoices;
using quavlo::Song;
using quavlo::Text;

constexpr int kPhrases = 8;  // the last sections: one voice each, pasted by "!P"
constexpr int kBase = 8;     // voices 0 to 7 of a section: its riffs
constexpr int kDrums = 2;    // voices 62 and 63: plain patterns

std::size_t Z(int i) {
  return static_cast<std::size_t>(i);
}

// A song of `sections` sections built as songs are built from riffs: the last eight sections
// are one-voice phrases of `phrase` notes. In every other section
// - voices 62 and 63 paste two phrases ("!P");
// - the riff voices 0 to 7 paste two phrases, take in both pattern voices ("!T3E", "!T3F")
//   and two phrase cells ("!X");
// - voices 8 to 61 paste two phrases, double two riff voices of their section ("!T") and
//   quote two riff voices of other sections ("!X").
// Every voice holds six references, and the riffs that "!T" and "!X" insert bring references
// of their own that the later tries replace.
std::string DenseSong(int sections, int phrase) {
  const int full = sections - kPhrases;
  std::string text;
  for (int s = 0; s < full; ++s) {
    if (s) text += '\xFE';
    for (int v = 0; v < kVoices; ++v) {
      if (v) text += '|';
      auto p = [&](int d) { return "!P" + HexPad(full + (s + 3 * v + d) % kPhrases, 2); };
      text += "l18c" + p(0) + "e" + p(1);
      if (v >= kVoices - kDrums) continue;
      if (v < kBase) {
        text += "!T3E<g!T3F>" + std::string("!X") + HexPad(full + (s + v) % kPhrases, 2) + "00" +
                "b!X" + HexPad(full + (s + v + 5) % kPhrases, 2) + "00";
      } else {
        auto x = [&](int d) {
          return "!X" + HexPad((s + 7 * v + d) % full, 2) + HexPad((v + d) % kBase, 2);
        };
        text += "o4!T" + HexPad(v % kBase, 2) + "d!T" + HexPad((v + 3) % kBase, 2) + "f" + x(1) +
                "a" + x(2);
      }
    }
  }
  for (int k = 0; k < kPhrases; ++k) {
    text += '\xFE';
    for (int i = 0; i < phrase; ++i) text += "cdefgab"[(i + k) % 7];
  }
  return "Dense\r\n" + text + "\r\n";
}

std::uint64_t ExpandedBytes(const Song& song) {
  std::uint64_t n = 0;
  for (int s = 0; s <= song.lastSection; ++s) {
    for (const Text& t : song.voiceText[Z(s)]) n += t.size();
  }
  return n;
}

void Report(benchmark::State& state, const std::string& bytes) {
  const Song song = quavlo::LoadSong(bytes);
  const auto expanded = static_cast<double>(ExpandedBytes(song));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["expanded_bytes"] = expanded;
  state.counters["expanded_bytes_per_s"] =
      benchmark::Counter(expanded, benchmark::Counter::kIsIterationInvariantRate);
  state.SetComplexityN(static_cast<std::int64_t>(expanded));
}

// Loads the song on every iteration; freeing the grid afterwards is not timed.
void LoadRepeatedly(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto song = std::make_unique<Song>(quavlo::LoadSong(bytes));
    benchmark::DoNotOptimize(song.get());
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
}

// The goal: 256 sections of 64 voices load and expand in under 20 ms.
void BM_LoadDenseGrid(benchmark::State& state) {
  const std::string bytes = DenseSong(256, 3);
  LoadRepeatedly(state, bytes);
  Report(state, bytes);
}
// This machine's neighbours slow single runs down by up to 2x: the fastest of the repetitions
// is the figure least disturbed, the median the one to expect.
double Fastest(const std::vector<double>& runs) {
  return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

BENCHMARK(BM_LoadDenseGrid)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);

// The same grid with longer phrases: the references stay, the expanded text grows.
void BM_LoadByExpandedSize(benchmark::State& state) {
  const std::string bytes = DenseSong(256, static_cast<int>(state.range(0)));
  LoadRepeatedly(state, bytes);
  Report(state, bytes);
}
BENCHMARK(BM_LoadByExpandedSize)
    ->RangeMultiplier(2)
    ->Range(1, 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Smaller grids of the same density, for the comparison with the baseline below.
void BM_LoadBySections(benchmark::State& state) {
  const std::string bytes = DenseSong(static_cast<int>(state.range(0)), 3);
  LoadRepeatedly(state, bytes);
  Report(state, bytes);
}
BENCHMARK(BM_LoadBySections)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The steps of one load of the 256-section grid, each timed on its own (in ms per load): where
// the time of BM_LoadDenseGrid goes.
void BM_LoadDenseGridBySteps(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string bytes = DenseSong(256, 3);
  std::array<double, 5> seconds{};
  for (auto _ : state) {
    auto song = std::make_unique<Song>();
    quavlo::MacroBudget budget;
    std::size_t step = 0;
    auto t = Clock::now();
    auto lap = [&] {
      const auto now = Clock::now();
      seconds[step++] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    quavlo::SongFileText file = quavlo::ParseSongFile(bytes);
    lap();
    std::vector<Text> sections = quavlo::SplitSections(file.songText);
    song->lastSection = static_cast<int>(sections.size()) - 1;
    lap();
    quavlo::ExpandSectionMacros(sections, budget);
    lap();
    quavlo::LoadedVoices loaded;
    quavlo::BuildVoiceGrid(sections, *song, budget, false, loaded);
    lap();
    quavlo::ExpandCrossMacros(*song, budget, false, loaded);
    lap();
    benchmark::DoNotOptimize(song.get());
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  const char* const names[] = {"parse_ms", "split_ms", "p_pass_ms", "grid_t_pass_ms", "x_pass_ms"};
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    state.counters[names[i]] = 1e3 * seconds[i] / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_LoadDenseGridBySteps)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The baseline: the three passes as their loops are stated, every number tried with a full
// search of the target (no cap; the dense song stays far below it).

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from);
  text = std::move(out);
}

void TryReplace(std::string& target, const std::string& ref, const std::string& source) {
  if (target.find(ref) != std::string::npos) ReplaceAll(target, ref, " " + source + "    ");
}

Song LiteralLoad(const std::string& bytes) {
  using quavlo::UpperAscii;
  std::vector<Text> sections = quavlo::SplitSections(quavlo::ParseSongFile(bytes).songText);
  const int n = static_cast<int>(sections.size());
  Song song;
  song.lastSection = n - 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      TryReplace(sections[Z(i)], "!P" + HexPad(j, 2), UpperAscii(sections[Z(j)]));
    }
  }
  for (int k = 0; k < n; ++k) {
    const std::vector<Text> pieces = quavlo::SplitTrimmed(sections[Z(k)], '|');
    const int m = static_cast<int>(pieces.size()) - 1;
    for (int v = 0; v < m && v < kVoices; ++v) {
      std::string& text = song.voiceText[Z(k)][Z(v)];
      text = UpperAscii(pieces[Z(v)]) + "    ";
      for (int j = 0; j < kVoices && j <= m; ++j) {
        TryReplace(text, "!T" + HexPad(j, 2), UpperAscii(pieces[Z(j)]));
      }
    }
  }
  std::vector<std::string> refs;
  for (int c = 0; c < kVoices; ++c) {
    for (int r = 0; r < n; ++r) refs.push_back("!X" + HexPad(r, 2) + HexPad(c, 2));
  }
  for (int s = 0; s < n; ++s) {
    for (int v = 0; v < kVoices; ++v) {
      for (int c = 0; c < kVoices; ++c) {
        for (int r = 0; r < n; ++r) {
          TryReplace(song.voiceText[Z(s)][Z(v)], refs[Z(c * n + r)], song.voiceText[Z(r)][Z(c)]);
        }
      }
    }
  }
  return song;
}

// Its "!X" pass makes (64 n)^2 searches: scale by (256 / n)^2 to the full grid.
void BM_LiteralLoopOrderBySections(benchmark::State& state) {
  const std::string bytes = DenseSong(static_cast<int>(state.range(0)), 3);
  if (LiteralLoad(bytes).voiceText != quavlo::LoadSong(bytes).voiceText) {
    state.SkipWithError("the baseline and the passes disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(LiteralLoad(bytes));
  Report(state, bytes);
}
BENCHMARK(BM_LiteralLoopOrderBySections)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The whole grid, against BM_LoadDenseGrid: about 6 s a run.
BENCHMARK(BM_LiteralLoopOrderBySections)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", Fastest);

// ---------------------------------------------------------------------------------------------
// A 1 KB file that asks for 2^100 copies fails before anything large is built: the time of one
// refusal, and the peak memory of a process that loads nothing but it.

std::string BombBytes() {
  std::string text;
  for (int j = 0; j < 100; ++j) text += "!P" + HexPad(j + 1, 2) + "!P" + HexPad(j + 1, 2) + '\xFE';
  return "Bomb\r\n" + text + "a\r\n";
}

// The peak resident size in KiB of a child process that runs load, or -1.
double ChildPeakKib(void (*load)()) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    load();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  return static_cast<double>(usage.ru_maxrss);
}

void LoadBomb() {
  try {
    quavlo::LoadSong(BombBytes());
  } catch (const quavlo::SongError&) {
  }
}
void LoadTiny() {
  quavlo::LoadSong("Tiny\r\na\r\n");
}

void BM_RejectBomb(benchmark::State& state) {
  const std::string bytes = BombBytes();
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(quavlo::LoadSong(bytes));
      state.SkipWithError("the bomb loaded");
      return;
    } catch (const quavlo::SongError&) {
    }
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_rss_kib"] = ChildPeakKib(LoadBomb);
  state.counters["peak_rss_kib_tiny_song"] = ChildPeakKib(LoadTiny);
}
BENCHMARK(BM_RejectBomb)->Unit(benchmark::kMicrosecond);

}  // namespace
