#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages libquavlo0, libquavlo-dev and quavlo: builds them from the source
# tarball (scripts/source-tarball.sh) with packaging/debian as its debian/ folder
# (dpkg-buildpackage -b, dpkg-buildflags' hardening flags), in build/deb. Then
#   - lintian: no error or warning; every pedantic, info or experimental tag it shows is
#     overridden with the reason in packaging/debian/*.lintian-overrides;
#   - what each package holds, and that libquavlo0 triggers ldconfig rather than running
#     maintainer scripts;
#   - on a clean Debian 12 made for the purpose (mmdebstrap, a minimal system with apt and
#     nothing else): libquavlo-dev alone installs (the count of packages it brings is
#     printed), ldconfig finds libquavlo.so.0, quavlo.pc names /usr, a host's render fails
#     with a clear error there (FluidSynth, only recommended, is not installed); then removed,
#     quavlo alone installs, `quavlo --version` and `quavlo --trace` of the demo song give this build's
#     bytes, it plays the demo song live (in silence: no sound device), its plugins load, the
#     manual page is in place; each removal leaves nothing behind.
# Prints one line per check and "N passed, N failed" at the end. Needs root (the clean
# system is a chroot) and the network to a Debian mirror (QUAVLO_DEBIAN_MIRROR, default
# http://deb.debian.org/debian). DEB_ONLY=1 stops after building and lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mirror=${QUAVLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
out=$root/build/deb

stamp() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

t=$(stamp)
./scripts/build-debs.sh "$out" >"$out.log" 2>&1 || { tail -40 "$out.log"; exit 1; }
echo "deb-ci: packages built in $(since "$t") s"
deb() { ls "$out"/"$1"_*.deb; }
lib=$(deb libquavlo0)
dev=$(deb libquavlo-dev)
prog=$(deb quavlo)

# lintian at the default level, then everything it can say.
changes=$(ls "$out"/quavlo_*.changes)
if lintian --fail-on error,warning "$changes" >"$out/lintian.log" 2>&1; then
  pass "lintian: no error or warning"
else
  fail "lintian: no error or warning" "$(grep -E '^[EW]:' "$out/lintian.log" | head -5 | tr '\n' ' ')"
fi
lintian --pedantic --info --display-experimental "$changes" >"$out/lintian-all.log" 2>&1 || true
if ! grep -E '^[EWIPX]:' "$out/lintian-all.log" >/dev/null; then
  pass "lintian --pedantic --info: nothing that is not overridden with its reason"
else
  fail "lintian --pedantic --info" "$(grep -E '^[EWIPX]:' "$out/lintian-all.log" | head -5 | tr '\n' ' ')"
fi
overridden=$(lintian --pedantic --info --display-experimental --show-overrides "$changes" 2>/dev/null |
  grep -c '^O:' || true)
echo "deb-ci: lintian tags overridden with a reason: $overridden"

# What each package holds and asks for.
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
holds() {  # holds DEB FILE...
  local deb=$1 files
  shift
  files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
  for f in "$@"; do
    if grep -qx -- "$f" <<<"$files"; then pass "$(basename "$deb") holds $f"; else fail "$(basename "$deb") holds $f"; fi
  done
}
holds "$lib" "$libdir/libquavlo.so.0" "$libdir/libquavlo.so.$(scripts/version.sh)" \
  /usr/share/doc/libquavlo0/copyright
holds "$dev" "$libdir/libquavlo.so" /usr/include/quavlo/quavlo.h /usr/include/quavlo/quavlo.hpp \
  "$libdir/pkgconfig/quavlo.pc" \
  "$libdir/cmake/quavlo/quavloConfig.cmake" /usr/share/doc/libquavlo-dev/copyright
