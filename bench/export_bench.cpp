// SPDX-License-Identifier: MIT
// The song tools' speed: a song recorded and written as a MIDI file, in ticks of play a
// second (the goal is at least 1,000,000).
#include <benchmark/benchmark.h>

#include <string>

#include "play/offline.h"
#include "tools/check.h"
#include "tools/check_findings.h"
#include "tools/export_midi.h"

namespace {

// Eight voices on eight channels, each with its program, in 32 sections: about 13,800 ticks
// and 9 minutes of play at tempo 15.
std::string LongSong() {
  std::string text;
  for (int s = 0; s < 32; ++s) {
    if (s) text += '\xFE';
    for (int v = 0; v < 8; ++v) {
      if (v) text += '|';
      if (s == 0) {
        const std::string hex = "0123456789ABCDEF";
        text += "T0F @" + hex.substr(static_cast<std::size_t>(v), 1) + " %1" +
                hex.substr(static_cast<std::size_t>(v), 1) + " ";
      }
      text += "L18 O" + std::to_string(2 + v % 4) + " X10 CEGE DFAF EGBG C.,02 /";
    }
  }
  return "Long\r\n" + text + "\r\n";
}

void BM_ExportLongSong(benchmark::State& state) {
  const quavlo::Song song = quavlo::LoadSong(LongSong());
  std::int64_t ticks = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const quavlo::Recording rec = quavlo::RecordSong(song);
    const quavlo::SmfFile smf = quavlo::EncodeSmf(rec);
    ticks += rec.end.at.pass;
    bytes = smf.bytes.size();
    benchmark::DoNotOptimize(smf.bytes.data());
  }
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
  state.counters["smf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportLongSong)->Unit(benchmark::kMillisecond);

// The whole check of the long song, and its reading of the voices for mistakes before play
// alone: the share of the check that the findings take.
void BM_CheckLongSong(benchmark::State& state) {
  const std::string bytes = LongSong();
  for (auto _ : state) {
    const quavlo::CheckResult r = quavlo::CheckSong(bytes, "long.dat");
    benchmark::DoNotOptimize(r.report.data());
  }
}
BENCHMARK(BM_CheckLongSong)->Unit(benchmark::kMillisecond);

void BM_FindSilentMistakesLongSong(benchmark::State& state) {
  const quavlo::Song song = quavlo::LoadSong(LongSong());
  for (auto _ : state) {
    const quavlo::FindingList f = quavlo::FindSilentMistakes(song, quavlo::kMaxCheckFindings);
    benchmark::DoNotOptimize(f.findings.data());
  }
}
BENCHMARK(BM_FindSilentMistakesLongSong)->Unit(benchmark::kMillisecond);

}  // namespace
