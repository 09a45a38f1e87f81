#!/usr/bin/env bash
# The Debian package: builds it with `cpack -G DEB` (a Release build installed in /usr, in
# build/deb), checks what it holds, then installs it on a clean Debian 12 made for the
# purpose (mmdebstrap, a minimal system with apt and nothing else) as a person would:
# `dpkg -i`, which stops at the missing dependencies, then `apt-get install -f`. There it
# checks that
#   - `quavlo --version` and `quavlo --trace` of the demo song give this build's bytes, and
#     it plays the demo song live (in silence: there is no sound device);
#   - ldconfig finds libquavlo.so.0, quavlo.pc names /usr, the manual page is in place;
#   - `dpkg -r` removes every file again.
# Prints one line per check and "N passed, N failed" at the end. Needs root (the clean
# system is a chroot) and the network to a Debian mirror (QUAVLO_DEBIAN_MIRROR, default
# http://deb.debian.org/debian).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mirror=${QUAVLO_DEBIAN_MIRROR:-http://deb.debian.org/debian}

stamp() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }

t=$(stamp)
log=$(mktemp)
run() {  # runs a build step, showing its output only when it fails
  "$@" >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
}
run cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUAVLO_WERROR=ON -DQUAVLO_BUILD_TESTS=OFF -DQUAVLO_BUILD_BENCH=OFF
run cmake --build build/deb -j 6
rm -f build/deb/quavlo_*.deb
run cpack -G DEB -B "$root/build/deb" --config build/deb/CPackConfig.cmake
rm -f "$log"
deb=$(ls "$root"/build/deb/quavlo_*.deb)
echo "deb-ci: $(basename "$deb") built in $(since "$t") s"

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# What the package holds and what it asks for.
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in /usr/bin/quavlo "$libdir/libquavlo.so.0" "$libdir/libquavlo.so" "$libdir/libquavlo.a" \
  /usr/include/quavlo/quavlo.h /usr/include/quavlo/quavlo.hpp "$libdir/pkgconfig/quavlo.pc" \
  "$libdir/cmake/quavlo/quavloConfig.cmake" /usr/share/man/man1/quavlo.1.gz \
  /usr/share/bash-completion/completions/quavlo /usr/share/zsh/vendor-completions/_quavlo \
  /usr/share/fish/vendor_completions.d/quavlo.fish /usr/share/doc/quavlo/examples/demo.dat \
  "$libdir/quavlo/quavlo-synth.so" "$libdir/quavlo/quavlo-ports.so" \
  "$libdir/quavlo/quavlo-windows.so"; do
  if grep -qx -- "$f" <<<"$files"; then pass "the package holds $f"; else fail "the package holds $f"; fi
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in libc6 libstdc++6 libfluidsynth3 libsndfile1 librtmidi6 libfltk1.3; do
  if grep -q "\b$p\b" <<<"$depends"; then pass "it depends on $p"; else fail "it depends on $p" "$depends"; fi
done

# The reference: what this build prints.
want_version=$(build/deb/quavlo --version)
want_trace=$(build/deb/quavlo --trace examples/demo.dat | sha256sum)

t=$(stamp)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/quavlo.deb"
# Runs in the clean system; its output is copied out before the system is thrown away.
cat >"$work/inside.sh" <<'EOF'
set -u
exec >/tmp/report 2>&1
export DEBIAN_FRONTEND=noninteractive
dpkg -i /tmp/quavlo.deb >/tmp/dpkg.log 2>&1
echo "dpkg-i=$?"
apt-get install -f -y -qq --no-install-recommends >/tmp/apt.log 2>&1
echo "apt-f=$?"
echo "status=$(dpkg-query -W -f='${Status}' quavlo)"
echo "version=$(quavlo --version)"
echo "trace=$(quavlo --trace /usr/share/doc/quavlo/examples/demo.dat | sha256sum)"
quavlo --trace /usr/share/doc/quavlo/examples/demo.dat >/dev/null
echo "trace-status=$?"
timeout 60 quavlo --no-gui --quiet --ticks 200 /usr/share/doc/quavlo/examples/demo.dat \
  >/tmp/play.log 2>&1
echo "play-status=$?"
echo "ldconfig=$(ldconfig -p | grep -c 'libquavlo\.so\.0 ')"
echo "unresolved=$(ldd /usr/bin/quavlo /usr/lib/*/libquavlo.so.0 /usr/lib/*/quavlo/*.so | grep -c 'not found')"
quavlo --list-ports >/dev/null 2>&1
echo "list-ports-status=$?"
echo "pc-prefix=$(sed -n 's/^prefix=//p' /usr/lib/*/pkgconfig/quavlo.pc)"
echo "man=$(zcat /usr/share/man/man1/quavlo.1.gz | grep -c '^\.TH QUAVLO 1')"
dpkg -r quavlo >/tmp/remove.log 2>&1
echo "removed=$?"
echo "left=$(ls /usr/bin/quavlo /usr/lib/*/libquavlo* /usr/include/quavlo 2>/dev/null | wc -l)"
EOF
mmdebstrap --variant=apt --quiet \
  --customize-hook="copy-in $work/quavlo.deb $work/inside.sh /tmp" \
  --customize-hook='chroot "$1" sh /tmp/inside.sh' \
  --customize-hook="copy-out /tmp/report /tmp/dpkg.log /tmp/apt.log /tmp/play.log $work" \
  bookworm /dev/null "$mirror"
echo "deb-ci: installed and removed on a clean Debian 12 in $(since "$t") s"

value() { sed -n "s/^$1=//p" "$work/report"; }
expect() {  # expect NAME KEY VALUE
  local got
  got=$(value "$2")
  if [ "$got" == "$3" ]; then pass "$1"; else fail "$1" "$2 is '$got', not '$3'"; fi
}
# dpkg -i alone cannot configure it: the libraries it needs are not there yet.
if [ "$(value dpkg-i)" != 0 ] && grep -q 'dependency problems' "$work/dpkg.log"; then
  pass "dpkg -i on the clean system stops at the missing dependencies"
else
  fail "dpkg -i on the clean system stops at the missing dependencies" "$(tail -3 "$work/dpkg.log")"
fi
expect "apt-get install -f installs them" apt-f 0
expect "the package is installed" status "install ok installed"
expect "quavlo --version" version "$want_version"
expect "quavlo --trace of the demo song gives this build's bytes" trace "$want_trace"
expect "quavlo --trace of the demo song ends with status 0" trace-status 0
expect "quavlo plays 200 ticks of the demo song live (in silence: no sound device)" play-status 0
expect "ldconfig finds libquavlo.so.0" ldconfig 1
expect "every library the program, its plugins and libquavlo.so.0 need is there" unresolved 0
expect "quavlo --list-ports loads the ports plugin, status 0" list-ports-status 0
expect "quavlo.pc names the prefix /usr" pc-prefix /usr
expect "the manual page quavlo(1) is in place" man 1
expect "dpkg -r removes it" removed 0
expect "nothing of it is left" left 0

sed 's/^/deb-ci: live play said: /' "$work/play.log"
echo "deb-ci: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
