// The cost of the guard against reads that never wait, on reads with many jumps.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "play/trace.h"
#include "sequencer/loop_guard.h"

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

// The digest of one state record's worth of bytes.
void BM_Blake2b128(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(quavlo::Blake2b128(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake2b128)->Arg(109)->Arg(1024);

}  // namespace
