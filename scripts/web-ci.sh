#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The browser player's checks: builds the site (scripts/build-web.sh), compares the wasm
# engine with the native program on every golden song and example (the release build must
# exist: scripts/test.sh makes it first), packs the engine for npm and tries the package as
# a consumer would, then drives the page in Debian's chromium. Needs
# emscripten, chromium and npm (scripts/install-deps.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."
native=${QUAVLO_NATIVE:-build/release/quavlo}
./scripts/build-web.sh
node --no-experimental-fetch tests/web/engine.test.mjs build/web "$native"
# the engine's npm package, installed from its tarball by a consumer of its own
node web/npm/build.mjs build/wasm/web build/npm
node tests/web/npm.test.mjs build/npm/quavlo-*.tgz "$native"
# the site as it is deployed: Debian's nginx with web/deploy/ (gzip, cache lifetimes, CSP)
QUAVLO_SERVER=nginx node tests/web/browser.test.mjs build/web
