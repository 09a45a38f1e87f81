#!/usr/bin/env bash
# Builds and runs every test: the release build, then the whole suite under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset release
cmake --workflow --preset asan-ubsan
