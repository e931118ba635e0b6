#!/usr/bin/env bash
# The speed benchmark: kestrel-convert against the ffmpeg command line doing the same work and against
# the limit, the larger of two floors: the copy floor (reading the recording and writing as many bytes
# as its MP4) and the audio floor (reading plus AAC encoding only). At 2 and 8 Mbit/s. Every run is
# made twice: on the machine as it is, and under contention, while kestrel-bench-load keeps a busy
# thread on every core at the lowest priority. Builds Release into build-release/, prints medians
# and the result lines of both, and writes them to bench/results.md.
# Not a test; nothing runs it but a person.
#   bench/run.sh [REPS]     REPS: runs of each program per comparison (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
build=build-release
cache=$build/bench-cache
work=$build/bench-work

for tool in ffmpeg python3 cmake; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
    echo "bench: installing GNU time for peak memory" >&2
    if [ "$(id -u)" = 0 ]; then apt-get install -y time >/dev/null; else sudo apt-get install -y time >/dev/null; fi
fi

echo "== building Release into $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrel-convert kestrel-mkrec kestrel-bench-floor \
    kestrel-bench-first-frame kestrel-bench-copy kestrel-bench-load >/dev/null
convert=$build/kestrel-convert
mkrec=$build/kestrel-mkrec
floor=$build/kestrel-bench-floor
firstframe=$build/kestrel-bench-first-frame
copyfloor=$build/kestrel-bench-copy
loadgen=$build/kestrel-bench-load
cores=$(nproc)

mkdir -p "$cache"
rm -rf "$work"
mkdir -p "$work"
loadpid=
jobsout=
cleanup() {
    if [ -n "$loadpid" ]; then kill "$loadpid" 2>/dev/null || true; fi
    rm -rf "$work"
    if [ -n "$jobsout" ]; then rm -rf "$jobsout"; fi
}
trap cleanup EXIT

# One minute of 1080p test pattern at about 2 and at about 8 Mbit/s, no B-frames (recorders send
# none), and one minute of sound: a tone with a little noise, so the encoder has more than one line.
source_video() {
    local out=$cache/testsrc2-1080p25-$1-60s.264
    if [ ! -s "$out" ]; then
        echo "== encoding one minute of 1920x1080 video at $1 with libx264 (once; cached in $cache)" >&2
        ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 \
            -c:v libx264 -b:v "$1" -maxrate "$1" -bufsize "$2" -bf 0 -g 50 -sc_threshold 0 -profile:v main \
            -pix_fmt yuv420p -f h264 "$out.part"
        mv "$out.part" "$out"
    fi
    echo "$out"
}
video=$(source_video 2M 4M)
video8=$(source_video 8M 16M)
pcm1=$cache/tone-noise-60s.s16
if [ ! -s "$pcm1" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)+0.03*(2*random(0)-1):s=8000:d=60" \
        -f s16le -ac 1 "$pcm1.part"
    mv "$pcm1.part" "$pcm1"
fi
pcm60=$cache/tone-noise-3600s.s16
if [ ! -s "$pcm60" ]; then
    for _ in $(seq 60); do cat "$pcm1"; done > "$pcm60.part"
    mv "$pcm60.part" "$pcm60"
fi

# rec MINUTES KIND [RATE]: a recording of the video repeated MINUTES times with KIND audio records.
rec() {
    local rate=${3:-2M} src=$video
    [ "$rate" = 8M ] && src=$video8
    local out=$cache/rec-$rate-$1m-$2.h264
    if [ ! -s "$out" ]; then
        echo "== writing $out" >&2
        "$mkrec" -o "$out.part" --index "$cache/rec-$rate-$1m-$2.idx" --repeat "$1" --pcm "$pcm60" --audio "$2" \
            "$src" >/dev/null
        mv "$out.part" "$out"
    fi
    echo "$out"
}
rec1=$(rec 1 alaw)
rec10=$(rec 10 alaw)
rec60=$(rec 60 alaw)
rec10adpcm=$(rec 10 adpcm)
rec10x8=$(rec 10 alaw 8M)

