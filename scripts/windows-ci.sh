#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program: cross-compiles it with mingw-w64 and runs it under wine, headless.
#   - the unit and golden tests, built for Windows, pass;
#   - every golden song (tests/golden/**/NAME.dat, with NAME.args) traces byte for byte as the
#     Linux build traces it, with the same exit status;
#   - the song tools without the synth: --export, --roll and --check give the Linux build's
#     bytes; --render says that it needs the synth, and writes nothing; the song file itself
#     is never a target, named or read on standard input; --import never goes over a file
#     beside its MIDI file; a target name of 255 characters works;
#   - a short live play ends on its own with status 0, in silence (wine has no MIDI mapper)
#     and on time;
#   - a stop request in C:\qvstop.dat ends a long play, and the byte is answered with 0;
#   - a second instance ends at once with status 3 while the first plays on;
#   - quavlo --stop with no player writes nothing and fails; --stop --wait returns once the
#     player has ended;
#   - Ctrl-C (SIGINT, which wine turns into the console's Ctrl-C) silences and ends play;
#   - the playback controls in live play: --from, --to and --mute send the messages the Linux
#     build sends; --loop plays again until a stop request; --watch reloads each save;
#   - under Xvfb: the notice window at its size at 96 and at 144 dots per inch, ended from the
#     keyboard, and the "!M" box; Ctrl-C ends either with status 130.
# Prints one line per check and "N passed, N failed" at the end. Needs the Linux release
# build for the reference traces (builds it when missing). SCREENSHOT=FILE.png also saves a
# picture of the notice window (in wine's own desktop, which draws the title bar).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

stamp() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }

t=$(stamp)
./scripts/install-windows-deps.sh
echo "windows-ci: packages ready in $(since "$t") s"

