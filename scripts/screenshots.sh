#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes docs/manual.md's pictures of the notice window and the "!M" box: runs the player in a
# virtual X server, grabs each window as it opens and closes it from the keyboard.
#   scripts/screenshots.sh [QUAVLO]   (default build/release/quavlo; writes docs/*.png)
# Needs xvfb-run, xdotool, xwd and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${INSIDE_XVFB:-}" ]; then
  quavlo=$(realpath "${1:-build/release/quavlo}")
  INSIDE_XVFB=1 exec xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$0" "$quavlo"
fi

quavlo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work JACK_NO_START_SERVER=1
mkdir -p docs

# shot SONG_TEXT CAPTION_REGEX OUT.png: plays the song, grabs its window, closes it with Enter.
shot() {
  printf '%s\r\n' "$1" >"$work/song.dat"
  "$quavlo" --quiet "$work/song.dat" 2>/dev/null &
  local pid=$! wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n1) && [ -n "$wid" ] && break
    sleep 0.05
  done
  [ -n "$wid" ] || { echo "no window $2" >&2; kill "$pid"; exit 1; }
  sleep 0.3  # let it draw
  xwd -silent -id "$wid" | /usr/bin/convert xwd:- "png:$3"
  xdotool mousemove --window "$wid" 5 5 windowfocus --sync "$wid" key Return
  wait "$pid" || true
  echo "$3"
}

shot $'Demo song\r\nCL20 !MThe band comes in after this box.*CDE' '^!M$' docs/message-box.png
shot $'Demo song\r\nC Y06' '^Demo song$' docs/notice-window.png