# ffmpeg's input: the very video payloads and A-law bytes of a recording, taken out of it with its
# index. ff_input RECORDING prints the two files.
ff_input() {
    local base=${1%.h264}
    if [ ! -s "$base.audio.alaw" ]; then
        python3 - "$1" "$base.idx" "$base.video.264" "$base.audio.alaw" <<'EOF'
import sys
rec, idx, vout, aout = sys.argv[1:]
with open(rec, 'rb') as r, open(idx) as ix, open(vout + '.part', 'wb') as v, open(aout + '.part', 'wb') as a:
    for line in ix:
        if line.startswith('#'):
            continue
        f = line.split()
        offset, rtype, written = int(f[1]), int(f[2]), int(f[4])
        if rtype in (0, 1, 16, 17, 7):
            r.seek(offset + 32)
            (a if rtype == 7 else v).write(r.read(written))
EOF
        mv "$base.video.264.part" "$base.video.264"
        mv "$base.audio.alaw.part" "$base.audio.alaw"
    fi
    echo "$base.video.264 $base.audio.alaw"
}
read -r ffvideo ffaudio <<<"$(ff_input "$rec10")"
read -r ffvideo8 ffaudio8 <<<"$(ff_input "$rec10x8")"

# Eight ten-minute recordings (copies: the same file named twice is converted once), converted into a
# tmpfs so that the disk does not cap the parallel run.
jobsin=$work/jobs-in
mkdir -p "$jobsin"
for i in $(seq 8); do cp "$rec10" "$jobsin/cam$i.h264"; done
jobsout=$(mktemp -d /dev/shm/kestrel-bench-XXXXXX)

