#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, the Windows build under
# wine, the Debian package, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the job tests, conversions and
# the queue and the reading and writing threads under ThreadSanitizer, then a short fuzzing run. $KESTREL_JOBS caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${KESTREL_JOBS:-$(nproc)}
export KESTREL_JOBS=$jobs
stage() { printf '\n=== test.sh: %s ===\n' "$*"; }

stage "setup"
./scripts/setup.sh

stage "build and test (build/)"
./scripts/build.sh
(cd build && ctest --output-on-failure -j "$jobs")

stage "Windows build (build-win/) and its tests under wine"
./scripts/build-windows.sh >/dev/null
tests/windows/run.sh build-win build

stage "cognitive complexity of every function (clang-tidy)"
./scripts/complexity.sh

stage "Debian package (build-pkg/), checked without installing it"
deb=$(./scripts/package.sh)
tests/package/check_package.sh "$deb" build-pkg/lintian.txt

# Every program of the suite is sanitized, the ones the end-to-end tests start included.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

stage "AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
KESTREL_BUILD_DIR=build-asan ./scripts/build.sh -DKESTREL_SANITIZE=address,undefined
(cd build-asan && ctest --output-on-failure -j "$jobs")

stage "ThreadSanitizer, job tests and conversions (build-tsan/)"
KESTREL_BUILD_DIR=build-tsan KESTREL_BUILD_TARGETS="kestrel_unit_tests kestrel-mkrec" \
  ./scripts/build.sh -DKESTREL_SANITIZE=thread -DKESTREL_BUILD_GUI=OFF
(cd build-tsan && ctest --output-on-failure -j "$jobs" -R '^(Jobs|EdgeCases|BoundedQueue|ReadAhead|RecordSourceTest|Modes/(FileWriterTest|ReadingModes)|.*InputHash|.*FileHash)')

stage "fuzzing ConvertFile and the thumbnailer for 60 s (build-fuzz/)"
# A fixed seed keeps the gate reproducible; longer runs (tests/fuzz/run.sh 600) explore freely.
tests/fuzz/run.sh 60 -seed=1

stage "all passed"
