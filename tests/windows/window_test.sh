#!/usr/bin/env bash
# kestrel.exe under Xvfb and wine, driven with xdotool: the window opens, 转换 without a recording
# asks for one, and a recording given at start converts into an MP4 with both streams and every
# video record as a frame (after the first key frame's repeat).
#
#   tests/windows/window_test.sh BUILD-WIN/kestrel.exe RECORDING
#
# Closed during a folder job it ends the running conversion at its next record and starts no later
# one, and each button shows what it is for as a tooltip.
#
# RECORDING: made by kestrel-mkrec with video and audio. The wine prefix lives beside kestrel.exe.
set -euo pipefail

fail() {
    echo "window_test: FAIL: $*" >&2
    exit 1
}

[ $# -eq 2 ] || { echo "usage: $0 KESTREL_EXE RECORDING" >&2; exit 2; }
exe=$(readlink -f "$1")
recording=$(readlink -f "$2")
[ -f "$exe" ] || fail "no $1"
[ -f "$recording" ] || fail "no $2"
for tool in wine wineboot wineserver winepath Xvfb xdotool ffprobe python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
done

build=$(dirname "$exe")
export WINEPREFIX=$build/wine-window-test
export WINEDEBUG=-all
# The Chinese texts need a Chinese locale's font fallback in wine.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
work=$(mktemp -d "$build/window-test.XXXXXX")
xvfb_pid=
app_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; false when the time is up.
wait_for() {
    local until=$((SECONDS + $1))
    shift
    while ! "$@"; do
        [ $SECONDS -lt $until ] || return 1
        sleep 0.3
    done
}

visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(visible "$1")" ]; }
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }

# A display of our own: Xvfb names the free one it took.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
wait_for 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot: $(tail -5 "$work/wineboot.log")"
    wineserver -w
fi
# "MS Shell Dlg", the templates' font, as a CJK face.
cjk=$(fc-match -f '%{file}' 'Noto Sans CJK SC' 2>/dev/null || true)
case "$cjk" in
*CJK*)
    ln -sf "$cjk" "$WINEPREFIX/drive_c/windows/Fonts/"
    for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" /t REG_SZ \
            /d "Noto Sans CJK SC" /f >/dev/null 2>&1 || fail "cannot set the font substitute for $face"
    done
    ;;
*) echo "window_test: Noto Sans CJK SC is missing (fonts-noto-cjk): the Chinese shows as boxes" >&2 ;;
esac
wineserver -w

main='^录像文件转换工具$'
box='^录像转换工具$'

# start [ARG]: kestrel.exe, until its window shows.
start() {
    wine "$exe" "$@" >>"$work/kestrel.log" 2>&1 &
    app_pid=$!
    wait_for 60 has_window "$main" || fail "the window 录像文件转换工具 did not appear: $(tail -5 "$work/kestrel.log")"
}

# press_convert_file: 转换 of the single half (1001), the second control in Tab order after the
# focus's first place, 浏览 (1000).
press_convert_file() {
    xdotool windowfocus --sync "$(visible "$main")"
    sleep 0.3
    xdotool key Tab space
}

# press_convert_folder: 转换 of the folder half (1006), five Tab stops after 浏览 (1000).
press_convert_folder() {
    xdotool windowfocus --sync "$(visible "$main")"
    sleep 0.3
    xdotool key Tab Tab Tab Tab Tab space
}

close_window() {
    xdotool windowfocus --sync "$(visible "$main")"
    sleep 0.3
    xdotool key alt+F4
    wait_for 60 app_gone || fail "kestrel.exe did not end after Alt+F4"
    wait "$app_pid" || fail "kestrel.exe ended with status $?"
    app_pid=
}

# 1. No recording chosen: 转换 shows the box asking for one.
start
press_convert_file
wait_for 20 has_window "$box" || fail "转换 without a recording showed no box 录像转换工具 (请选择需要转换的文件)"
xdotool windowfocus --sync "$(visible "$box")"
xdotool key Return
wait_for 20 bash -c "! xdotool search --onlyvisible --name '$box' >/dev/null 2>&1" || fail "the box did not close on Enter"
# The window is still there: Enter closed only the box.
has_window "$main" || fail "the window closed with the box"
close_window
echo "window_test: ok: window, and the box for a missing recording"