holds "$prog" /usr/bin/quavlo /usr/share/man/man1/quavlo.1.gz \
  /usr/share/bash-completion/completions/quavlo /usr/share/zsh/vendor-completions/_quavlo \
  /usr/share/fish/vendor_completions.d/quavlo.fish /usr/share/doc/quavlo/examples/demo.dat \
  /usr/share/vim/vimfiles/syntax/quavlo.vim /usr/share/vim/vimfiles/ftdetect/quavlo.vim \
  /usr/share/nvim/site/syntax/quavlo.vim /usr/share/nvim/site/plugin/quavlo.lua \
  "$libdir/quavlo/quavlo-synth.so" "$libdir/quavlo/quavlo-ports.so" \
  "$libdir/quavlo/quavlo-windows.so" /usr/share/doc/quavlo/copyright \
  /usr/share/doc/quavlo/changelog.gz /usr/share/doc/quavlo/changelog.Debian.gz
nothing_else=$(dpkg-deb -c "$lib" | awk '{ print $6 }' | grep -v -E '/$|libquavlo\.so\.0|/usr/share/doc/libquavlo0/|/usr/share/lintian/overrides/' || true)
if [ -z "$nothing_else" ]; then pass "libquavlo0 holds the shared library alone"; else fail "libquavlo0 holds the shared library alone" "$nothing_else"; fi
ctrl=$(mktemp -d)
dpkg-deb -e "$lib" "$ctrl"
if [ "$(grep -v '^#' "$ctrl/triggers" 2>/dev/null)" == "activate-noawait ldconfig" ] &&
  ! ls "$ctrl"/postinst "$ctrl"/postrm >/dev/null 2>&1 && [ -s "$ctrl/symbols" ]; then
  pass "libquavlo0: ldconfig by a trigger, no maintainer script, a symbols file ($(grep -c '^ ' "$ctrl/symbols") symbols)"
else
  fail "libquavlo0: ldconfig by a trigger, no maintainer script, a symbols file" "$(ls "$ctrl" | tr '\n' ' ')"
fi
rm -rf "$ctrl"
field() { dpkg-deb -f "$1" "$2"; }
if [ "$(field "$lib" Multi-Arch)" == same ] && [ "$(field "$dev" Multi-Arch)" == same ]; then
  pass "libquavlo0 and libquavlo-dev are Multi-Arch: same"
else
  fail "libquavlo0 and libquavlo-dev are Multi-Arch: same"
fi
for p in libc6 libstdc++6; do
  if grep -q "\b$p\b" <<<"$(field "$lib" Depends)"; then pass "libquavlo0 depends on $p"; else fail "libquavlo0 depends on $p" "$(field "$lib" Depends)"; fi
done
# FluidSynth is loaded when a host renders: recommended, not a dependency.
if [ "$(field "$lib" Recommends)" == libfluidsynth3 ]; then
  pass "libquavlo0 recommends libfluidsynth3, for the render"
else
  fail "libquavlo0 recommends libfluidsynth3, for the render" "$(field "$lib" Recommends)"
fi
for p in libfluidsynth3 libsndfile1 librtmidi6 libfltk1.3; do
  if grep -q "\b$p\b" <<<"$(field "$prog" Depends)"; then pass "quavlo depends on $p"; else fail "quavlo depends on $p" "$(field "$prog" Depends)"; fi
done
if ! grep -q -E 'fltk|rtmidi|jack|X11|libx11|fluidsynth' <<<"$(field "$dev" Depends) $(field "$lib" Depends)"; then
  pass "libquavlo0 and libquavlo-dev need no FluidSynth, FLTK, X11, JACK or RtMidi"
else
  fail "libquavlo0 and libquavlo-dev need no FluidSynth, FLTK, X11, JACK or RtMidi"
