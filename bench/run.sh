#!/usr/bin/env bash
# The speed benchmark: kestrel-convert against the ffmpeg command line doing the same work and against
# the limit, the larger of two floors: the copy floor (reading the recording and writing as many bytes
# as its MP4) and the audio floor (reading plus AAC encoding only). At 1, 2, 8 and 16 Mbit/s H.264
# (1080p) and 16 Mbit/s H.265 (4K), and for 8 ten-minute recordings at -j 1, 2 and 4 (and -j 1 and
# 2 held to two cores). Every run is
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

# One minute of test pattern at each rate, no B-frames (recorders send none), a key frame every two
# seconds: 1080p H.264 from libx264, 4K H.265 from libx265; and one minute of sound: a tone with a
# little noise, so the encoder has more than one line.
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
source_video_h265() {
    local out=$cache/testsrc2-2160p25-h265-$1-60s.265 kbps=$(($2 * 1000))
    if [ ! -s "$out" ]; then
        echo "== encoding one minute of 3840x2160 video at $1 with libx265 (once; cached in $cache)" >&2
        ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=25 -t 60 \
            -c:v libx265 -preset ultrafast -b:v "$1" -pix_fmt yuv420p \
            -x265-params "log-level=error:repeat-headers=1:bframes=0:keyint=50:min-keyint=50:scenecut=0:vbv-maxrate=$kbps:vbv-bufsize=$((kbps * 2))" \
            -f hevc "$out.part"
        mv "$out.part" "$out"
    fi
    echo "$out"
}
# The rates measured, each a key of the figures: its source, its ffmpeg input format, its label.
rates=(1M 2M 8M 16M 4k265)
declare -A src fmt label
src[1M]=$(source_video 1M 2M)
src[2M]=$(source_video 2M 4M)
src[8M]=$(source_video 8M 16M)
src[16M]=$(source_video 16M 32M)
src[4k265]=$(source_video_h265 16M 16)
for r in 1M 2M 8M 16M; do fmt[$r]=h264; label[$r]="${r%M} Mbit/s"; done
fmt[4k265]=hevc
label[4k265]="4K H.265 16 Mbit/s"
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
    local rate=${3:-2M}
    local out=$cache/rec-$rate-$1m-$2.h264
    if [ ! -s "$out" ]; then
        echo "== writing $out" >&2
        "$mkrec" -o "$out.part" --index "$cache/rec-$rate-$1m-$2.idx" --repeat "$1" --pcm "$pcm60" --audio "$2" \
            "${src[$rate]}" >/dev/null
        mv "$out.part" "$out"
    fi
    echo "$out"
}
rec1=$(rec 1 alaw)
rec10=$(rec 10 alaw)
rec60=$(rec 60 alaw)
rec10adpcm=$(rec 10 adpcm)
declare -A rec10at ffvideo ffaudio mp4bytes
for r in "${rates[@]}"; do rec10at[$r]=$(rec 10 alaw "$r"); done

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
for r in "${rates[@]}"; do read -r "ffvideo[$r]" "ffaudio[$r]" <<<"$(ff_input "${rec10at[$r]}")"; done

# Eight ten-minute recordings (copies: the same file named twice is converted once), converted into a
# tmpfs so that the disk does not cap the parallel run.
jobsin=$work/jobs-in
mkdir -p "$jobsin"
for i in $(seq 8); do cp "$rec10" "$jobsin/cam$i.h264"; done
jobsout=$(mktemp -d /dev/shm/kestrel-bench-XXXXXX)
# The two cores of the two-core line: the first two this process may use.
two=$(python3 -c 'import os; print(",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2]))')

