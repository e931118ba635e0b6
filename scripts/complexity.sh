#!/usr/bin/env bash
# Fails when a function of the core, the command line or the thumbnailer grows past the
# cognitive-complexity limit in .clang-tidy. Needs build/compile_commands.json (scripts/build.sh writes it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KESTREL_BUILD_DIR:-build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
printf '%s\n' recording/*.cpp mp4out/*.cpp convert/*.cpp cli/*.cpp thumbnail/*.cpp |
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$dir" --quiet 2>/dev/null