fi
# Hardening: the program and the library are PIE / relro / bind-now, without .comment.
for f in usr/bin/quavlo "${libdir#/}/libquavlo.so.0"; do
  x=$(mktemp -d)
  case $f in usr/bin/*) dpkg-deb -x "$prog" "$x" ;; *) dpkg-deb -x "$lib" "$x" ;; esac
  if readelf -d "$x/$f" | grep -q BIND_NOW && readelf -l "$x/$f" | grep -q GNU_RELRO &&
    ! readelf -S "$x/$f" | grep -q '\.comment'; then
    pass "/$f: relro, bind-now, no .comment section"
  else
    fail "/$f: relro, bind-now, no .comment section"
  fi
  rm -rf "$x"
done
if [ "${DEB_ONLY:-0}" = 1 ]; then
  echo "deb-ci: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The reference: what this build prints.
want_version=$(build/release/quavlo --version 2>/dev/null || true)
[ -n "$want_version" ] || { cmake --preset release >/dev/null; cmake --build --preset release --target quavlo -j 6 >/dev/null; want_version=$(build/release/quavlo --version); }
want_trace=$(build/release/quavlo --trace examples/demo.dat | sha256sum)

t=$(stamp)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$lib" "$work/libquavlo0.deb"
cp "$dev" "$work/libquavlo-dev.deb"
cp "$prog" "$work/quavlo.deb"
# A host that renders, built here against the tree's header and run there on the package's
# library, where no FluidSynth is installed (only recommended): a clear error, no crash.
cat >"$work/render_host.c" <<'HOST'
#include <stdio.h>
#include <string.h>
#include "quavlo/quavlo.h"
int main(void) {
  static const char text[] = "Render\r\nC\r\n";
  quavlo_song* song = NULL;
  quavlo_output* out = NULL;
  quavlo_error error;
  quavlo_render_settings settings;
  quavlo_status st = quavlo_song_load(text, strlen(text), &song, &error);
  if (st != QUAVLO_OK) return 3;
  quavlo_render_settings_init(&settings);
  st = quavlo_render_pcm(song, NULL, &settings, &out, &error);
  printf("render-host=%d %s %s\n", quavlo_has_synth(), quavlo_status_name(st),
         st == QUAVLO_OK ? "" : error.message);
  quavlo_output_free(out);
  quavlo_song_free(song);
  return st == QUAVLO_OK ? 0 : 1;
}
HOST
cc -std=c99 -Wall -Wextra -Werror -Iinclude -o "$work/render_host" "$work/render_host.c" \
  -Lbuild/release/api -lquavlo
# Runs in the clean system; its output is copied out before the system is thrown away.
cat >"$work/inside.sh" <<'INSIDE'
set -u
exec >/tmp/report 2>&1
export DEBIAN_FRONTEND=noninteractive
count() { dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed'; }
base=$(count)
echo "base=$base"
# The development files alone, as a host's build machine takes them.
apt-get install -y -qq --no-install-recommends /tmp/libquavlo-dev.deb /tmp/libquavlo0.deb >/tmp/apt-dev.log 2>&1
echo "apt-dev=$?"
echo "dev-packages=$(($(count) - base))"
echo "dev-status=$(dpkg-query -W -f='${Status}' libquavlo-dev)"
echo "ldconfig=$(ldconfig -p | grep -c 'libquavlo\.so\.0 ')"
echo "unresolved-lib=$(ldd /usr/lib/*/libquavlo.so.0 | grep -c 'not found')"
echo "pc-prefix=$(sed -n 's/^prefix=//p' /usr/lib/*/pkgconfig/quavlo.pc)"
/tmp/render_host
echo "render-host-status=$?"
apt-get purge -y -qq libquavlo-dev libquavlo0 >/tmp/remove.log 2>&1
apt-get autoremove --purge -y -qq >>/tmp/remove.log 2>&1
echo "dev-removed=$?"
echo "dev-left=$(ls /usr/lib/*/libquavlo* /usr/include/quavlo 2>/dev/null | wc -l)"
echo "back-to-base=$(($(count) - base))"
# The program alone.
apt-get install -y -qq --no-install-recommends /tmp/quavlo.deb >/tmp/apt.log 2>&1
echo "apt-prog=$?"
echo "prog-packages=$(($(count) - base))"
echo "status=$(dpkg-query -W -f='${Status}' quavlo)"
echo "version=$(quavlo --version)"
echo "trace=$(quavlo --trace /usr/share/doc/quavlo/examples/demo.dat | sha256sum)"
timeout 60 quavlo --no-gui --quiet --ticks 200 /usr/share/doc/quavlo/examples/demo.dat \
  >/tmp/play.log 2>&1
