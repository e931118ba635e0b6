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
# Every one but those tests/windows/e2e-excluded.txt names, each with its reason; in shards side
# by side, since each program start goes through wine.
excluded=$(grep -v '^#' "$here/e2e-excluded.txt" | tr '\n' ':' | sed 's/:$//')
shards=${KESTREL_JOBS:-$(nproc)}
[ "$shards" -le 6 ] || shards=6
pids=()
for ((i = 0; i < shards; i++)); do
  KESTREL_PROGRAM_DIR="$bin" LC_ALL=C GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    "$linux/tests/kestrel_e2e_tests" --gtest_brief=1 --gtest_filter="*-$excluded" >"$win/e2e-shard-$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  if ! wait "${pids[i]}"; then
    failed=1
    cat "$win/e2e-shard-$i.log"
  fi
done
[ "$failed" -eq 0 ] || { echo "windows: end-to-end tests failed" >&2; exit 1; }
grep -h "PASSED\|SKIPPED" "$win"/e2e-shard-*.log | sed 's/^/  /'

step "the same bytes as the Linux build"
"$here/compare.sh" "$win" "$linux"

step "what only Windows does"
checks=$(mktemp -d)
# A folder that cannot be watched is named with its reason, in the user's language.
set +e
out=$(wine "$win/kestrel-convert.exe" --watch "$checks/missing" 2>&1)
status=$?
zh=$(LANG=zh_CN.UTF-8 wine "$win/kestrel-convert.exe" --watch "$checks/missing" 2>&1)
# A name Windows cannot hold is refused with its reason, and nothing is written.
cp "$here/../../samples/cam1.h264" "$checks/bad.h264"
named=$(wine "$win/kestrel-convert.exe" -o "$checks/out/con.mp4" "$checks/bad.h264" 2>&1)
named_status=$?
set -e
[ "$out" = "kestrel-convert: cannot watch folder $checks/missing: No such file or directory" ] ||
  { echo "windows: --watch: $out" >&2; exit 1; }
[ "$status" -eq 1 ] || { echo "windows: --watch exit status $status, not 1" >&2; exit 1; }
case "$zh" in *"无法监视文件夹 $checks/missing："*) ;; *) echo "windows: --watch under zh_CN: $zh" >&2; exit 1 ;; esac
case "$named" in *"con.mp4"*) ;; *) echo "windows: con.mp4: $named" >&2; exit 1 ;; esac
[ "$named_status" -eq 2 ] && [ ! -e "$checks/out" ] || { echo "windows: con.mp4 exit status $named_status" >&2; exit 1; }
rm -rf "$checks"

step "the window"
rec=$(mktemp -d)/window.h264
"$linux/kestrel-mkrec" -o "$rec" --audio alaw --repeat 2 "$here/../data/testsrc-h264-320x240.264" >/dev/null
"$here/window_test.sh" "$win/kestrel.exe" "$rec"
rm -rf "$(dirname "$rec")"
