#!/usr/bin/env bash
# Builds the fuzz target with clang, seeds it from kestrel-mkrec and fuzzes ConvertFile and the
# thumbnailer for SECONDS.
# Fails on any crash, leak or timeout. Installs nothing (scripts/setup.sh brings clang).
# Usage: tests/fuzz/run.sh SECONDS [extra libFuzzer flags]
set -euo pipefail
seconds=${1:?usage: tests/fuzz/run.sh SECONDS [libFuzzer flags]}
shift
cd "$(dirname "$0")/../.."
dir=${KESTREL_FUZZ_DIR:-build-fuzz}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_FUZZ=ON -DKESTREL_BUILD_GUI=OFF -DKESTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "${KESTREL_JOBS:-$(nproc)}" --target convert_fuzzer kestrel-mkrec

# Seeds are remade every run; what the fuzzer learns goes to corpus/ and stays between runs.
rm -rf "$dir/seeds"
tests/fuzz/make_corpus.sh "$dir/kestrel-mkrec" "$dir/seeds"
mkdir -p "$dir/corpus" "$dir/artifacts"

log="$dir/fuzz.log"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$dir/convert_fuzzer" "$dir/corpus" "$dir/seeds" \
  -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$@" 2>"$log" || status=$?

# The last status line carries cov/ft/exec/s; the final stats give the totals.
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log" >&2
  echo "fuzzing failed (exit $status); inputs kept in $dir/artifacts/" >&2
  exit 1
fi
echo "fuzzing ${seconds}s: no crash, leak or timeout"