t=$(stamp)
cmake --preset windows >/dev/null
cmake --build --preset windows
exe=$root/build/windows/quavlo.exe    # console
exew=$root/build/windows/quavlow.exe  # no console
echo "windows-ci: cross-built in $(since "$t") s"
if [ ! -x build/release/quavlo ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quavlo -j4
fi
linux=$root/build/release/quavlo

work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# No audio drivers (there is no sound device: they would only print ALSA errors), and none of
# the prompts for Mono and Gecko, which the player does not need.
export WINEDLLOVERRIDES="winealsa.drv,winepulse.drv,wineoss.drv=d;mscoree,mshtml=;winemenubuilder.exe=d"
t=$(stamp)
wineboot -i >/dev/null 2>&1
wineserver -w
echo "windows-ci: wine prefix made in $(since "$t") s"
stopfile=$WINEPREFIX/drive_c/qvstop.dat

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# Runs the Windows program; sets rc.
win() {
  set +e
  wine "$exe" "$@"
  rc=$?
  set -e
}

# --- the unit and golden tests, built for Windows -------------------------------------------
t=$(stamp)
# The server and wine's own background processes start once, here, and stay while ctest runs:
# otherwise the first test process starts them, its output pipe stays open until they exit,
# and that test (the listing of the tests, too) waits some 8 s for nothing. They go again
# afterwards, as before the tests.
wineserver -p
wine cmd /c exit >/dev/null 2>&1
if ctest --preset windows >"$work/ctest.log" 2>&1; then
  pass "unit and golden tests under wine: $(grep 'tests passed' "$work/ctest.log")"
else
  # Each failed test with what it printed, or the end of the log when no test ran.
  grep -q -E "\*\*\*" "$work/ctest.log" && grep -E -A25 "\*\*\*" "$work/ctest.log" | head -120 ||
    tail -n 20 "$work/ctest.log"
  fail "unit and golden tests under wine" "$(grep 'tests passed' "$work/ctest.log" || true)"
fi
wineserver -k >/dev/null 2>&1 || true
wineserver -w
echo "windows-ci: unit tests in $(since "$t") s"

# --- golden traces ---------------------------------------------------------------------------
t=$(stamp)
# A run that never started: wine's start-up failed before any of the program ran. Debian's
# wineserver exits as soon as its last client does (persistence 0), and a process that starts
# while it exits is reset at once: status 1, no output, and on stderr nothing or wine's own
# line ("wine client error:0: recvmsg: Connection reset by peer"). Only such a run is run
# again; any run with output, or with any other line (the program's, or wine's word of a
# fault in it: "wine: Unhandled page fault ..."), counts as it is.
never_started() { # STDOUT-FILE STDERR-FILE
  [ ! -s "$1" ] && ! grep -q -v -E '^wine client error:' "$2"
}
# One server, held for the whole loop (and its background processes started once), so that no
# run starts while the server of the one before is going away.
wineserver -p
wine cmd /c exit >/dev/null 2>&1
while IFS= read -r song; do
  rel=${song#"$root"/}
  args=()
  if [ -f "${song%.dat}.args" ]; then read -r -a args <"${song%.dat}.args"; fi
  set +e
  "$linux" --trace "${args[@]}" "$song" >"$work/linux.trace" 2>/dev/null
  want=$?
  set -e
  for program in "$exe" "$exew"; do
    name=$(basename "$program")
    # A relative path: wine's current directory is this folder on drive Z:.
    set +e
    wine "$program" --trace "${args[@]}" "$rel" >"$work/windows.trace" 2>"$work/windows.err"
    rc=$?
    set -e
    retried=
    if [ "$rc" -ne "$want" ] && never_started "$work/windows.trace" "$work/windows.err"; then
      # Wine's start-up race (above), never a fault of the program: one more run, and the
      # line says so.
      retried=" (on a second run: the first never started, status $rc: $(head -c 200 "$work/windows.err" | tr '\n' ' '))"
      set +e
      wine "$program" --trace "${args[@]}" "$rel" >"$work/windows.trace" 2>"$work/windows.err"
      rc=$?
      set -e
    fi
    if [ "$rc" -ne "$want" ]; then
      fail "$name trace $rel" "status $rc, Linux $want"
    elif ! cmp -s "$work/linux.trace" "$work/windows.trace"; then
      fail "$name trace $rel" "differs: $(diff "$work/linux.trace" "$work/windows.trace" | head -3 | tr '\n' ' ')"
    else
      pass "$name trace $rel: as on Linux ($(wc -l <"$work/windows.trace") lines)$retried"
    fi
  done
done < <(find "$root/tests/golden" "$root/examples" -name '*.dat' | sort)
wineserver -k >/dev/null 2>&1 || true
wineserver -w
echo "windows-ci: traces in $(since "$t") s"

# --- the song tools --------------------------------------------------------------------------
demo=examples/demo.dat
for tool in export roll check; do
  case $tool in
    export) ext=mid ;;
    roll) ext=svg ;;
    check) ext=txt ;;
  esac
  if [ "$tool" = check ]; then
    "$linux" --check "$demo" >"$work/linux.$ext" 2>&1 || true
    win --check "$demo" >"$work/windows.$ext" 2>&1
  else
    "$linux" "--$tool" "$work/linux.$ext" "$demo" 2>/dev/null || true
    win "--$tool" "$work/windows.$ext" "$demo" 2>/dev/null
  fi
  if [ "$rc" -ne 0 ]; then
    fail "--$tool" "status $rc"
  elif ! cmp -s "$work/linux.$ext" "$work/windows.$ext"; then
    fail "--$tool" "differs from the Linux build's"
  else
    pass "--$tool $demo: as on Linux ($(stat -c %s "$work/windows.$ext") bytes)"
  fi
done
# A name outside ASCII, which Windows opens only by its UTF-16 form.
win --export "$work/démo.mid" "$demo" 2>/dev/null
if [ "$rc" -eq 0 ] && cmp -s "$work/linux.mid" "$work/démo.mid"; then
  pass "--export to a name with an accent"
else
  fail "--export to a name with an accent" "status $rc"
fi
# The song file itself as the target: refused (the same volume and file index), left as it was;
# a target name of 255 characters works (the temporary name is a short one of its own).
cp "$demo" "$work/self.dat"
win --export "$work/self.dat" "$work/self.dat" 2>"$work/self.err"
if [ "$rc" -eq 1 ] && cmp -s "$demo" "$work/self.dat" && grep -q "names the song file itself" "$work/self.err"; then
  pass "--export naming the song file itself is refused, the song untouched"
else
  fail "--export naming the song file itself" "status $rc: $(cat "$work/self.err")"
