#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages for the Windows cross-build and its checks under wine:
# the mingw-w64 cross compiler, wine (64-bit only) and, for the window screenshots, Xvfb with
# the X tools. Kept apart from install-deps.sh because wine alone is about 700 MB. Idempotent;
# run as root (or with sudo available).
set -euo pipefail

packages=(
  cmake ninja-build g++-mingw-w64-x86-64
  wine wine64 fonts-wine
  xvfb xauth x11-apps x11-utils xdotool imagemagick fonts-dejavu-core python3
)

"$(dirname "$0")/apt-install.sh" "${packages[@]}"
