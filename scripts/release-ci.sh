#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release itself:
#   - the source tarball (scripts/source-tarball.sh) builds and passes the tests with no
#     network (unshare -n) and nothing but the tarball: `cmake --workflow --preset release`
#     in its unpacked folder;
#   - two builds of the Debian packages (scripts/build-debs.sh, in two folders) give the same
#     bytes, and so do two Windows builds and zips (scripts/windows-zip.sh), with
#     SOURCE_DATE_EPOCH the last commit's time. A difference is shown by diffoscope when it is
#     installed, else by the differing files' names.
# Prints one line per check and "N passed, N failed" at the end. Needs root (unshare) and
# the Windows cross-compiler (scripts/install-windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

stamp() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

work=$root/build/release-ci
rm -rf "$work"
mkdir -p "$work"

# --- the source tarball, offline -------------------------------------------------------------
t=$(stamp)
tarball=$(./scripts/source-tarball.sh "$work/dist")
again=$(./scripts/source-tarball.sh "$work/dist-again")
if cmp -s "$tarball" "$again"; then
  pass "$(basename "$tarball") twice: the same bytes ($(stat -c %s "$tarball") bytes)"
else
  fail "$(basename "$tarball") twice: the same bytes"
fi
mkdir -p "$work/src"
tar -xzf "$tarball" -C "$work/src"
src=$(ls -d "$work"/src/quavlo-*)
if (cd "$src" && unshare -n cmake --workflow --preset release) >"$work/tarball.log" 2>&1; then
  pass "the tarball alone builds and passes the tests offline: $(grep -E 'tests passed' "$work/tarball.log")"
else
  fail "the tarball alone builds and passes the tests offline" "$(grep -E 'tests passed|\*\*\*Failed|error:' "$work/tarball.log" | head -5 | tr '\n' ' ')"
  # What failed, in full: the failing tests' output and the build's errors.
  grep -E -A40 '\*\*\*Failed|error:|FAILED:' "$work/tarball.log" | head -200 || true
fi
rm -rf "$src/build"
echo "release-ci: the tarball built and tested in $(since "$t") s"

# --- reproducible builds ---------------------------------------------------------------------
same() {  # same WHAT A B: the files of folder A and folder B, by name
  local what=$1 a=$2 b=$3 differ=""
  for f in "$a"/*; do
    cmp -s "$f" "$b/$(basename "$f")" || differ+=" $(basename "$f")"
  done
  if [ -z "$differ" ]; then
    pass "$what: two builds give the same bytes ($(cd "$a" && sha256sum -- * | awk '{ printf "%s %.12s  ", $2, $1 }'))"
  else
    fail "$what: two builds give the same bytes" "differ:$differ"
    if command -v diffoscope >/dev/null; then
      for f in $differ; do diffoscope "$a/$f" "$b/$f" | head -40 || true; done
    fi
  fi
}
t=$(stamp)
for n in a b; do
  ./scripts/build-debs.sh "$work/deb-$n" >"$work/deb-$n.log" 2>&1 || { tail -20 "$work/deb-$n.log"; exit 1; }
  mkdir -p "$work/debs-$n"
  cp "$work"/deb-"$n"/*.deb "$work/debs-$n/"
done
same "the Debian packages" "$work/debs-a" "$work/debs-b"
echo "release-ci: the Debian packages built twice in $(since "$t") s"

t=$(stamp)
for n in a b; do
  cmake --preset windows -B "$work/windows-$n" -DQUAVLO_BUILD_TESTS=OFF >"$work/windows-$n.log" 2>&1
  cmake --build "$work/windows-$n" -j "${QUAVLO_JOBS:-6}" >>"$work/windows-$n.log" 2>&1 ||
    { tail -20 "$work/windows-$n.log"; exit 1; }
  ./scripts/windows-zip.sh "$work/windows-$n" "$work/zip-$n" >/dev/null
done
same "the Windows zip" "$work/zip-a" "$work/zip-b"
echo "release-ci: the Windows zip built twice in $(since "$t") s"
rm -rf "$work"/windows-? "$work"/deb-?/src

echo "release-ci: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
