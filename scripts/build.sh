#!/usr/bin/env bash
# Configures and builds into build/ (or $KESTREL_BUILD_DIR). Extra arguments go to cmake's configure;
# $KESTREL_BUILD_TARGETS, when set, limits the build to those targets; $KESTREL_JOBS caps the jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KESTREL_BUILD_DIR:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${KESTREL_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
targets=()
for t in ${KESTREL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "${KESTREL_JOBS:-$(nproc)}" "${targets[@]}"