fi
# The song read on standard input from that file (cmd's redirection: a handle of wine's own,
# whose file index it tells, where a Unix redirection's it does not).
cp "$demo" "$work/self.dat"
set +e
(cd "$work" && wine cmd /c "$(winepath -w "$exe") --export self.dat - < self.dat") 2>"$work/self.err"
rc=$?
set -e
if [ "$rc" -eq 1 ] && cmp -s "$demo" "$work/self.dat" &&
  grep -q "names the song file read on standard input" "$work/self.err"; then
  pass "--export over the song read on standard input is refused, the song untouched"
else
  fail "--export over the song read on standard input" "status $rc: $(cat "$work/self.err")"
fi
# --import beside its MIDI file never goes over a file that holds the name (CREATE_NEW).
cp "$work/linux.mid" "$work/beside.mid"
echo kept >"$work/beside.dat"
win --import "$work/beside.mid" --quiet 2>"$work/beside.err"
if [ "$rc" -eq 1 ] && [ "$(cat "$work/beside.dat")" = kept ] &&
  grep -q "is there already" "$work/beside.err"; then
  pass "--import beside a file of the same name leaves it as it was"
else
  fail "--import beside a file of the same name" "status $rc: $(cat "$work/beside.err")"
fi
rm "$work/beside.dat"
win --import "$work/beside.mid" --quiet 2>"$work/beside.err"
if [ "$rc" -eq 0 ] && head -c 2 "$work/beside.dat" | grep -q .; then
  pass "--import beside its MIDI file writes a name that is free"
else
  fail "--import beside its MIDI file" "status $rc: $(cat "$work/beside.err")"
fi
long_name=$(printf 'n%.0s' $(seq 251)).mid
win --export "$work/$long_name" "$demo" 2>/dev/null
if [ "$rc" -eq 0 ] && cmp -s "$work/linux.mid" "$work/$long_name"; then
  pass "--export to a name of 255 characters"
else
  fail "--export to a name of 255 characters" "status $rc"
fi
win --render "$work/demo.wav" "$demo" 2>"$work/render.err"
if [ "$rc" -eq 1 ] && grep -q "needs the built-in synth" "$work/render.err" &&
  [ ! -e "$work/demo.wav" ]; then
  pass "--render without the synth: status 1, a clear error, no file"
else
  fail "--render without the synth" "status $rc: $(cat "$work/render.err")"
fi

# --- live play -------------------------------------------------------------------------------
# Songs in Windows form (CR LF). short: 2 sections, 20 notes of 5 ticks at tempo 60 (about 1 s);
# long: about 45 s.
printf 'Short\r\nL05CDEFGABCDE\xfeL05FGABCDEFGA\r\n' >"$work/short.dat"
{
  printf 'Long\r\nL10'
  for _ in $(seq 64); do printf 'CDEFGAB'; done
  printf '\r\n'
} >"$work/long.dat"

# Checks a --log of a live play: its last line, and how late the messages went out against
# their schedule (LATE ms at most).
check_log() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
path, end, late = sys.argv[1], sys.argv[2], float(sys.argv[3])
lines = open(path).read().split("\n")
lines = [l for l in lines if l]
if not lines or lines[-1].split()[2:4] != ["end", end]:
    sys.exit(f"last line {lines[-1] if lines else '(none)'!r}, not end {end}")
worst = 0.0
moved = 0.0  # ms the schedule has moved so far (reanchor lines); the send times are measured
for l in lines[:-1]:
    f = l.split()
    if f[2] == "reanchor":
        moved += int(f[3]) / 1000
    elif f[2] != "message" and len(f) == 6:
        worst = max(worst, int(f[5]) / 1000 - int(f[1]) - moved)
print(f"{len(lines) - 1} messages, at most {worst:.2f} ms late")
if worst > late:
    sys.exit(f"a message went out {worst:.2f} ms late")
EOF
}

start=$(stamp)
win --log "$work/short.log" "$work/short.dat" 2>"$work/short.err"
took=$(since "$start")
if [ "$rc" -ne 0 ]; then
  fail "live play ends on its own" "status $rc: $(cat "$work/short.err")"
elif ! grep -q "MIDI mapper cannot be opened; playing in silence" "$work/short.err"; then
  fail "live play ends on its own" "no word of the silent MIDI mapper: $(cat "$work/short.err")"
elif ! report=$(check_log "$work/short.log" finished 15 2>&1); then
  fail "live play ends on its own" "$report"
