#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows download, quavlo-VERSION-windows-x64.zip, from a Windows build (default
# build/windows, the windows preset; built when missing) into the folder given (default
# build/dist). Inside quavlo-VERSION-windows-x64/:
#   quavlo.exe, quavlow.exe      the program (console, and no console)
#   libquavlo.dll                the library; libstdc++, libgcc and winpthreads inside
#   lib/libquavlo.dll.a          its import library, include/quavlo/quavlo.h its header
#   LICENSE.txt, THIRD-PARTY-NOTICES.md, licenses/   quavlo's licence and the runtime's notices
#   README.md, CHANGELOG.md, docs/, examples/        the docs and the example songs
# The binaries are stripped (mingw's runtime brings debug information with paths), the
# entries sorted and dated SOURCE_DATE_EPOCH (default: the last commit's time), so that two
# builds of the same source give the same bytes. Prints the zip's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
out=${2:-build/dist}
version=$(scripts/version.sh)
name=quavlo-$version-windows-x64
if [ ! -f "$build/quavlo.exe" ]; then
  cmake --preset windows -B "$build" >/dev/null
  cmake --build "$build" -j 4 >/dev/null
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir=$stage/$name
mkdir -p "$dir/lib" "$dir/include/quavlo" "$dir/licenses" "$dir/docs" "$dir/examples"
for f in quavlo.exe quavlow.exe api/libquavlo.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$dir/$(basename "$f")" "$build/$f"
done
cp "$build/api/libquavlo.dll.a" "$dir/lib/"
cp include/quavlo/quavlo.h "$dir/include/quavlo/"
cp LICENSE "$dir/LICENSE.txt"
cp THIRD-PARTY-NOTICES.md README.md CHANGELOG.md "$dir/"
cp docs/*.md "$dir/docs/"
cp examples/*.dat examples/host.c "$dir/examples/"
# The notices of what the runtime links in: mingw-w64 (winpthreads, the CRT start-up) and
# GCC's runtime library exception for libstdc++ and libgcc.
cp /usr/share/doc/mingw-w64-common/copyright "$dir/licenses/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licenses/gcc.txt" 2>/dev/null ||
  cp /usr/share/doc/gcc-12-base/copyright "$dir/licenses/gcc.txt"
mkdir -p "$out"
zip=$(realpath -m "$out/$name.zip")
rm -f "$zip"
python3 - "$stage" "$name" "$zip" <<'PY'
import os, sys, time, zipfile
stage, name, target = sys.argv[1:]
when = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
paths = []
for top, dirs, files in os.walk(os.path.join(stage, name)):
    paths += [os.path.join(top, f) for f in files]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in sorted(paths):
        info = zipfile.ZipInfo(os.path.relpath(path, stage).replace(os.sep, "/"), when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o755 if path.endswith((".exe", ".dll")) else 0o644) << 16
        info.create_system = 3
        with open(path, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
PY
echo "$zip"
