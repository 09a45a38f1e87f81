#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the browser player into build/web/: the engine (the core and the C API) compiled to
# WebAssembly with Debian's emscripten (the web preset, into build/wasm/), the page's scripts
# bundled with esbuild from web/ (npm ci from its package-lock.json), and the soundfont the
# desktop plays with. The result is a static site: serve build/web/ from any web server.
#
#   scripts/build-web.sh            build the site
#   scripts/build-web.sh --engine   only the engine (what the node test needs)
set -euo pipefail
cd "$(dirname "$0")/.."

# Emscripten's JS optimizer needs Debian's acorn, which node does not look for by itself.
export NODE_PATH=/usr/share/nodejs
site=build/web
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2

cmake --preset web >/dev/null
cmake --build --preset web -j "${QUAVLO_JOBS:-6}"
mkdir -p "$site"
cp build/wasm/web/quavlo-engine.js build/wasm/web/quavlo-engine.wasm "$site/"
if [ "${1:-}" = "--engine" ]; then exit 0; fi

if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
(cd web && node build.mjs "../$site" "$soundfont")
echo "the page is in $site/ (serve it: python3 -m http.server -d $site --bind 127.0.0.1)"