else
  pass "live play ends on its own in silence, status 0, in $took s ($report)"
fi

set +e
wine "$exew" "$work/short.dat" 2>/dev/null
rc=$?
set -e
if [ "$rc" -eq 0 ]; then
  pass "quavlow.exe plays the short song to its end, status 0"
else
  fail "quavlow.exe plays the short song" "status $rc"
fi

# A path with spaces, which wine's command line holds in quotes, and a name outside ASCII.
mkdir -p "$work/my songs"
printf 'One\r\nC\r\n' >"$work/my songs/café.dat"
win "$work/my songs/café.dat" 2>/dev/null
if [ "$rc" -eq 0 ]; then
  pass "a quoted path with spaces and an accent plays, status 0"
else
  fail "a quoted path with spaces and an accent" "status $rc"
fi
win "$work/my songs/none.dat" 2>"$work/none.err"
if [ "$rc" -eq 1 ] && grep -q "my songs/none.dat: error: cannot open the song file" "$work/none.err"; then
  pass "a missing song: status 1 and one line that names it"
else
  fail "a missing song" "status $rc: $(cat "$work/none.err")"
fi

# Starts the long song in the background; waits until its log shows play has begun.
start_long() {
  : >"$work/long.log"
  (
    set +e
    wine "$exe" --log "$work/long.log" "$work/long.dat" 2>"$work/long.err"
    echo $? >"$work/long.rc"
  ) &
  long_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/long.log" ] && return 0
    sleep 0.1
  done
}
# Waits up to $1 seconds for the long song to end; sets rc (999 when it has not).
wait_long() {
  rc=999
  for _ in $(seq $(($1 * 10))); do
    if [ -f "$work/long.rc" ]; then
      rc=$(cat "$work/long.rc")
      break
    fi
    sleep 0.1
  done
  if [ "$rc" -eq 999 ]; then
    kill "$long_pid" 2>/dev/null || true
    wait "$long_pid" 2>/dev/null || true
  fi
}

rm -f "$work/long.rc" "$stopfile"
start_long
sleep 1
if [ ! -f "$stopfile" ]; then
  fail "the stop-signal file is made at tick 50" "no $stopfile"
else
  pass "the stop-signal file is made at tick 50 ($(stat -c %s "$stopfile") bytes)"
fi
# A second instance while the first plays: ends at once, reads nothing.
start=$(stamp)
win "$work/no-such-song.dat" 2>"$work/second.err"
took=$(since "$start")
if [ "$rc" -eq 3 ] && grep -q "another quavlo is already playing" "$work/second.err"; then
  pass "a second instance ends at once with status 3 ($took s)"
else
  fail "a second instance ends at once" "status $rc: $(cat "$work/second.err")"
fi
# A host's stop request: the byte 1 at the start of C:\qvstop.dat.
printf '\001' | dd of="$stopfile" bs=1 seek=0 conv=notrunc status=none
start=$(stamp)
wait_long 5
took=$(since "$start")
if [ "$rc" -ne 0 ]; then
  fail "a stop request ends play" "status $rc"
elif [ "$(od -An -tu1 -N1 "$stopfile" | tr -d ' ')" != 0 ]; then
  fail "a stop request ends play" "the first byte is not 0 again"
elif ! report=$(check_log "$work/long.log" stopped 15 2>&1); then
  fail "a stop request ends play" "$report"
else
  pass "a stop request ends play after $took s, status 0, the byte answered with 0 ($report)"
fi

# quavlo --stop does the same from the Windows side.
rm -f "$work/long.rc"
start_long
win --stop
wait_long 5
if [ "$rc" -eq 0 ] && tail -1 "$work/long.log" | grep -q "end stopped"; then
  pass "quavlo --stop ends a running player"
else
  fail "quavlo --stop ends a running player" "status $rc"
fi

# With no player --stop writes nothing (no request left to stop the next player) and fails.
rm -f "$stopfile"
win --stop 2>"$work/stop.err"
if [ "$rc" -eq 1 ] && [ ! -e "$stopfile" ] && grep -q "no player is running" "$work/stop.err"; then
  pass "quavlo --stop with no player: status 1, nothing written"
else
  fail "quavlo --stop with no player" "status $rc: $(cat "$work/stop.err")"
fi

