#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ABI of libquavlo.so against the release's, kept in packaging/abi/libquavlo.abi.xz (abidw):
# abidiff of the dump and the built library (build/release, or the file given), with the
# types of the public header alone (packaging/abi/public-types.suppr). Fails on an
# incompatible change while the SONAME stays the same; an added function passes, with a word
# that the dump is behind.
#
#   scripts/abi-check.sh [LIBRARY]            check
#   scripts/abi-check.sh --update [LIBRARY]   write the dump anew from the library, and the
#                                             Debian symbols file beside it (new symbols take
#                                             the project's version, the others keep theirs)
#
# Re-run --update after a change of the ABI that is meant: a new function, or a new SONAME.
set -euo pipefail
cd "$(dirname "$0")/.."
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
lib=${1:-build/release/api/libquavlo.so.0}
dump=packaging/abi/libquavlo.abi.xz
suppr=packaging/abi/public-types.suppr
symbols=packaging/debian/libquavlo0.symbols
if [ ! -e "$lib" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target quavlo_shared -j 6 >/dev/null
fi
# The dump names no path of the build machine: no corpus or build folder, no source lines.
# It holds the core's types too (the opaque handles are defined in api/quavlo.cpp, so abidw
# follows them; dropping them leaves a dump abidiff cannot read), hence xz.
dw=(abidw --suppressions "$suppr" --type-id-style hash --no-corpus-path --no-comp-dir-path
  --no-show-locs)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$update" -eq 1 ]; then
  "${dw[@]}" --out-file "$work/dump" "$lib"
  # The translation units' paths, relative to the source folder.
  sed "s|path='$PWD/|path='|" "$work/dump" | xz -9 >"$dump"
  version=$(scripts/version.sh)
  soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
  {
    echo "$soname libquavlo0 #MINVER#"
    nm -D --defined-only "$lib" | awk '$2 == "T" || $2 == "D" || $2 == "B" { print $3 }' | sort |
      while read -r name; do
        old=$(awk -v n="$name@Base" '$1 == n { print $2 }' "$symbols" 2>/dev/null || true)
        echo " $name@Base ${old:-$version}"
      done
  } >"$symbols.tmp"
  mv "$symbols.tmp" "$symbols"
  echo "abi-check: wrote $dump ($(xz -dc "$dump" | grep -c '<elf-symbol') symbols) and $symbols"
  exit 0
fi

xz -dc "$dump" >"$work/release.abi"
set +e
abidiff --suppressions "$suppr" "$work/release.abi" "$lib" >"$work/report" 2>&1
rc=$?
set -e
report=$(cat "$work/report")
old_soname=$(sed -n "s/.*soname='\([^']*\)'.*/\1/p" "$work/release.abi" | head -1)
new_soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 a change it is
# sure breaks callers (a removed symbol). A changed layout of a struct that a function takes
# is a change (4) to abidiff: every change but an added function or variable counts here as
# incompatible, read from abidiff's summary lines.
removed_or_changed=$(grep -E '^(Functions|Variables|Function symbols|Variable symbols) changes summary' \
  "$work/report" | grep -o -E '[0-9]+ (Removed|Changed)' | awk '{ n += $1 } END { print n + 0 }' || true)
incompatible=0
if [ $((rc & 8)) -ne 0 ] || { [ $((rc & 4)) -ne 0 ] && [ "$removed_or_changed" -gt 0 ]; }; then
  incompatible=1
fi
if [ $((rc & 3)) -ne 0 ]; then
  echo "$report"
  echo "abi-check: abidiff failed (status $rc)"
  exit 1
elif [ "$incompatible" -eq 1 ] && [ "$old_soname" == "$new_soname" ]; then
  echo "$report"
  echo "abi-check: FAIL: an incompatible change of the ABI, and the SONAME is still $new_soname"
  echo "abi-check: keep the ABI, or change the SONAME (api/CMakeLists.txt) and run scripts/abi-check.sh --update"
  echo "abi-check: 0 passed, 1 failed"
  exit 1
elif [ "$incompatible" -eq 1 ]; then
  echo "abi-check: ok: an incompatible change with a new SONAME ($old_soname to $new_soname); run scripts/abi-check.sh --update"
elif [ $((rc & 4)) -ne 0 ]; then
  echo "$report"
  echo "abi-check: ok: additions only; the dump is behind: run scripts/abi-check.sh --update"
else
  echo "abi-check: ok: the ABI of $new_soname is the release's"
fi
echo "abi-check: 1 passed, 0 failed"
