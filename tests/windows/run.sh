#!/usr/bin/env bash
# The Windows build's tests under wine: its unit tests, the end-to-end tests that apply to Windows
# run against the Windows programs, their MP4s and thumbnails byte-compared with the Linux build's,
# and the window driven on a virtual screen.
# Usage: tests/windows/run.sh WIN_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
export WINEPREFIX="$win/wine" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing to download, no dialog asking for them.
export WINEDLLOVERRIDES="mscoree,mshtml="
step() { printf -- '--- windows: %s\n' "$*"; }

if [ ! -f "$WINEPREFIX/.kestrel-ready" ]; then
  step "a wine prefix in $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kestrel-ready"
fi
# One wine server for the whole stage, so each program starts in a fraction of a second.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

step "unit tests"
# libavcodec's parsers log what the damaged cases hold: kept beside the build, not shown.
wine "$win/kestrel_win_unit_tests.exe" --gtest_brief=1 2>"$win/unit-tests.log"

# Wrappers under the names the end-to-end tests start.
bin="$win/wine-bin"
mkdir -p "$bin"
for program in kestrel-convert kestrel-thumbnail; do
  printf '#!/bin/sh\nexec wine "%s/%s.exe" "$@"\n' "$win" "$program" >"$bin/$program"
  chmod +x "$bin/$program"
done

step "end-to-end tests against the Windows programs"
# Left out: what Windows has no counterpart for (signals, pseudo-terminals, inotify, LD_PRELOAD
# faults, file modes, FIFOs, /proc, the Linux desktop's thumbnailer entry).
filter=$(grep -v '^#' "$here/e2e-subset.txt" | tr '\n' ':' | sed 's/:$//')
KESTREL_PROGRAM_DIR="$bin" LC_ALL=C "$linux/tests/kestrel_e2e_tests" --gtest_brief=1 --gtest_filter="$filter"

step "the same bytes as the Linux build"
"$here/compare.sh" "$win" "$linux"

step "the window"
rec=$(mktemp -d)/window.h264
"$linux/kestrel-mkrec" -o "$rec" --audio alaw --repeat 2 "$here/../data/testsrc-h264-320x240.264" >/dev/null
"$here/window_test.sh" "$win/kestrel.exe" "$rec"
rm -rf "$(dirname "$rec")"
