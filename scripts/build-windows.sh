#!/usr/bin/env bash
# Builds kestrel for 64-bit Windows into build-win/ (or $KESTREL_WIN_BUILD_DIR): installs what it
# needs from Debian, builds the libraries once from the checksummed archives in
# $KESTREL_WIN_SOURCES (default ../shared/vendor) into a cache, then cross-builds
# kestrel-convert.exe, kestrel-thumbnail.exe and kestrel.exe and the zip for users. Extra arguments
# go to cmake's configure. Downloads nothing but Debian's packages.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KESTREL_WIN_BUILD_DIR:-build-win}

PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  nasm autoconf automake libtool make cmake pkg-config xz-utils zip gettext
  nlohmann-json3-dev googletest
  # the tests under wine: the programs, and the window on a virtual screen with a CJK font
  wine wine64 xvfb xauth xdotool x11-utils fonts-noto-cjk
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}" >&2
  $SUDO apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2
fi

prefix=$(scripts/windows/build-libs.sh)
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DKESTREL_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE="${KESTREL_BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$dir" -j "${KESTREL_JOBS:-$(nproc)}"
scripts/windows/make-zip.sh "$dir" "$prefix"
