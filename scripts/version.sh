#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the release's version, MAJOR.MINOR.PATCH, as the public header declares it (the one
# place it is set; CMake's project version is read from there too).
set -euo pipefail
header="$(dirname "$0")/../include/quavlo/quavlo.h"
for part in MAJOR MINOR PATCH; do
  sed -n "s/^#define QUAVLO_VERSION_${part} \([0-9][0-9]*\).*/\1/p" "$header"
done | paste -sd.
