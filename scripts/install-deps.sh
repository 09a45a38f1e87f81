#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that quavlo builds and plays with; with --test, also the
# tools its tests, fuzzing, benchmarks and CI use (clang, the sanitizer and fuzzer runtimes,
# a virtual X server, ImageMagick, the shells of the completions, emscripten, chromium and
# npm for the browser player, ...). Idempotent; run as
# root (or with sudo available).
#
#   scripts/install-deps.sh          build and play: cmake --preset release and the program
#   scripts/install-deps.sh --test   and everything scripts/test.sh and .ci/run need
set -euo pipefail

case "${1:-}" in
  "") test=0 ;;
  --test) test=1 ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config python3
  # the release preset builds the unit tests and the benchmarks too
  libgtest-dev libgmock-dev libbenchmark-dev
  # the built-in synth: FluidSynth (its CMake files need the fluidsynth program too) with the
  # JACK2 library, and a small General MIDI soundfont
  libfluidsynth-dev fluidsynth libjack-jackd2-dev libasound2-dev timgm6mb-soundfont
  # the render's audio files (WAV, FLAC, Ogg Vorbis, Opus)
  libsndfile1-dev
  # MIDI ports
  librtmidi-dev
  # the windows (FLTK's CMake files need the fluid program too) and a font for them
  libfltk1.3-dev fluid fonts-dejavu-core
  # the language server's JSON (quavlo --lsp)
  nlohmann-json3-dev
  # the example host that plays through SDL2's audio callback
  libsdl2-dev
)
test_packages=(
  clang clang-format
  # libFuzzer and the sanitizer runtimes for clang (the fuzz preset)
  libclang-rt-14-dev
  # a JACK server (dummy backend) and jack_midi_dump for the end-to-end port test
  jackd2
  # cyclictest, the wake-up latency floor that bench/live_timing.py compares against
  rt-tests
  # window tests and screenshots: a virtual X server and tools to find, drive and grab windows
  xvfb xauth xdotool x11-utils x11-apps xclip imagemagick
  # the song tools' tests: an independent MIDI-file reader and writer, an audio analyser, an
  # Opus decoder (sox has none), and abc2midi for the import's tunes
  python3-mido sox opus-tools abcmidi
  # the manual page's and the completions' tests: groff, and the three shells
  groff-base bash-completion zsh fish
  # the test that error lines read in vim's quickfix list as gcc's do
  vim
  # the Debian packages (dpkg-buildpackage, debhelper), lintian, and the clean Debian 12 they
  # are tried on
  dpkg-dev debhelper file mmdebstrap lintian
  # the library's ABI against the release's (abidw, abidiff)
  abigail-tools
  # a host's `pkg-config --static` link of libquavlo.a: FluidSynth's libsndfile names LAME,
  # whose development files Debian's libsndfile1-dev does not bring
  libmp3lame-dev
  # the language server's test with a real editor's client (neovim headless)
  neovim
  # the browser player: the engine in WebAssembly, node and npm for the page's scripts and
  # tests (web/package-lock.json), the browser they drive, and Debian's acorn that
  # emscripten's optimizer uses; nginx, which the browser tests serve the site with, as
  # web/deploy/ configures it
  emscripten nodejs chromium node-acorn nginx
)
if [ "$test" -eq 1 ]; then
  packages+=("${test_packages[@]}")
  # npm: Debian's, unless a node installed from elsewhere brings its own
  command -v npm >/dev/null || packages+=(npm)
fi

"$(dirname "$0")/apt-install.sh" "${packages[@]}"
