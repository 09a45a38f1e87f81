#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (libquavlo0, libquavlo-dev, quavlo) into the folder given
# (default build/deb): unpacks the source tarball there, adds packaging/debian as debian/
# and runs dpkg-buildpackage -b. SOURCE_DATE_EPOCH, when unset, is the Debian changelog's
# date, so that two builds give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/deb}")
tarball=$(./scripts/source-tarball.sh "$out/dist")
name=$(basename "$tarball" .tar.gz)
rm -rf "$out/src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src"
tar -xzf "$tarball" -C "$out/src"
cp -r packaging/debian "$out/src/$name/debian"
cd "$out/src/$name"
export DEB_BUILD_OPTIONS="nocheck parallel=${QUAVLO_JOBS:-6}"
dpkg-buildpackage -b -us -uc
# dpkg-buildpackage leaves its results beside the source folder.
mv ../*.deb ../*.changes ../*.buildinfo "$out/"
