#!/usr/bin/env bash
# The Windows programs under wine write the same bytes as the Linux build: MP4s of every kind of
# conversion over recordings made from the test streams and the bundled samples, and thumbnails.
# Then a recording with a Chinese name into a folder with a Chinese name and a space, given with
# backslashes, and the checks ffprobe makes of that MP4.
# Usage: compare.sh WIN_BUILD_DIR LINUX_BUILD_DIR (wine set up by tests/windows/run.sh)
set -euo pipefail
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
src="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkrec() { "$linux/kestrel-mkrec" "$@" >/dev/null; }
data=$src/tests/data
mkdir -p "$work/rec"
mkrec -o "$work/rec/h264-alaw.h264" --audio alaw --repeat 3 "$data/testsrc-h264-320x240.264"
mkrec -o "$work/rec/h264-adpcm.h264" --audio adpcm --adpcm-bytes 512 --repeat 2 "$data/testsrc-h264-320x240-bframes.264"
mkrec -o "$work/rec/h265-mixed.h264" --audio mixed --repeat 2 "$data/testsrc-h265-320x240.265"
mkrec -o "$work/rec/x264-startcodes.h264" --keep-start-codes --audio alaw "$data/testsrc-h264-320x240-slices-aud.264"
mkrec -o "$work/rec/damaged.h264" --audio alaw --repeat 4 --bad-magic 40 --over-length 90 "$data/testsrc-h264-320x240.264"
mkrec -o "$work/rec/hd.h264" --audio adpcm "$data/testsrc-h264-1280x720.264"
cp "$src"/samples/*.h264 "$work/rec/"

# Each mode: a name and the options; every recording is converted by both builds with them.
modes=(
  "plain|"
  "faststart|--faststart"
  "clip|--from 1 --to 3.5"
  "salvage|--salvage"
)
run_both() {  # out-name, then the arguments after the program
  local name=$1
  shift
  mkdir -p "$work/linux" "$work/win"
  "$linux/kestrel-convert" -q -o "$work/linux/$name" "$@" >/dev/null 2>&1 || true
  wine "$win/kestrel-convert.exe" -q -o "$work/win/$name" "$@" >/dev/null 2>&1 || true
  if [ ! -f "$work/linux/$name" ]; then
    [ ! -f "$work/win/$name" ] || fail "$name: only the Windows build wrote an MP4"
    return
  fi
  if ! cmp -s "$work/linux/$name" "$work/win/$name"; then
    fail "$name ($*): the Windows build's MP4 differs from the Linux build's"
  fi
}
compared=0
for rec in "$work"/rec/*.h264; do
  base=$(basename "$rec" .h264)
  for mode in "${modes[@]}"; do
    IFS='|' read -r label opts <<<"$mode"
    # shellcheck disable=SC2086
    run_both "$base-$label.mp4" $opts "$rec"
    compared=$((compared + 1))
  done
done
run_both "joined.mp4" --join "$work/rec/h264-alaw.h264" "$work/rec/x264-startcodes.h264"
compared=$((compared + 1))
[ -s "$work/linux/h264-alaw-plain.mp4" ] || fail "the Linux build converted nothing"

# A batch on four threads against the Linux build's, file by file.
mkdir -p "$work/batch-linux" "$work/batch-win"
"$linux/kestrel-convert" -q -j 4 -o "$work/batch-linux" "$work/rec" >/dev/null 2>&1 || true
wine "$win/kestrel-convert.exe" -q -j 4 -o "$work/batch-win" "$work/rec" >/dev/null 2>&1 || true
for f in "$work"/batch-linux/*.mp4; do
  cmp -s "$f" "$work/batch-win/$(basename "$f")" || fail "batch -j 4: $(basename "$f") differs"
  compared=$((compared + 1))
done

# Thumbnails.
for rec in "$work/rec/h264-alaw.h264" "$work/rec/h265-mixed.h264" "$work/rec/hd.h264"; do
  base=$(basename "$rec" .h264)
  "$linux/kestrel-thumbnail" -s 128 "$rec" "$work/linux/$base.png" >/dev/null 2>&1
  wine "$win/kestrel-thumbnail.exe" -s 128 "$rec" "$work/win/$base.png" >/dev/null 2>&1 ||
    fail "$base: the Windows thumbnailer failed"
  cmp -s "$work/linux/$base.png" "$work/win/$base.png" || fail "$base.png differs"
  compared=$((compared + 1))
done

# Contact sheets.
for rec in "$work/rec/h264-alaw.h264" "$work/rec/h265-mixed.h264"; do
  base=$(basename "$rec" .h264)-sheet
  "$linux/kestrel-thumbnail" --sheet 2x2 "$rec" "$work/linux/$base.png" >/dev/null 2>&1
  wine "$win/kestrel-thumbnail.exe" --sheet 2x2 "$rec" "$work/win/$base.png" >/dev/null 2>&1 ||
    fail "$base: the Windows thumbnailer failed"
  [ -s "$work/linux/$base.png" ] || fail "$base: the Linux thumbnailer wrote no sheet"
  cmp -s "$work/linux/$base.png" "$work/win/$base.png" || fail "$base.png differs"
  compared=$((compared + 1))
done

# A Chinese name into a Chinese folder with a space, the folder given with backslashes and made
# by the conversion.
mkdir -p "$work/cn"
cp "$work/rec/h264-alaw.h264" "$work/cn/录像1.h264"
(cd "$work/cn" && wine "$win/kestrel-convert.exe" -q -o 'out\输出 目录' '录像1.h264') ||
  fail "录像1.h264 into out\\输出 目录: exit status $?"
mp4="$work/cn/out/输出 目录/录像1.mp4"
if [ -f "$mp4" ]; then
  # The MP4 names its recording, so the Linux build converts the same name.
  "$linux/kestrel-convert" -q -o "$work/linux/cn" "$work/cn/录像1.h264" >/dev/null 2>&1
  cmp -s "$mp4" "$work/linux/cn/录像1.mp4" || fail "录像1.mp4 differs from the Linux build's MP4"
  frames=$(ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$mp4")
  # The recording holds the test stream three times; the first frame is shown twice.
  [ "$frames" = "$((48 * 3 + 1))" ] || fail "录像1.mp4 has $frames video packets"
  ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$mp4" | grep -qx aac ||
    fail "录像1.mp4 has no AAC stream"
else
  fail "no MP4 at out/输出 目录/录像1.mp4: $(cd "$work/cn" && find . | tr '\n' ' ')"
fi

echo "compare: $compared outputs of the Windows build against the Linux build's, $failures failures"
[ "$failures" -eq 0 ]
