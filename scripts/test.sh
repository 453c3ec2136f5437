#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, the smoke tests of the real binary under Xvfb and
# the Debian package's checks.
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; with --clang, of a release build by Clang.
# With --tsan, the core's tests (the pool and the threaded step among them)
# under ThreadSanitizer. With --arm64, a cross build for arm64 whose core
# tests run under qemu-user on a NEON-only CPU, on one with SVE2 (512-bit
# vectors, qemu's default) and with SVE's widest vectors (2048 bits). The
# presets arm64-sve-128 and arm64-sve-256 run the two fixed-width SVE targets.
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
    for cpu in neon sve sve-2048; do
        ctest --preset "arm64-$cpu" -j"$(nproc)"
    done
else
    ctest --preset "$preset" -j"$(nproc)"
fi