# timed NAME COMMAND...: wall time in microseconds to $times/NAME, peak RSS in KiB to $times/NAME.rss.
out=$work/out
timed() {
    local name=$1
    shift
    rm -rf "$out"
    mkdir -p "$out"
    # What earlier runs left for the disk goes out first: otherwise whichever run comes next pays
    # for the writeback of the one before.
    sync
    local t0 t1
    t0=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err"; then
        cat "$work/err" >&2
        echo "bench: $name failed: $*" >&2
        exit 1
    fi
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$times/$name"
    tail -n 1 "$work/rss" >>"$times/$name.rss"
}
median() { sort -n "$times/$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maxof() { sort -n "$times/$1" | tail -n 1; }
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

kestrel() { timed "$1" "$convert" -q --no-progress -o "$out" "$2"; }

# Everything once, unmeasured, so the files sit in the page cache for all alike.
for f in "$rec1" "$rec10" "$rec60" "$rec10adpcm" "$rec10x8" "$ffvideo" "$ffaudio" "$ffvideo8" "$ffaudio8"; do
    cat "$f" >/dev/null
done
mp4size() {
    rm -rf "$out" && mkdir -p "$out"
    "$convert" -q --no-progress -o "$out" "$1"
    stat -c %s "$out/$(basename "${1%.h264}").mp4"
}
mp4bytes=$(mp4size "$rec10")
mp4bytes8=$(mp4size "$rec10x8")

# comparison SUFFIX RECORDING FFVIDEO FFAUDIO MP4BYTES: kestrel, ffmpeg, audio floor, copy floor.
comparison() {
    kestrel "k10$1" "$2"
    timed "ffmpeg$1" ffmpeg -nostdin -v error -y -f h264 -framerate 25 -i "$3" -f alaw -ar 8000 -ac 1 \
        -i "$4" -map 0:v -map 1:a -c:v copy -c:a aac -b:a 12.8k "$out/ffmpeg.mp4"
    timed "floor10$1" "$floor" "$2"
    timed "copy10$1" "$copyfloor" "$2" "$out" "$5"
}
# measure: every timed run, $reps rounds, into $times.
measure() {
echo "== 10 minutes, A-law, 2 and 8 Mbit/s: kestrel, ffmpeg, audio floor, copy floor, alternating, $reps rounds"
for _ in $(seq "$reps"); do
    comparison "" "$rec10" "$ffvideo" "$ffaudio" "$mp4bytes"
    comparison x8 "$rec10x8" "$ffvideo8" "$ffaudio8" "$mp4bytes8"
done
echo "== 10 minutes, ADPCM: kestrel, floor"
for _ in $(seq "$reps"); do
    kestrel k10adpcm "$rec10adpcm"
    timed floor10adpcm "$floor" "$rec10adpcm"
done
echo "== 1 and 60 minutes"
for _ in $(seq "$reps"); do
    kestrel k1 "$rec1"
    kestrel k60 "$rec60"
done
echo "== process start alone (kestrel-convert --version)"
for _ in $(seq "$reps"); do
    timed start "$convert" --version
done
echo "== 8 ten-minute recordings into a tmpfs, -j 1 and -j 4"
for _ in $(seq "$reps"); do
    rm -rf "${jobsout:?}"/*
    timed j1 "$convert" -q --no-progress -j 1 -o "$jobsout" "$jobsin"
    rm -rf "${jobsout:?}"/*
    timed j4 "$convert" -q --no-progress -j 4 -o "$jobsout" "$jobsin"
done
rm -rf "${jobsout:?}"/*
}

# What refusing undecodable recordings costs each conversion: decoding the first key frame once.
echo "== first key frame check, 1080p and 4K"
checks=""
for size in 1920x1080 3840x2160; do
    for codec in h264 h265; do
        one=$cache/key-$codec-$size.h264
        if [ ! -s "$one" ]; then
            enc="-c:v libx264 -preset veryfast"
            [ "$codec" = h265 ] && enc="-c:v libx265 -x265-params log-level=error:repeat-headers=1"
            # shellcheck disable=SC2086
            ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=$size:rate=25 -frames:v 2 $enc -b:v 8M \
                -f "${codec/h265/hevc}" "$one.es"
            "$mkrec" -o "$one" --codec "$codec" "$one.es" >/dev/null
            rm -f "$one.es"
        fi
        checks+="first_frame_check_${codec}_${size}: $("$firstframe" "$one" | awk '{ print $5, $6 }')"$'\n'
    done
done

# What a file manager pays for each recording it shows: the thumbnailer's whole run, its start
# included. It reads the first record only, so the hour of 1080p costs no more than a short file.
echo "== thumbnailer, 1080p H.264 (60 min) and 4K H.265"
times=$work/times-thumbnail
mkdir -p "$times"
cmake --build "$build" -j "$(nproc)" --target kestrel-thumbnail >/dev/null
thumbnailer=$build/kestrel-thumbnail
for _ in $(seq $((reps * 3))); do
    timed thumb264 "$thumbnailer" -s 256 "$rec60" "$out/thumb.png"
    timed thumb265 "$thumbnailer" -s 256 "$cache/key-h265-3840x2160.h264" "$out/thumb.png"
done
checks+="thumbnail_ms: $(awk -v us="$(median thumb264)" 'BEGIN { printf "%.1f", us / 1000 }') (1080p H.264, 60 min),"
checks+=" $(awk -v us="$(median thumb265)" 'BEGIN { printf "%.1f", us / 1000 }') (4K H.265)"$'\n'

# summarize: the medians table and the result lines of the runs in $times, into $medians and $contract.
summarize() {
k10=$(median k10)
ff=$(median ffmpeg)
fl=$(median floor10)
limit=$(awk -v a="$fl" -v b="$(median copy10)" 'BEGIN { print (a > b) ? a : b }')
k10x8=$(median k10x8)
limit8=$(awk -v a="$(median floor10x8)" -v b="$(median copy10x8)" 'BEGIN { print (a > b) ? a : b }')
# The 10-minute conversion's, as ffmpeg's is taken from the same work; the table has the others.
rss=$(maxof k10.rss)
st=$(median start)
per1=$(secs "$(median k1)")
per10=$(awk -v us="$k10" 'BEGIN { printf "%.3f", us / 1e6 / 10 }')
per60=$(awk -v us="$(median k60)" 'BEGIN { printf "%.3f", us / 1e6 / 60 }')

medians=$(cat <<EOF
| Run | Median wall time (s) | Peak RSS (MiB, largest run) |
|---|---|---|
| kestrel-convert, 10 min A-law | $(secs "$k10") | $(awk -v k="$(maxof k10.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| ffmpeg, same video and A-law | $(secs "$ff") | $(awk -v k="$(maxof ffmpeg.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| audio floor, 10 min A-law | $(secs "$fl") | $(awk -v k="$(maxof floor10.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| copy floor, 10 min, $mp4bytes bytes written | $(secs "$(median copy10)") | $(awk -v k="$(maxof copy10.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert, 10 min A-law, 8 Mbit/s | $(secs "$k10x8") | $(awk -v k="$(maxof k10x8.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| ffmpeg, same, 8 Mbit/s | $(secs "$(median ffmpegx8)") | $(awk -v k="$(maxof ffmpegx8.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| audio floor, 10 min, 8 Mbit/s | $(secs "$(median floor10x8)") | $(awk -v k="$(maxof floor10x8.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| copy floor, 10 min, 8 Mbit/s, $mp4bytes8 bytes written | $(secs "$(median copy10x8)") | $(awk -v k="$(maxof copy10x8.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert, 10 min ADPCM | $(secs "$(median k10adpcm)") | $(awk -v k="$(maxof k10adpcm.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| floor, 10 min ADPCM | $(secs "$(median floor10adpcm)") | $(awk -v k="$(maxof floor10adpcm.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert, 1 min A-law | $(secs "$(median k1)") | $(awk -v k="$(maxof k1.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert, 60 min A-law | $(secs "$(median k60)") | $(awk -v k="$(maxof k60.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert --version (process start) | $(secs "$st") | $(awk -v k="$(maxof start.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert -j 1, 8 x 10 min into tmpfs | $(secs "$(median j1)") | $(awk -v k="$(maxof j1.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |
| kestrel-convert -j 4, 8 x 10 min into tmpfs | $(secs "$(median j4)") | $(awk -v k="$(maxof j4.rss)" 'BEGIN { printf "%.1f", k / 1024 }') |

ADPCM: kestrel / floor = $(ratio "$(median k10adpcm)" "$(median floor10adpcm)").
Time per recorded minute without the process start: $(awk -v a="$(median k1)" -v b="$k10" -v c="$(median k60)" -v s="$st" \
    'BEGIN { printf "%.3f %.3f %.3f", (a - s) / 1e6, (b - s) / 1e6 / 10, (c - s) / 1e6 / 60 }') s.
EOF
)
contract=$(cat <<EOF
limit: $(secs "$limit") (2 Mbit/s), $(secs "$limit8") (8 Mbit/s)
ratio_vs_limit: $(ratio "$k10" "$limit") (2 Mbit/s), $(ratio "$k10x8" "$limit8") (8 Mbit/s)
ratio_vs_ffmpeg: $(ratio "$k10" "$ff") (2 Mbit/s), $(ratio "$k10x8" "$(median ffmpegx8)") (8 Mbit/s)
ratio_vs_floor: $(ratio "$k10" "$fl")
peak_rss_mb: $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') (10 min), $(awk -v k="$(maxof k10x8.rss)" 'BEGIN { printf "%.1f", k / 1024 }') (10 min, 8 Mbit/s), $(awk -v k="$(maxof k60.rss)" 'BEGIN { printf "%.1f", k / 1024 }') (60 min)
own_rss_mb: $(awk -v k="$rss" -v b="$(maxof start.rss)" 'BEGIN { printf "%.1f", (k - b) / 1024 }') (10 min), $(awk -v k="$(maxof k10x8.rss)" -v b="$(maxof start.rss)" 'BEGIN { printf "%.1f", (k - b) / 1024 }') (10 min, 8 Mbit/s), $(awk -v k="$(maxof k60.rss)" -v b="$(maxof start.rss)" 'BEGIN { printf "%.1f", (k - b) / 1024 }') (60 min)
scaling_1_10_60: $per1 $per10 $per60
jobs_speedup_4: $(ratio "$(median j1)" "$(median j4)")
EOF
)
}

times=$work/times-quiet
mkdir -p "$times"
echo "== quiet: the machine as it is"
# What else runs moves every figure: the load average before each set goes with it.
quiet_load=$(cut -d' ' -f1-3 /proc/loadavg)
measure
summarize
quiet_medians=$medians
quiet_contract=$contract

times=$work/times-busy
mkdir -p "$times"
echo "== under contention: $cores busy threads at nice 19"
"$loadgen" "$cores" 19 &
loadpid=$!
busy_load=$(cut -d' ' -f1-3 /proc/loadavg)
sleep 1
measure
kill "$loadpid"
wait "$loadpid" 2>/dev/null || true
loadpid=
summarize
busy_medians=$medians
busy_contract=$contract

echo
echo "quiet:"
echo "$quiet_medians"
echo
echo "$quiet_contract"
echo "${checks%$'\n'}"
echo
echo "under contention ($cores busy threads at nice 19):"
echo "$busy_medians"
echo
echo "$busy_contract"

{
    echo "# Benchmark results"
    echo
    echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores" \
        "($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), $reps runs of each, medians;" \
        "$(ffmpeg -version | head -n 1 | cut -d' ' -f1-3), libfaac $(dpkg-query -W -f '${Version}' libfaac0 2>/dev/null || echo '?')."
    echo "Input: $(basename "$video") and $(basename "$video8") (1920x1080, 25 fps, libx264 at 2 and 8 Mbit/s) repeated, with A-law"
    echo "(160-byte records) or ADPCM (256-byte records) sound at 8000 Hz; the files are in the page cache."
    echo
    echo "## Quiet"
    echo
    echo "Without a load of the benchmark's own; load average before: $quiet_load."
    echo
    echo '```'
    echo "$quiet_contract"
    echo "${checks%$'\n'}"
    echo '```'
    echo
    echo "$quiet_medians"
    echo
    echo "## Under contention"
    echo
    echo "The same runs while \`kestrel-bench-load\` keeps $cores busy threads (one per core) at nice 19;"
    echo "load average before: $busy_load."
    echo
    echo '```'
    echo "$busy_contract"
    echo '```'
    echo
    echo "$busy_medians"
} >bench/results.md
echo
echo "written to bench/results.md"
