#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library as a host outside this tree uses it: installs the release build into a fresh
# prefix with `cmake --install`, then builds examples/host.c there against the installed
# files only, in two ways:
#   - with pkg-config: cc host.c $(pkg-config --cflags --libs quavlo), and linked to
#     libquavlo.a with what `pkg-config --static` adds;
#   - as a CMake project (packaging/consumer/) with find_package(quavlo), once linked to
#     quavlo::quavlo (the shared library) and once to quavlo::quavlo_static;
# and checks that each host prints, for every golden song and the demo song, exactly the
# bytes `quavlo --trace` prints (stdout and exit status), also with --ticks on a few.
# Prints one line per failed check and "N passed, N failed" at the end. Builds the release
# preset when it is missing (scripts/test.sh has built it in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ ! -x build/release/quavlo ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 6
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install build/release --prefix "$prefix" >/dev/null
quavlo=$prefix/bin/quavlo

# The host's source alone, away from the tree's headers.
mkdir "$work/src"
cp examples/host.c packaging/consumer/CMakeLists.txt "$work/src/"
cd "$work/src"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir quavlo)
# shellcheck disable=SC2046  # pkg-config's flags are separate words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o host_pc host.c \
  $(pkg-config --cflags --libs quavlo) -Wl,-rpath,"$libdir"
# The static library with what --static adds: the core, FluidSynth and the C++ runtime.
static_libs=" $(pkg-config --static --libs quavlo) "
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o host_pc_static host.c \
  $(pkg-config --cflags quavlo) "$libdir/libquavlo.a" ${static_libs/ -lquavlo / }
run() {  # runs a build step, showing its output only when it fails
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; exit 1; }
}
run cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror"
run cmake --build build

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# Each host runs on the library of the prefix, not on one of the build tree.
for host in host_pc build/host_shared; do
  lib=$(ldd "$host" | awk '/libquavlo\.so/ { print $3 }')
  case $lib in
    "$prefix"/*) pass ;;
    *) fail "$host links the installed libquavlo.so.0" "it loads '${lib:-nothing}'" ;;
  esac
done
for host in host_pc_static build/host_static; do
  if ldd "$host" | grep -q libquavlo; then
    fail "$host has the library inside" "it loads libquavlo.so"
  else
    pass
  fi
done

# Compares every host with the program on one song and one set of options.
compare() {
  local song=$1
  shift
  local want got wrc grc
  want=$("$quavlo" --trace "$@" "$song" 2>/dev/null; echo "rc=$?")
  for host in host_pc host_pc_static build/host_shared build/host_static; do
    got=$("./$host" "$@" "$song" 2>/dev/null; echo "rc=$?")
    if [ "$got" == "$want" ]; then
      pass
    else
      wrc=${want##*rc=}
      grc=${got##*rc=}
      fail "$host ${*:+$* }${song#"$root"/}" \
        "$(diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed -n 2p) (status $grc, quavlo $wrc)"
    fi
  done
}

songs=("$root/examples/demo.dat")
while IFS= read -r song; do songs+=("$song"); done \
  < <(find "$root/tests/golden" -name '*.dat' | sort)
for song in "${songs[@]}"; do
  args=()
  if [ -f "${song%.dat}.args" ]; then read -ra args <"${song%.dat}.args"; fi
  compare "$song" ${args[@]+"${args[@]}"}
done
# The tick limit, at the first tick, inside a section and past the song's end; and a song
# that cannot be read.
for ticks in 1 77 100000; do
  compare "$root/examples/demo.dat" --ticks "$ticks"
done
compare "$root/tests/golden/flow/loop-carry.dat" --ticks 5
compare "$work/no-such-song.dat"

# Only quavlo_ names leave the static library: a host may use any other name itself. Checked
# on the symbols and by linking a host that defines a name the library uses inside.
leaked=$(nm -g --defined-only "$libdir/libquavlo.a" | awk 'NF == 3 && $3 !~ /^quavlo_/ { print $3 }')
if [ -z "$leaked" ]; then pass; else fail "libquavlo.a exports only quavlo_ names" "$(echo $leaked | head -c 300)"; fi
printf 'int SmfSettingsOf(void);\nint SmfSettingsOf(void) { return 7; }\n' >"$work/clash.c"
# shellcheck disable=SC2046,SC2086
if cc -std=c99 -o host_clash host.c "$work/clash.c" $(pkg-config --cflags quavlo) \
  "$libdir/libquavlo.a" ${static_libs/ -lquavlo / } 2>"$work/clash.log" &&
  [ "$(./host_clash "$root/examples/demo.dat" | sha256sum)" == "$("$quavlo" --trace "$root/examples/demo.dat" | sha256sum)" ]; then
  pass
else
  fail "a host with a name of its own that the library uses inside links the static library" "$(head -3 "$work/clash.log")"
fi
# A host of the shared library alone finds the package where FluidSynth's CMake package
# cannot be loaded (Debian's libfluidsynth-dev without the fluidsynth program): a stand-in
# for it that fails first on the search path must never be read.
mkdir -p "$work/broken/lib/cmake/FluidSynth" "$work/shared-only"
echo 'message(FATAL_ERROR "FluidSynth package read")' >"$work/broken/lib/cmake/FluidSynth/FluidSynthConfig.cmake"
cat >"$work/shared-only/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(shared_only LANGUAGES C)
find_package(quavlo 0.1 REQUIRED)
add_executable(host_shared "$work/src/host.c")
target_link_libraries(host_shared PRIVATE quavlo::quavlo)
EOF
if cmake -S "$work/shared-only" -B "$work/shared-only/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/broken;$prefix" >"$work/shared-only.log" 2>&1 &&
  cmake --build "$work/shared-only/build" >>"$work/shared-only.log" 2>&1; then
  pass
else
  fail "find_package(quavlo) for the shared library never reads FluidSynth's CMake package" \
    "$(grep -m1 -i error "$work/shared-only.log")"
fi

echo "consumer-ci: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
