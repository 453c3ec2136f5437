#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, the smoke tests of the real binary under Xvfb and
# the Debian package's checks.
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; with --clang, of a release build by Clang.
# With --tsan, the core's tests (the pool and the threaded step among them)
# under ThreadSanitizer. With --arm64, a cross build for arm64 whose core
# tests run under qemu-user twice: on a NEON-only CPU and on one with SVE2.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=()
case "${1:-}" in
    "") preset=release ;;
    --sanitize) preset=sanitize ;;
    --clang) preset=clang ;;
    --tsan) preset=tsan ;;
    --arm64) preset=arm64 deps=(--arm64) ;;
    *) echo "usage: scripts/test.sh [--sanitize | --clang | --tsan | --arm64]" >&2; exit 2 ;;
esac
scripts/install-deps.sh "${deps[@]}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
if [ "$preset" = arm64 ]; then
    ctest --preset arm64-neon -j"$(nproc)"
    ctest --preset arm64-sve -j"$(nproc)"
else
    ctest --preset "$preset" -j"$(nproc)"
fi
