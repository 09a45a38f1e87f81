// SPDX-License-Identifier: MIT
// The cost of the guard against reads that never wait, on reads with many jumps.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "play/trace.h"
#include "sequencer/engine.h"
#include "sequencer/loop_guard.h"
#include "tests/digest_loop_guard.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// One read of 65535 jumps: loop A of 256 passes around loop B of 256 passes of a
// zero-length note, then a note that waits.
void BM_LongFiniteRead(benchmark::State& state) {
  const std::string song = "Long read\r\nL00KJFF`ZFFC~*L0CD\r\n";
  NullBuffer null;
  std::ostream out(&null);
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::TraceSong(song, out));
  state.counters["jumps_per_s"] =
      benchmark::Counter(65535.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LongFiniteRead)->Unit(benchmark::kMillisecond);

// The same nesting without notes, so that the guard's share stands out: 65535 jumps and no
// messages.
void BM_LongFiniteReadSilent(benchmark::State& state) {
  const std::string song = "Long read\r\nKJFF`ZFF~*\r\n";
  NullBuffer null;
  std::ostream out(&null);
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::TraceSong(song, out));
  state.counters["jumps_per_s"] =
      benchmark::Counter(65535.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LongFiniteReadSilent)->Unit(benchmark::kMillisecond);

// Reads of more jumps than the guard's table holds, which it looks ahead on: 589823 jumps
// (loop A of 256 passes around loop B of 256 passes of four calls), then a note that waits.
void BM_ReadPastTheTable(benchmark::State& state) {
  const std::string song = "Long read\r\nQ00RKJFF`ZFFW00W00W00W00~*C\r\n";
  NullBuffer null;
  std::ostream out(&null);
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::TraceSong(song, out));
  state.counters["jumps_per_s"] =
      benchmark::Counter(589823.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadPastTheTable)->Unit(benchmark::kMillisecond);

// A read of 1024 jumps in every other tick, for 1000 reads: each one passes the table.
void BM_ReadsOfAThousandJumps(benchmark::State& state) {
  const std::string song = "Thousand jumps\r\nL02Q00KJ1F`Z1F~*CW00\r\n";
  NullBuffer null;
  std::ostream out(&null);
  quavlo::TraceOptions options;
  options.tickLimit = 2000;
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::TraceSong(song, out, options));
  state.counters["jumps_per_s"] =
      benchmark::Counter(1000.0 * 1024, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadsOfAThousandJumps)->Unit(benchmark::kMillisecond);

// The digest of one state record's worth of bytes.
void BM_Blake2b128(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::Blake2b128(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake2b128)->Arg(109)->Arg(1024);

}  // namespace

namespace {

using quavlo::test::DigestLoopGuard;

// The time an iteration takes, in nanoseconds for each of its jumps.
benchmark::Counter NsPerJump(double jumps) {
  return benchmark::Counter(
      jumps / 1e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Voice 0 of a song, as a guard sees it after a jump.
struct OneVoice {
  explicit OneVoice(std::string_view bytes) : song(quavlo::LoadSong(bytes)) {}
  quavlo::VoiceState& voice() { return st.voices[0]; }

  quavlo::Song song;
  quavlo::PlayState st = quavlo::InitialPlayState(song);
  NullBuffer null;
  std::ostream sink{&null};
  quavlo::TraceWriter out{sink};
  quavlo::MidiDevice midi{out};
  quavlo::Sequencer seq{song, st, midi, out};
  quavlo::Read read;
  quavlo::CommandContext ctx{seq, 0, st.voices[0], song.voiceText[0][0], read};
};

// The guard before and after, beside each other: run with
//   --benchmark_filter='PerJump|OneJump' --benchmark_repetitions=15
//   --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// so that the repetitions of both alternate in one run, and compare the medians.

// The guard on its own: the states after the 65535 jumps of loop A of 256 passes around
// loop B of 256 passes, as the engine hands them over (pos at the loop's start, the counts
// stepping down), with nothing else of the read. Past the jumps its table holds, the engine's
// guard looks ahead: its copy of the voice reads the rest of the loops from that state.
template <typename Guard>
void BM_GuardAlonePerJump(benchmark::State& state) {
  OneVoice one("Jumps\r\nKJFF`ZFF~*\r\n");
  quavlo::VoiceState& v = one.voice();
  Guard guard;
  for (auto _ : state) {
    guard.Begin();
    v.loopActive = true;
    v.loop2Active = true;
    for (int a = 255; a >= 0; --a) {
      v.loopCount = a;
      for (int b = 254; b >= 0; --b) {
        v.pos = 4;
        v.loop2Count = b;
        guard.AfterJump(one.ctx);
      }
      if (a > 0) {
        v.pos = 1;
        v.loop2Count = 255;
        guard.AfterJump(one.ctx);
      }
    }
  }
  state.counters["ns_per_jump"] = NsPerJump(65535);
}
BENCHMARK(BM_GuardAlonePerJump<quavlo::LoopGuard>)
    ->Name("BM_GuardAlonePerJump/now")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuardAlonePerJump<DigestLoopGuard>)
    ->Name("BM_GuardAlonePerJump/digest_every_jump")
    ->Unit(benchmark::kMicrosecond);

// The common read of a song: one jump (a loop's end, back to a note that waits).
template <typename Guard>
void BM_GuardAloneOneJumpRead(benchmark::State& state) {
  OneVoice one("One jump\r\nKJ10C*\r\n");
  quavlo::VoiceState& v = one.voice();
  v.loopActive = true;
  v.pos = 1;
  Guard guard;  // one for every read, as the engine has
  for (auto _ : state) {
    guard.Begin();
    v.loopCount = (v.loopCount + 1) & 15;
    guard.AfterJump(one.ctx);
    benchmark::DoNotOptimize(guard);
  }
}
BENCHMARK(BM_GuardAloneOneJumpRead<quavlo::LoopGuard>)->Name("BM_GuardAloneOneJumpRead/now");
BENCHMARK(BM_GuardAloneOneJumpRead<DigestLoopGuard>)
    ->Name("BM_GuardAloneOneJumpRead/digest_every_jump");

// The whole read through the engine: one tick of the same nested loops, then a note that
// waits (the 29-byte song that kept the song tools busy for hours does this in every other
// tick). watch: the guard put in, or the engine's own.
void ReadPerJump(benchmark::State& state, quavlo::JumpWatch* watch) {
  const quavlo::Song song = quavlo::LoadSong("Long read\r\nKJFF`ZFF~*C\r\n");
  NullBuffer null;
  std::ostream sink(&null);
  quavlo::TraceWriter out(sink);
  for (auto _ : state) {
    quavlo::PlayState st = quavlo::InitialPlayState(song);
    quavlo::MidiDevice midi(out);
    midi.Open();
    quavlo::Sequencer seq{song, st, midi, out};
    seq.jumpWatch = watch;
    quavlo::Tick(seq);
  }
  state.counters["ns_per_jump"] = NsPerJump(65535);
}

void BM_ReadPerJumpNow(benchmark::State& state) {
  ReadPerJump(state, nullptr);
}
BENCHMARK(BM_ReadPerJumpNow)->Unit(benchmark::kMicrosecond);

void BM_ReadPerJumpDigestEveryJump(benchmark::State& state) {
  DigestLoopGuard guard;
  ReadPerJump(state, &guard);
}
BENCHMARK(BM_ReadPerJumpDigestEveryJump)->Unit(benchmark::kMicrosecond);

}  // namespace
