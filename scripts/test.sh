#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: the release build, then the browser player's (the engine in
# WebAssembly against the program, the page in chromium), the VS Code package's (its grammar
# against the language server, the .vsix), then the whole suite under ASan
# and UBSan, then a brief fuzz of each libFuzzer target (its seeds and regression inputs
# replayed first). QUAVLO_FUZZ_SECONDS sets the fuzzing time per target (default 60; 0 only
# replays).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset release
./scripts/web-ci.sh
./scripts/editors-ci.sh
cmake --workflow --preset asan-ubsan
./scripts/fuzz.sh "${QUAVLO_FUZZ_SECONDS:-60}"