# --stop --wait returns once the player has ended: it has let its mutex go by then.
rm -f "$work/long.rc"
start_long
sleep 1
win --stop --wait 20
waited=$rc
wait_long 2
if [ "$waited" -eq 0 ] && [ "$rc" -eq 0 ] && tail -1 "$work/long.log" | grep -q "end stopped"; then
  pass "quavlo --stop --wait returns once the player has ended"
else
  fail "quavlo --stop --wait" "status $waited, the player's $rc"
fi

# Ctrl-C: wine hands SIGINT to the console's control handler.
rm -f "$work/long.rc"
start_long
player=$(pgrep -f "quavlo.exe --log $work/long.log" | head -1 || true)
[ -n "$player" ] && kill -INT "$player"
wait_long 5
if [ "$rc" -eq 130 ] && tail -4 "$work/long.log" | head -3 | grep -q " 191 121 0 " &&
  tail -1 "$work/long.log" | grep -q "end interrupted"; then
  pass "Ctrl-C silences every channel and ends play with status 130"
else
  fail "Ctrl-C ends play" "status $rc, last line $(tail -1 "$work/long.log")"
fi

# --- playback controls in live play --------------------------------------------------------
# The messages of a live play, without the measured send times (and the log's CR LF line ends
# on Windows).
messages() { tr -d '\r' <"$1" | awk '{ NF--; print }'; }
printf 'Controls\r\nL05CDE|L05GAB\xfeL05DEF|L05ABC\xfeL05EFG|L05BCD\r\n' >"$work/controls.dat"
controls=(--quiet --from 1 --to 1 --mute 1)
set +e
XDG_RUNTIME_DIR=$work "$linux" "${controls[@]}" --log "$work/controls.linux.log" \
  "$work/controls.dat" 2>/dev/null
set -e
win "${controls[@]}" --log "$work/controls.windows.log" "$work/controls.dat" 2>/dev/null
if [ "$rc" -ne 0 ]; then
  fail "live play with --from 1 --to 1 --mute 1" "status $rc"
elif [ "$(messages "$work/controls.linux.log")" != "$(messages "$work/controls.windows.log")" ]; then
  fail "live play with --from 1 --to 1 --mute 1" "messages differ from the Linux build's"
else
  pass "live play with --from 1 --to 1 --mute 1: the Linux build's messages ($(wc -l <"$work/controls.windows.log") lines)"
fi

# Asks the player started in the background as NAME (its status goes to NAME.rc) to stop
# and waits up to 5 s for its end; sets rc (999 when it did not end, and then ends it).
stop_background() {
  win --stop
  for _ in $(seq 50); do
    [ -f "$work/$1.rc" ] && break
    sleep 0.1
  done
  rc=$(cat "$work/$1.rc" 2>/dev/null || echo 999)
  [ "$rc" -eq 999 ] && kill "$2" 2>/dev/null
  wait "$2" 2>/dev/null || true
}

rm -f "$stopfile"
(
  set +e
  wine "$exe" --loop --log "$work/loop.log" "$work/short.dat" 2>/dev/null
  echo $? >"$work/loop.rc"
) &
loop_pid=$!
sleep 3
stop_background loop "$loop_pid"
ends=$(tr -d '\r' <"$work/loop.log" | awk '$3 == "end" { print $4 }' | tr '\n' ' ')
if [ "$rc" -eq 0 ] && [[ "$ends" =~ ^finished\ finished\ (finished\ )*stopped\ $ ]]; then
  pass "--loop plays again until a stop request (ends: $ends)"
else
  fail "--loop plays again until a stop request" "status $rc, ends: $ends"
fi

# --watch: a save in place and one by rename reload from the changed section (1); a broken
# save is refused; a stop request ends play.
watch_song() { printf '%s\r\nTFF L01 O4 C,FF,FF,FF,FF,FF,FF\xfeL01 O4 %s,FF,FF,FF,FF,FF,FF\r\n' "$1" "$2"; }
watch_song W D >"$work/watch.dat"
rm -f "$stopfile" "$work/watch.log"
(
  set +e
  wine "$exe" --watch --log "$work/watch.log" "$work/watch.dat" 2>"$work/watch.err"
  echo $? >"$work/watch.rc"
) &
watch_pid=$!
for _ in $(seq 100); do
  [ -s "$work/watch.log" ] && break
  sleep 0.1
