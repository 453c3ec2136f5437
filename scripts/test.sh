#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, and the smoke test of the real binary under Xvfb.
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
[ "${1:-}" = "--sanitize" ] && preset=sanitize
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset"
