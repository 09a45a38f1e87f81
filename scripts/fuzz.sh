#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (preset "fuzz": clang with ASan and UBSan), replays the seed
# corpus, every regression input and the target's own corpus (fuzz/corpus/TARGET: the inputs
# the long runs kept, minimised) through each of them, then fuzzes each target for SECONDS
# (default 60), the targets side by side; a run of 600 seconds or more also starts from the
# kept corpus.
#
#   scripts/fuzz.sh [SECONDS]     (0: build and replay only)
#
# FUZZ_TARGETS="A B"  the targets to run (default: load_fuzz play_fuzz tools_fuzz import_fuzz)
# FUZZ_JOBS=N    parallel fuzzing processes per target (default 1; libFuzzer's -fork=N)
# FUZZ_WORK=DIR  where the growing corpora, logs and crash inputs are kept (default
#                build/fuzz/work; kept between runs, so every run starts from the last one)
# FUZZ_FLAGS=... more libFuzzer options, e.g. "-ignore_crashes=1 -ignore_timeouts=1" to
#                go on after a finding in a long run with FUZZ_JOBS > 1
#
# A finding fails the script (and, unless told to go on, stops its target); the input is
# left as FUZZ_WORK/artifacts/TARGET-crash-*, -timeout-*, -oom-* or -leak-*. Keep it as a
# regression test (tests/regressions_test.cpp or tests/golden/regressions/NAME.dat beside
# NAME.trace).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${FUZZ_JOBS:-1}
work=${FUZZ_WORK:-build/fuzz/work}
targets=(${FUZZ_TARGETS:-load_fuzz play_fuzz tools_fuzz import_fuzz})
bin=build/fuzz/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Seeds: the committed corpus, the examples and every golden song (the regressions among
# them), copied under names that keep their origin. import_fuzz has its MIDI files in its own
# corpus, fuzz/corpus/import_fuzz.
seeds=$work/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$work/artifacts"
while IFS= read -r -d '' f; do
  cp "$f" "$seeds/$(echo "$f" | tr '/' '_')"
done < <(find fuzz/corpus examples tests/golden -type f -name '*.dat' -print0 2>/dev/null)

# libFuzzer's own options for every run: the dictionary (of song text, or of MIDI files), a
# hang is any input that takes longer than 20 s (60 s for the tools, which may record an hour
# of play and run four tools on it), inputs up to 4 KiB (macros make them far longer), and a
# crash of ASan or UBSan ends the process.
common=(-rss_limit_mb=2560 -max_len=4096)
hang() { if [ "$1" = tools_fuzz ]; then echo -timeout=60; else echo -timeout=20; fi; }
dict() { if [ "$1" = import_fuzz ]; then echo -dict=fuzz/midi.dict; else echo -dict=fuzz/song.dict; fi; }
read -r -a extra <<<"${FUZZ_FLAGS:-}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for t in "${targets[@]}"; do
  kept=()
  if [ -d "fuzz/corpus/$t" ]; then kept=("fuzz/corpus/$t"); fi
  echo "== replay: $t on $(find "$seeds" -type f | wc -l) seeds and" \
    "$(find "$seeds" "${kept[@]}" -type f | wc -l) inputs in all"
  if ! find "$seeds" "${kept[@]}" -type f -print0 |
      xargs -0 -P "$(nproc)" -n 64 "$bin/$t" "${common[@]}" "$(dict "$t")" "$(hang "$t")" >"$work/$t-replay.log" 2>&1; then
    tail -n 40 "$work/$t-replay.log"
    echo "replay of the seeds FAILED for $t (log: $work/$t-replay.log)"
    status=1
  fi
done
[ "$status" -eq 0 ] || exit "$status"
if [ "$seconds" -eq 0 ]; then exit 0; fi  # libFuzzer reads 0 as "no limit"

stamp=$work/.started
touch "$stamp"
pids=()
for t in "${targets[@]}"; do
  corpus=$work/corpus-$t
  # The kept corpus was replayed above. A short run starts from the seeds and its own
  # corpus only: reading the kept one in again (some of its inputs record an hour of play)
  # would take the short run's whole time; a long run starts from it too.
  kept=()
  if [ -d "fuzz/corpus/$t" ] && [ "$seconds" -ge 600 ]; then kept=("fuzz/corpus/$t"); fi
  mkdir -p "$corpus"
  fork=()
  if [ "$jobs" -gt 1 ]; then fork=(-fork="$jobs"); fi
  echo "== fuzz: $t for ${seconds}s with $jobs process(es)"
  "$bin/$t" "${common[@]}" "$(dict "$t")" "$(hang "$t")" "${fork[@]}" "${extra[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$corpus" "$seeds" "${kept[@]}" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  # A slow unit (libFuzzer keeps any input over 10 s) is no finding; the hang limit decides.
  found=$(find "$work/artifacts" -name "$t-*" ! -name "$t-slow-unit-*" -newer "$stamp" | wc -l)
  if [ "$rc" -eq 0 ] && [ "$found" -eq 0 ]; then
    # A single process prints its final stats; the forked ones (FUZZ_JOBS > 1) only their
    # progress lines, "#RUNS: ...".
    runs=$({ grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" || true; } |
      awk '{s+=$2} END {print s+0}')
    [ "$runs" -gt 0 ] || runs=$({ grep -Eo '^#[0-9]+' "$work/$t.log" || true; } | tail -n 1 | tr -d '#')
    echo "$t: no findings, ${runs:-?} inputs run, corpus $(find "$work/corpus-$t" -type f | wc -l) files"
  else
    tail -n 60 "$work/$t.log"
    echo "$t: FINDING, $found input(s) (log: $work/$t.log; inputs: $work/artifacts/$t-*)"
    status=1
  fi
done
exit "$status"
