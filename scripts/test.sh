#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, the smoke tests of the real binary under Xvfb and
# the Debian package's checks.
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; with --clang, of a release build by Clang.
# With --tsan, the core's tests (the pool and the threaded step among them)
# under ThreadSanitizer. With --arm64, a cross build for arm64 whose core
# tests run under qemu-user on a NEON-only CPU, on one with SVE2 (512-bit
# vectors, qemu's default) and with SVE's widest vectors (2048 bits); then its
# Debian package is made and checked as the native one is, and the packaged
# program runs under qemu-user in Xvfb. The presets arm64-sve-128 and
# arm64-sve-256 run the two fixed-width SVE targets.
# After each CTest run, every skipped test is listed with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=(--test)
case "${1:-}" in
    "") preset=release ;;
    --sanitize) preset=sanitize ;;
    --clang) preset=clang ;;
    --tsan) preset=tsan ;;
    --arm64) preset=arm64 deps+=(--arm64) ;;
    *) echo "usage: scripts/test.sh [--sanitize | --clang | --tsan | --arm64]" >&2; exit 2 ;;
esac
scripts/install-deps.sh "${deps[@]}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
build=$PWD/build/$preset

status=0
# Runs the CTest preset $1, then lists what it skipped and why (CTest itself
# shows the reasons only with -V).
run_ctest() {
    local junit=$build/ctest-$1.xml
    rm -f "$junit"
    ctest --preset "$1" -j"$(nproc)" --output-junit "$junit" || status=1
    [ ! -f "$junit" ] || python3 scripts/skipped_tests.py "$junit"
}

if [ "$preset" = arm64 ]; then
    for cpu in neon sve sve-2048; do
        run_ctest "arm64-$cpu"
    done
    package=$build/package-test
    root=$package/root
    { bash tests/package/build_package.sh cpack "$build" "$package" &&
      bash tests/package/validate_package.sh "$package" &&
      bash tests/smoke/emulated.sh "$root/usr/bin/zarvena" "$root/usr/share/applications/zarvena.desktop" \
          "$root"/usr/share/icons/hicolor/*/apps/zarvena.png; } || status=1
else
    run_ctest "$preset"
fi
exit $status
