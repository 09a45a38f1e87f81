#!/usr/bin/env bash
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

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
