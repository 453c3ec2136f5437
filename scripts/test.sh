#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, the smoke tests of the real binary under Xvfb and
# the Debian package's checks.
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; with --clang, of a release build by Clang.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    "") preset=release ;;
    --sanitize) preset=sanitize ;;
    --clang) preset=clang ;;
    *) echo "usage: scripts/test.sh [--sanitize | --clang]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)"
