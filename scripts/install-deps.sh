#!/usr/bin/env bash
# Installs the Debian 12 packages that quavlo builds, tests and plays with. Idempotent; run
# as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 clang clang-format
  # libFuzzer and the sanitizer runtimes for clang (the fuzz preset)
  libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the built-in synth: FluidSynth (its CMake files need the fluidsynth program too) with the
  # JACK2 library, and a small General MIDI soundfont
  libfluidsynth-dev fluidsynth libjack-jackd2-dev libasound2-dev timgm6mb-soundfont
  # MIDI ports; a JACK server (dummy backend) and jack_midi_dump for the end-to-end port test
  librtmidi-dev jackd2
  # cyclictest, the wake-up latency floor that bench/live_timing.py compares against
  rt-tests
  # the windows (FLTK's CMake files need the fluid program too) and a font for them
  libfltk1.3-dev fluid fonts-dejavu-core
  # window tests and screenshots: a virtual X server and tools to find, drive and grab windows
  xvfb xauth xdotool x11-utils x11-apps xclip imagemagick
  # the song tools' tests: an independent MIDI-file reader and an audio analyser
  python3-mido sox
)

"$(dirname "$0")/apt-install.sh" "${packages[@]}"