echo "play-status=$?"
echo "unresolved=$(ldd /usr/bin/quavlo /usr/lib/*/quavlo/*.so | grep -c 'not found')"
quavlo --list-ports >/dev/null 2>&1
echo "list-ports-status=$?"
echo "man=$(zcat /usr/share/man/man1/quavlo.1.gz | grep -c '^\.TH QUAVLO 1')"
apt-get purge -y -qq quavlo >>/tmp/remove.log 2>&1
echo "removed=$?"
echo "left=$(ls /usr/bin/quavlo /usr/lib/*/quavlo 2>/dev/null | wc -l)"
INSIDE
mmdebstrap --variant=apt --quiet \
  --customize-hook="copy-in $work/libquavlo0.deb $work/libquavlo-dev.deb $work/quavlo.deb $work/inside.sh $work/render_host /tmp" \
  --customize-hook='chroot "$1" sh /tmp/inside.sh' \
  --customize-hook="copy-out /tmp/report /tmp/apt-dev.log /tmp/apt.log /tmp/play.log /tmp/remove.log $work" \
  bookworm /dev/null "$mirror"
echo "deb-ci: installed and removed on a clean Debian 12 in $(since "$t") s"

value() { sed -n "s/^$1=//p" "$work/report"; }
expect() {  # expect NAME KEY VALUE
  local got
  got=$(value "$2")
  if [ "$got" == "$3" ]; then pass "$1"; else fail "$1" "$2 is '$got', not '$3'"; fi
}
expect "libquavlo-dev alone installs on the clean system" apt-dev 0
expect "libquavlo-dev is installed" dev-status "install ok installed"
echo "deb-ci: packages installed in the clean system of $(value base): with libquavlo-dev alone" \
  "$(($(value base) + $(value dev-packages))) ($(value dev-packages) brought, libquavlo0 among them)," \
  "with quavlo alone $(($(value base) + $(value prog-packages))) ($(value prog-packages) brought)"
expect "ldconfig finds libquavlo.so.0" ldconfig 1
expect "every library libquavlo.so.0 needs is there" unresolved-lib 0
expect "quavlo.pc names the prefix /usr" pc-prefix /usr
expect "a host's render without FluidSynth there fails with a status, not a crash" render-host-status 1
if grep -q '^render-host=0 .*FluidSynth.* is missing' "$work/report"; then
  pass "without FluidSynth quavlo_has_synth() says 0, and the render's error names FluidSynth"
else
  fail "without FluidSynth quavlo_has_synth() says 0, and the render's error names FluidSynth" \
    "$(grep '^render-host=' "$work/report")"
fi
expect "libquavlo-dev and libquavlo0 are purged" dev-removed 0
expect "nothing of them is left" dev-left 0
expect "autoremove takes back every package they brought" back-to-base 0
expect "quavlo alone installs on the clean system" apt-prog 0
expect "quavlo is installed" status "install ok installed"
expect "quavlo --version" version "$want_version"
expect "quavlo --trace of the demo song gives this build's bytes" trace "$want_trace"
expect "quavlo plays 200 ticks of the demo song live (in silence: no sound device)" play-status 0
expect "every library the program and its plugins need is there" unresolved 0
expect "quavlo --list-ports loads the ports plugin, status 0" list-ports-status 0
expect "the manual page quavlo(1) is in place" man 1
expect "quavlo is purged" removed 0
expect "nothing of it is left" left 0

sed 's/^/deb-ci: live play said: /' "$work/play.log"
echo "deb-ci: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
