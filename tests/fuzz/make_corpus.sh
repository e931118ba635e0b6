#!/usr/bin/env bash
# Writes the fuzzer's seed corpus: small recordings of both codecs and both audio kinds, with every
# fault kestrel-mkrec can put in. Usage: make_corpus.sh KESTREL_MKREC OUT_DIR
set -euo pipefail
mkrec=$1
out=$2
data="$(cd "$(dirname "$0")/../data" && pwd)"
h264="$data/testsrc-h264-320x240.264"
h265="$data/testsrc-h265-320x240.265"
mkdir -p "$out"

n=0
last=""
seed() {
  n=$((n + 1))
  last="$out/seed-$(printf %03d $n).h264"
  "$mkrec" -o "$last" "$@" >/dev/null
}

for stream in "$h264" "$h265"; do
  seed "$stream" --frames 4
  seed "$stream" --frames 6 --audio alaw --alaw-bytes 400
  seed "$stream" --frames 6 --audio adpcm --adpcm-bytes 200
  seed "$stream" --frames 8 --audio mixed --alaw-bytes 160 --adpcm-bytes 80
  for fps in 0 -1 1 30 32767 -32768; do
    seed "$stream" --frames 4 --fps "$fps" --audio alaw
  done
  seed "$stream" --frames 5 --audio adpcm --bad-magic 3
  seed "$stream" --frames 5 --audio alaw --zero-length 2
  seed "$stream" --frames 4 --over-length 2
  seed "$stream" --frames 4 --declare-length 0:1
  seed "$stream" --frames 4 --declare-length 2:1048576
  seed "$stream" --frames 4 --declare-length 1:4294967295
  seed "$stream" --frames 5 --audio mixed --declare-length 2:3
  seed "$stream" --frames 4 --set-type 2:6 --set-type 3:7
  seed "$stream" --frames 4 --set-type 1:16 --set-type 2:0 --set-type 3:255
  seed "$stream" --frames 4 --set-type 1:1 --set-type 2:17 --set-type 3:-112
  seed "$stream" --frames 6 --audio adpcm --junk-every 2
  seed "$stream" --frames 6 --audio alaw --junk-every 1:144
  seed "$stream" --frames 4 --audio mixed --cut 7
  seed "$stream" --frames 4 --cut 40
  seed "$stream" --frames 4 --repeat 2 --audio alaw --alaw-bytes 1
done
# The first record decides whether a recording is taken at all.
seed "$h264" --frames 4 --first-type 1
seed "$h264" --frames 4 --first-type 7
seed "$h265" --frames 4 --bad-magic 0
seed "$h265" --frames 4 --zero-length 0
# Audio only, and a codec switch inside one recording.
seed --audio mixed --audio-samples 3000
seed "$h264" --frames 4 --audio alaw
first=$last
seed "$h265" --frames 4 --audio adpcm
cat "$first" "$last" >"$out/switch.h264"
n=$((n + 1))
echo "$n seeds in $out"
