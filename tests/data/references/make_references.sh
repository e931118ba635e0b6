#!/usr/bin/env bash
# Rewrites the packet listings from the converter as it is now. Run only when a change of the
# output is intended, and say why in the commit. BUILD defaults to build/.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build}
cmake --build "$build" --target kestrel_e2e_tests kestrel-convert kestrel-mkrec
KESTREL_UPDATE_REFERENCES=1 "$build/tests/kestrel_e2e_tests" --gtest_filter='Recordings/PacketIdentity.*'