done
sleep 0.3
watch_song W E >"$work/watch.dat"
sleep 1
watch_song W2 E >"$work/watch.new"
mv "$work/watch.new" "$work/watch.dat"
sleep 1
printf 'W2\r\nW00 C\r\n' >"$work/watch.dat"
sleep 1
stop_background watch "$watch_pid"
reloads=$(tr -d '\r' <"$work/watch.log" |
  awk '$3 == "reload" || ($3 == "end" && $4 != "finished") { print $3, $4 }
       $3 == "reload-refused" { print $3 }' | tr '\n' ' ')
if [ "$rc" -eq 0 ] && [ "$reloads" = "reload 1 reload 1 reload-refused end stopped " ]; then
  pass "--watch reloads saves in place and by rename, refuses a broken one ($reloads)"
else
  fail "--watch reloads saves in place and by rename, refuses a broken one" "status $rc: $reloads"
fi

# --watch with the song's folder removed and made again: stderr says that saves are not seen
# and then that they are again, and a save in the new folder reloads.
mkdir -p "$work/watched"
watch_song F D >"$work/watched/song.dat"
rm -f "$stopfile" "$work/folder.log"
(
  set +e
  wine "$exe" --watch --log "$work/folder.log" "$work/watched/song.dat" 2>"$work/folder.err"
  echo $? >"$work/folder.rc"
) &
folder_pid=$!
# Waits up to 10 s for a line holding $1 in file $2.
wait_line() {
  for _ in $(seq 100); do
    [ -f "$2" ] && tr -d '\r' <"$2" | grep -q -e "$1" && return 0
    sleep 0.1
  done
  return 1
}
wait_line " 0 0 " "$work/folder.log" || true
rm -rf "$work/watched"
wait_line "saves are not seen" "$work/folder.err" || true
mkdir "$work/watched"
wait_line "watching for saves again" "$work/folder.err" || true
watch_song F E >"$work/watched/song.dat"
wait_line " reload 1 " "$work/folder.log" || true
stop_background folder "$folder_pid"
if [ "$rc" -eq 0 ] && grep -q "saves are not seen: cannot watch the folder" "$work/folder.err" &&
  grep -q "watching for saves again" "$work/folder.err" &&
  tr -d '\r' <"$work/folder.log" | grep -q " reload 1 "; then
  pass "--watch says when its folder is gone and reloads a save in the folder made again"
else
  fail "--watch with its folder made again" "status $rc: $(tr '\n' ' ' <"$work/folder.err")"
fi

# --- the zip, in a clean wine prefix ---------------------------------------------------------
# The download as a user takes it: unpacked into C:\quavlo of a new prefix; the program traces
# a golden song and the demo song, exports and refuses to render as the build tree's does; a
# C host built with mingw against the zip's header and import library runs on its DLL; and no
# file names a path of the build machine.
t=$(stamp)
zip=$(./scripts/windows-zip.sh "$root/build/windows" "$root/build/dist")
clean=$work/clean-prefix
WINEPREFIX=$clean wineboot -i >/dev/null 2>&1
WINEPREFIX=$clean wineserver -w
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && python3 -m zipfile -e "$zip" .)
zipdir=$(ls -d "$work"/unzipped/quavlo-*-windows-x64)
cp -r "$zipdir" "$clean/drive_c/quavlo"
missing=""
for f in quavlo.exe quavlow.exe libquavlo.dll lib/libquavlo.dll.a include/quavlo/quavlo.h \
  LICENSE.txt THIRD-PARTY-NOTICES.md licenses/mingw-w64.txt licenses/gcc.txt README.md \
  CHANGELOG.md docs/language.md docs/library.md docs/manual.md examples/demo.dat examples/host.c; do
  [ -f "$zipdir/$f" ] || missing+=" $f"
done
if [ -z "$missing" ]; then
  pass "$(basename "$zip") holds the programs, the DLL, its import library and header, the licences, docs and examples ($(stat -c %s "$zip") bytes)"
else
  fail "$(basename "$zip") holds what it should" "missing:$missing"
fi
dlls=$(for f in quavlo.exe quavlow.exe libquavlo.dll; do
  x86_64-w64-mingw32-objdump -p "$zipdir/$f" | awk '/DLL Name:/ { print $3 }'; done | sort -u | tr '\n' ' ')
