#!/usr/bin/env bash
# Fails when a function of the core, the command line, the thumbnailer, the window or platform/ grows past the
# cognitive-complexity limit in .clang-tidy. Needs build/compile_commands.json (scripts/build.sh writes it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KESTREL_BUILD_DIR:-build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
# The Windows sources (the window's *_win.cpp and win32_*.cpp, platform's *_windows.cpp) are not in
# this build's compile commands; the rest of ui/ and platform/ is.
printf '%s\n' recording/*.cpp mp4out/*.cpp convert/*.cpp cli/*.cpp thumbnail/*.cpp common/*.cpp ui/*.cpp app/*.cpp \
  platform/*.cpp | grep -v -E '_win\.cpp$|/win32_|_windows\.cpp$|bcrypt' |
  xargs -P "$(nproc)" -n 1 "$tidy" -p "$dir" --quiet 2>/dev/null