# 2. A recording given at start, under a Chinese name with a space, converts beside itself.
input="$work/录像 1.h264"
output="$work/录像 1.mp4"
cp "$recording" "$input"
start "$(winepath -w "$input")"
press_convert_file
# Done once the MP4 stands and nothing else (its temporary file) is left beside it.
finished() {
    [ -s "$output" ] && [ "$(find "$work" -maxdepth 1 -type f ! -name '*.log' ! -name display | wc -l)" -eq 2 ]
}
wait_for 180 finished || fail "no $output after 180 s: $(ls -la "$work")"
sleep 1
finished || fail "the files beside the MP4 changed after it was written: $(ls -la "$work")"
close_window

records=$(python3 - "$input" <<'PY'
import struct, sys
video = 0
with open(sys.argv[1], "rb") as f:
    while True:
        head = f.read(32)
        if len(head) < 32:
            break
        magic, = struct.unpack_from("<I", head, 0)
        if magic != 0xA815AA55:
            sys.exit("not a record header at offset %d" % (f.tell() - 32))
        kind = struct.unpack_from("<b", head, 4)[0]
        length, = struct.unpack_from("<I", head, 16)
        if kind in (0, 1, 16, 17):
            video += 1
        f.seek(length, 1)
print(video)
PY
) || fail "cannot count the recording's records"
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$output" | sort | tr '\n' ' ') ||
    fail "ffprobe cannot read the MP4"
[ "$streams" = "audio video " ] || fail "the MP4 has streams '$streams', not audio and video"
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$output") ||
    fail "ffprobe cannot count the MP4's frames"
# The track starts with the first key frame twice (README: the MP4's timing), then one frame a record.
[ "$frames" = "$((records + 1))" ] ||
    fail "the MP4 has $frames video frames for the recording's $records video records (expected $((records + 1)))"
echo "window_test: ok: converted through the window, $frames frames and sound"

# 3. Closed during a folder job: the running conversion ends at its next record, no later one starts.
folder="$work/文件夹"
mkdir "$folder"
# An hour of recording, the given one 1000 times over, under five names: long enough to be caught.
python3 - "$recording" "$folder/cam0.h264" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as f:
    for _ in range(1000):
        f.write(data)
PY
for i in 1 2 3 4; do ln "$folder/cam0.h264" "$folder/cam$i.h264"; done
start "$(winepath -w "$folder")"
press_convert_folder
first_running() { find "$folder" -maxdepth 1 -name '.cam0.mp4.*.part' | grep -q .; }
wait_for 60 first_running || fail "the folder job did not start on cam0.h264: $(ls -la "$folder")"
close_window
left=$(cd "$folder" && find . -mindepth 1 ! -name 'cam[0-4].h264' ! -name cam0.mp4 | sort | tr '\n' ' ')
[ -z "$left" ] || fail "after the close the folder holds $left"
if [ -f "$folder/cam0.mp4" ]; then
    mark=$(ffprobe -v error -show_entries format_tags=comment -of csv=p=0 "$folder/cam0.mp4") || fail "ffprobe cannot read cam0.mp4"
    case "$mark" in
    "incomplete: stopped at "*) ;;
    *) fail "cam0.mp4 is not marked as stopped: '$mark'" ;;
    esac
fi
echo "window_test: ok: closed during a folder job, no recording after the running one started"

# 4. Each button shows a tooltip of what it is for; an edit shows none.
start
main_id=$(visible "$main")
xdotool windowfocus --sync "$main_id"
eval "$(xdotool getwindowgeometry --shell "$main_id")"
# Dialog units to the window's pixels: the client is the template's 446 by 291.
at() { echo $((X + $1 * WIDTH / 446)) $((Y + $2 * HEIGHT / 291)); }
tooltip() { [ "$(xdotool search --onlyvisible --class '^kestrel\.exe$' 2>/dev/null | grep -vx "$main_id" | wc -l)" -gt 0 ]; }
no_tooltip() { ! tooltip; }
hover() {
    xdotool mousemove $(at 200 270)
    wait_for 10 no_tooltip || fail "a tooltip stayed after the mouse left"
    xdotool mousemove $(at "$1" "$2")
    sleep 0.2
    xdotool mousemove $(at $(($1 + 1)) "$2")
}
# The centres of 浏览 (1000, 1012, 1005, 1014) and 转换 (1001, 1006).
for button in "352 47" "352 71" "352 158" "352 182" "388 71" "388 182"; do
    hover $button
    wait_for 10 tooltip || fail "no tooltip over the button at dialog units ($button)"
done
hover 150 47
sleep 2
no_tooltip || fail "the edit 选择文件 shows a tooltip"
close_window
echo "window_test: ok: the buttons' tooltips"
echo "window_test: 4 passed, 0 failed"