# timed NAME COMMAND...: wall time in microseconds to $times/NAME, peak RSS in KiB to $times/NAME.rss,
# CPU time (user and system) over wall time to $times/NAME.cores.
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
    if ! /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >/dev/null 2>"$work/err"; then
        cat "$work/err" >&2
        echo "bench: $name failed: $*" >&2
        exit 1
    fi
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$times/$name"
    local rss user sys
    read -r rss user sys < <(tail -n 1 "$work/rss")
    echo "$rss" >>"$times/$name.rss"
    awk -v u="$user" -v s="$sys" -v us=$(((t1 - t0) / 1000)) 'BEGIN { printf "%.3f\n", (u + s) * 1e6 / us }' >>"$times/$name.cores"
}
median() { sort -n "$times/$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maxof() { sort -n "$times/$1" | tail -n 1; }
secs() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

kestrel() { timed "$1" "$convert" -q --no-progress -o "$out" "$2"; }

# Everything once, unmeasured, so the files sit in the page cache for all alike.
for f in "$rec1" "$rec10" "$rec60" "$rec10adpcm"; do cat "$f" >/dev/null; done
for r in "${rates[@]}"; do cat "${rec10at[$r]}" "${ffvideo[$r]}" "${ffaudio[$r]}" >/dev/null; done
mp4size() {
    rm -rf "$out" && mkdir -p "$out"
    "$convert" -q --no-progress -o "$out" "$1"
    stat -c %s "$out/$(basename "${1%.h264}").mp4"
}
for r in "${rates[@]}"; do mp4bytes[$r]=$(mp4size "${rec10at[$r]}"); done

# comparison RATE: kestrel, ffmpeg, audio floor, copy floor on the ten minutes at RATE.
comparison() {
    local r=$1
    kestrel "k10-$r" "${rec10at[$r]}"
    timed "ffmpeg-$r" ffmpeg -nostdin -v error -y -f "${fmt[$r]}" -framerate 25 -i "${ffvideo[$r]}" -f alaw \
        -ar 8000 -ac 1 -i "${ffaudio[$r]}" -map 0:v -map 1:a -c:v copy -c:a aac -b:a 12.8k "$out/ffmpeg.mp4"
    timed "floor10-$r" "$floor" "${rec10at[$r]}"
    timed "copy10-$r" "$copyfloor" "${rec10at[$r]}" "$out" "${mp4bytes[$r]}"
    # --manifest adds the MP4's own hash, read back once it is written.
    if [ "$r" = 2M ] || [ "$r" = 8M ]; then
        rm -f "$work/sums"
        timed "manifest-$r" "$convert" -q --no-progress --manifest "$work/sums" -o "$out" "${rec10at[$r]}"
    fi
}
# jobs NAME CPUS N: the 8 recordings at -j N, on the cores CPUS (all: any).
jobs() {
    rm -rf "${jobsout:?}"/*
    if [ "$2" = all ]; then timed "$1" "$convert" -q --no-progress -j "$3" -o "$jobsout" "$jobsin"
    else timed "$1" taskset -c "$2" "$convert" -q --no-progress -j "$3" -o "$jobsout" "$jobsin"; fi
}
# measure: every timed run, $reps rounds, into $times.
measure() {
echo "== 10 minutes, A-law, ${rates[*]}: kestrel, ffmpeg, audio floor, copy floor, alternating, $reps rounds"
for _ in $(seq "$reps"); do
    for r in "${rates[@]}"; do comparison "$r"; done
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
echo "== 8 ten-minute recordings into a tmpfs, -j 1, 2 and 4, and -j 1 and 2 on cores $two"
for _ in $(seq "$reps"); do
    jobs j1 all 1
    jobs j2 all 2
    jobs j4 all 4
    jobs two-j1 "$two" 1
    jobs two-j2 "$two" 2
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

# A 4x4 contact sheet: the headers of the whole recording and 16 key frames decoded and scaled, its
# start included; and what --info reads of the hour to find its activity (/proc/self/io, the file
# dropped from the page cache first) against its size.
echo "== contact sheet 4x4, 1080p H.264 (60 min) and 4K H.265 (10 min); --info's reads of 60 min"
cmake --build "$build" -j "$(nproc)" --target kestrel-bench-info-io >/dev/null
for _ in $(seq $((reps * 3))); do
    timed sheet264 "$thumbnailer" --sheet 4x4 "$rec60" "$out/sheet.png"
    timed sheet265 "$thumbnailer" --sheet 4x4 "${rec10at[4k265]}" "$out/sheet.png"
done
sheet_line() { awk -v us="$(median "$1")" 'BEGIN { printf "%.1f (%.1f a cell)", us / 1000, us / 16000 }'; }
checks+="sheet_ms: $(sheet_line sheet264) (1080p H.264, 60 min), $(sheet_line sheet265) (4K H.265, 10 min)"$'\n'
checks+="info_read_60min: $("$build/kestrel-bench-info-io" "$rec60")"$'\n'
cat "$rec60" >/dev/null

# summarize: the medians table and the result lines of the runs in $times, into $medians and $contract.
mib() { awk -v k="$(maxof "$1.rss")" 'BEGIN { printf "%.1f", k / 1024 }'; }
summarize() {
local st k10 r lim rows="" limits="" vs_limit="" vs_ffmpeg="" own="" busy=""
st=$(median start)
k10=$(median k10-2M)
for r in "${rates[@]}"; do
    lim=$(awk -v a="$(median "floor10-$r")" -v b="$(median "copy10-$r")" 'BEGIN { print (a > b) ? a : b }')
    limits+="$(secs "$lim") (${label[$r]}), "
    vs_limit+="$(ratio "$(median "k10-$r")" "$lim") (${label[$r]}), "
    vs_ffmpeg+="$(ratio "$(median "k10-$r")" "$(median "ffmpeg-$r")") (${label[$r]}), "
    own+="$(awk -v k="$(maxof "k10-$r.rss")" -v b="$(maxof start.rss)" 'BEGIN { printf "%.1f", (k - b) / 1024 }') (${label[$r]}), "
    busy+="$(median "k10-$r.cores") (${label[$r]}), "
    rows+="| kestrel-convert, 10 min A-law, ${label[$r]} | $(secs "$(median "k10-$r")") | $(mib "k10-$r") |"$'\n'
    rows+="| ffmpeg, same video and A-law, ${label[$r]} | $(secs "$(median "ffmpeg-$r")") | $(mib "ffmpeg-$r") |"$'\n'
    rows+="| audio floor, 10 min A-law, ${label[$r]} | $(secs "$(median "floor10-$r")") | $(mib "floor10-$r") |"$'\n'
    rows+="| copy floor, 10 min, ${label[$r]}, ${mp4bytes[$r]} bytes written | $(secs "$(median "copy10-$r")") | $(mib "copy10-$r") |"$'\n'
done
own+="$(awk -v k="$(maxof k60.rss)" -v b="$(maxof start.rss)" 'BEGIN { printf "%.1f", (k - b) / 1024 }') (60 min, 2 Mbit/s)"
per1=$(secs "$(median k1)")
per10=$(awk -v us="$k10" 'BEGIN { printf "%.3f", us / 1e6 / 10 }')
per60=$(awk -v us="$(median k60)" 'BEGIN { printf "%.3f", us / 1e6 / 60 }')

medians=$(cat <<EOF
| Run | Median wall time (s) | Peak RSS (MiB, largest run) |
|---|---|---|
${rows%$'\n'}
| kestrel-convert, 10 min ADPCM | $(secs "$(median k10adpcm)") | $(mib k10adpcm) |
| floor, 10 min ADPCM | $(secs "$(median floor10adpcm)") | $(mib floor10adpcm) |
| kestrel-convert, 1 min A-law | $(secs "$(median k1)") | $(mib k1) |
| kestrel-convert, 60 min A-law | $(secs "$(median k60)") | $(mib k60) |
| kestrel-convert --version (process start) | $(secs "$st") | $(mib start) |
| kestrel-convert -j 1, 8 x 10 min into tmpfs | $(secs "$(median j1)") | $(mib j1) |
| kestrel-convert -j 2, 8 x 10 min into tmpfs | $(secs "$(median j2)") | $(mib j2) |
| kestrel-convert -j 4, 8 x 10 min into tmpfs | $(secs "$(median j4)") | $(mib j4) |
| kestrel-convert -j 1 on two cores, 8 x 10 min into tmpfs | $(secs "$(median two-j1)") | $(mib two-j1) |
| kestrel-convert -j 2 on two cores, 8 x 10 min into tmpfs | $(secs "$(median two-j2)") | $(mib two-j2) |

ADPCM: kestrel / floor = $(ratio "$(median k10adpcm)" "$(median floor10adpcm)").
Time per recorded minute without the process start: $(awk -v a="$(median k1)" -v b="$k10" -v c="$(median k60)" -v s="$st" \
    'BEGIN { printf "%.3f %.3f %.3f", (a - s) / 1e6, (b - s) / 1e6 / 10, (c - s) / 1e6 / 60 }') s (2 Mbit/s).
EOF
)
contract=$(cat <<EOF
limit: ${limits%, }
ratio_vs_limit: ${vs_limit%, }
ratio_vs_ffmpeg: ${vs_ffmpeg%, }
own_rss_mb: ${own}
cores_busy: ${busy%, }
scaling_1_10_60: $per1 $per10 $per60
jobs_speedup: $(ratio "$(median j1)" "$(median j2)") (-j 2), $(ratio "$(median j1)" "$(median j4)") (-j 4)
jobs_speedup_two_cores: $(ratio "$(median two-j1)" "$(median two-j2)") (-j 2)
manifest_cost: $(ratio "$(median manifest-2M)" "$(median k10-2M)") (2 Mbit/s), $(ratio "$(median manifest-8M)" "$(median k10-8M)") (8 Mbit/s)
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
    echo "Input: one minute of testsrc2 at 25 fps repeated: 1920x1080 from libx264 at 1, 2, 8 and 16 Mbit/s and 3840x2160"
    echo "from libx265 at 16 Mbit/s; with A-law (160-byte records) or ADPCM (256-byte records) sound at 8000 Hz."
    echo "The files are in the page cache; single conversions write to $(df --output=fstype "$work" | tail -n 1 | tr -d " "),"
    echo "the 8 recordings at -j N to a tmpfs. own_rss_mb: peak RSS less that of \`kestrel-convert --version\`."
    echo "Targets: ratio_vs_limit <= 1.25 quiet and <= 1.5 under contention; ratio_vs_ffmpeg <= 0.3 quiet;"
    echo "own_rss_mb <= 16; jobs_speedup >= 1.85 (-j 2) and >= 3.3 (-j 4) quiet; jobs_speedup_two_cores >= 1.8."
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