if ! grep -q -i -E 'libstdc|libgcc|winpthread|\.dll .*\.dll.*lib' <<<"$dlls" &&
  [ "$(tr ' ' '\n' <<<"$dlls" | grep -c -v -i -E '^(kernel32|user32|gdi32|winmm|msvcrt|shell32|ole32|advapi32)\.dll$|^$')" -eq 0 ]; then
  pass "the programs and the DLL need only Windows' own DLLs ($dlls)"
else
  fail "the programs and the DLL need only Windows' own DLLs" "$dlls"
fi
# The docs name Debian's paths on purpose; the binaries name none (strings).
leaks=$(cd "$zipdir" && for f in *.exe *.dll lib/*.a; do
  strings -a "$f" | grep -q -E "$root|/usr/|/tmp/|/build/|/home/|/root/" && echo "$f"; done || true)
if [ -z "$leaks" ]; then
  pass "no program or library in the zip names a path of the build machine"
else
  fail "no program or library in the zip names a path of the build machine" "$leaks"
fi
zwin() {  # runs a program of the unpacked zip in the clean prefix; sets rc
  set +e
  WINEPREFIX=$clean wine "$@"
  rc=$?
  set -e
}
golden=tests/golden/flow/loop-carry.dat
cp "$golden" "$clean/drive_c/golden.dat"
for song in "$golden:C:\\golden.dat" "examples/demo.dat:C:\\quavlo\\examples\\demo.dat"; do
  here=${song%%:*}
  there=${song#*:}
  "$linux" --trace "$here" >"$work/zip-linux.trace" 2>/dev/null || true
  zwin 'C:\quavlo\quavlo.exe' --trace "$there" >"$work/zip-windows.trace" 2>/dev/null
  if cmp -s "$work/zip-linux.trace" "$work/zip-windows.trace"; then
    pass "the zip's quavlo.exe traces $here as on Linux ($(wc -l <"$work/zip-windows.trace") lines, status $rc)"
  else
    fail "the zip's quavlo.exe traces $here as on Linux" "status $rc"
  fi
done
"$linux" --export "$work/zip-linux.mid" examples/demo.dat 2>/dev/null
zwin 'C:\quavlo\quavlo.exe' --export 'C:\demo.mid' 'C:\quavlo\examples\demo.dat' 2>/dev/null
if [ "$rc" -eq 0 ] && cmp -s "$work/zip-linux.mid" "$clean/drive_c/demo.mid"; then
  pass "the zip's quavlo.exe exports the demo song as on Linux"
else
  fail "the zip's quavlo.exe exports the demo song as on Linux" "status $rc"
fi
zwin 'C:\quavlo\quavlo.exe' --render 'C:\demo.wav' 'C:\quavlo\examples\demo.dat' 2>"$work/zip-render.err"
if [ "$rc" -eq 1 ] && grep -q "needs the built-in synth" "$work/zip-render.err" && [ ! -e "$clean/drive_c/demo.wav" ]; then
  pass "the zip's quavlo.exe refuses --render (built without the synth): status 1, a clear error"
else
  fail "the zip's quavlo.exe refuses --render" "status $rc: $(cat "$work/zip-render.err")"
fi
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror -O2 \
  -I"$zipdir/include" -o "$clean/drive_c/quavlo/host.exe" "$zipdir/examples/host.c" \
  "$zipdir/lib/libquavlo.dll.a" -static-libgcc
"$linux" --trace examples/demo.dat >"$work/zip-linux.trace" 2>/dev/null || true
zwin 'C:\quavlo\host.exe' 'C:\quavlo\examples\demo.dat' >"$work/zip-host.trace" 2>/dev/null
# The host's stdout is in text mode, as a C program's is on Windows: its lines end in CR LF.
if [ "$rc" -eq 0 ] && cmp -s "$work/zip-linux.trace" <(tr -d '\r' <"$work/zip-host.trace"); then
  pass "a C host built with mingw against the zip runs on its libquavlo.dll: the demo song's trace"
else
  fail "a C host built with mingw against the zip runs on its libquavlo.dll" "status $rc"
fi
WINEPREFIX=$clean wineserver -k >/dev/null 2>&1 || true
echo "windows-ci: the zip checked in a clean prefix in $(since "$t") s"

# --- windows under Xvfb ----------------------------------------------------------------------
printf 'Needs a newer player\r\nCY06\r\n' >"$work/newer.dat"
printf 'Message\r\nC!MHELLO WORLD*D\r\n' >"$work/message.dat"
cat >"$work/windows.sh" <<'EOF'
set -u
exe=$1 work=$2 shot=$3
find_window() {
  for _ in $(seq 100); do
    w=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# The notice: its client area is 4065 x 1140 twips, 271 x 76 pixels at 96 dots per inch;
# Enter presses Stop, which has the focus.
wine "$exe" "$work/newer.dat" 2>/dev/null &
pid=$!
if w=$(find_window "Needs a newer player"); then
  sleep 0.5
  xwininfo -id "$w" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print "size", w "x" h }'
  xdotool key --window "$w" Return
fi
wait "$pid"; echo "notice status $?"
# The "!M" box: shows the text under the title "!M"; play goes on once it is closed.
wine "$exe" --log "$work/message.log" "$work/message.dat" 2>/dev/null &
pid=$!
if w=$(find_window '^!M$'); then
  sleep 0.5
  echo "box found"
  xdotool key --window "$w" Return
fi
wait "$pid"; echo "message status $?"
# Ctrl-C while a window is open ends it, and the program with status 130.
signal_in() {
  wine "$exe" "$work/$1" 2>/dev/null &
  pid=$!
  if find_window "$2" >/dev/null; then
    sleep 0.5
    player=$(pgrep -f "quavlo.exe $work/$1" | head -1)
    [ -n "$player" ] && kill -INT "$player"
  fi
  wait "$pid"; echo "$1 signal status $?"
}
signal_in newer.dat "Needs a newer player"
signal_in message.dat '^!M$'
if [ -n "$shot" ]; then
  wine explorer /desktop=quavlo,420x200 "$exe" "$work/newer.dat" 2>/dev/null &
  pid=$!
  if find_window "Needs a newer player" >/dev/null; then
    sleep 1
    xwd -root | /usr/bin/convert xwd:- -crop 420x200+0+0 "png:$shot"
  fi
  wineserver -k
  wait "$pid" 2>/dev/null
fi
# At 144 dots per inch the same twips are half as many pixels again: 407 x 114.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k; wineserver -w
wine "$exe" "$work/newer.dat" 2>/dev/null &
pid=$!
if w=$(find_window "Needs a newer player"); then
  sleep 0.5
  xwininfo -id "$w" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print "size", w "x" h, "at 144" }'
  xdotool key --window "$w" Return
fi
wait "$pid"
EOF
shot=${SCREENSHOT:+$root/$SCREENSHOT}
t=$(stamp)
# A wine session started without a display keeps to its null display: start anew under Xvfb.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash "$work/windows.sh" "$exe" "$work" "$shot" \
  >"$work/windows.out" 2>"$work/windows.err" || true
echo "windows-ci: windows checked in $(since "$t") s"
if grep -q "size 271x76" "$work/windows.out" && grep -q "notice status 4" "$work/windows.out"; then
  pass "the notice window: 271 x 76 pixels at 96 dpi; Enter ends it, status 4"
else
  fail "the notice window" "$(tr '\n' ' ' <"$work/windows.out") $(tail -3 "$work/windows.err")"
fi
if grep -q "size 407x114 at 144" "$work/windows.out"; then
  pass "the notice window at 144 dpi: 407 x 114 pixels"
else
  fail "the notice window at 144 dpi" "$(tr '\n' ' ' <"$work/windows.out")"
fi
if grep -q "box found" "$work/windows.out" && grep -q "message status 0" "$work/windows.out" &&
  grep -q " message HELLO WORLD" "$work/message.log"; then
  pass "the \"!M\" box shows, and play ends once it is closed"
else
  fail "the \"!M\" box" "$(tr '\n' ' ' <"$work/windows.out")"
fi
if grep -q "newer.dat signal status 130" "$work/windows.out" &&
  grep -q "message.dat signal status 130" "$work/windows.out"; then
  pass "Ctrl-C ends the notice and the \"!M\" box, status 130"
else
  fail "Ctrl-C in a window" "$(tr '\n' ' ' <"$work/windows.out")"
fi
[ -n "$shot" ] && [ -f "$shot" ] && echo "windows-ci: screenshot in $SCREENSHOT"

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
