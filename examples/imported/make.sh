#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the three imported examples from their sources: band.mid (written by band.py with
# Debian's mido), soldiers-joy.mid (abc2midi of soldiers-joy.abc) and demo.mid (the
# player's own export of examples/demo.dat), then the song of each with quavlo --import.
# What the import chose goes to NAME.choices, which docs/song-tools.md points to.
#
#   examples/imported/make.sh [QUAVLO]   (default: build/release/quavlo)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quavlo=$(realpath "${1:-$here/../../build/release/quavlo}")
cd "$here"
/usr/bin/python3 band.py band.mid
abc2midi soldiers-joy.abc -o soldiers-joy.mid >/dev/null
"$quavlo" --export demo.mid ../demo.dat
for name in band soldiers-joy demo; do
  rm -f "$name.dat"
  "$quavlo" --import "$name.mid" -o "$name.dat" 2>&1 | sed "s|^$name.mid: ||" >"$name.choices"
  "$quavlo" --check "$name.dat" >/dev/null
done
