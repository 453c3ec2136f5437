#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the window
# on Qt's offscreen platform, the smoke tests of the real binary under Xvfb and
# Weston, and the Debian package's checks (built by dpkg-buildpackage).
# With --sanitize, the same tests of a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; with --clang, of a release build by Clang.
# With --tsan, the core's tests (the pool and the threaded step among them)
# under ThreadSanitizer. With --arm64, a cross build for arm64 whose core
# tests run under qemu-user on a NEON-only CPU, on one with SVE2 (512-bit
# vectors, qemu's default) and with SVE's widest vectors (2048 bits); then its
# Debian package is made and checked as the native one is, and the packaged
# program runs under qemu-user in Xvfb. The presets arm64-sve-128 and
# arm64-sve-256 run the two fixed-width SVE targets.
# It prints a line per stage; a failure in full (the build's diagnostics, each
# failed test's output), every skipped test with its reason. The logs stay in
# build/PRESET/logs/. Compilers run through ccache where it is installed.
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
jobs=$(nproc)
build=$PWD/build/$preset
logs=$build/logs
say() { echo "test.sh $preset: $*"; }

scripts/install-deps.sh "${deps[@]}"
mkdir -p "$logs"

# A fresh build directory takes the launcher from the environment. The cache
# is the user's own (debhelper points HOME elsewhere while it builds). Paths
# under this tree are hashed relative to it, and the working directory not at
# all (a build with debug information would hash it), so that other checkouts
# share the cache: an object from another checkout names that checkout's
# build directory in its debug information, as where it was compiled.
if command -v ccache >/dev/null; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
    CCACHE_DIR=$(ccache --get-config cache_dir)
    export CCACHE_DIR CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi

# step NAME COMMAND...: runs the command with its output in logs/NAME.log;
# on failure shows the log, less the build's progress lines, and fails.
step() {
    local name=$1 start=$SECONDS
    shift
    if "$@" >"$logs/$name.log" 2>&1; then
        say "$name ($((SECONDS - start)) s)"
    else
        grep -Ev '^\[ *[0-9]+%\] |^(gmake|make)\[[0-9]+\]: (Entering|Leaving) directory' "$logs/$name.log" >&2 || true
        say "FAIL: $name ($((SECONDS - start)) s; log: $logs/$name.log)" >&2
        exit 1
    fi
}
# ccache_counts: the cache's hits and misses so far, as "HITS MISSES".
ccache_counts() {
    ccache --print-stats 2>/dev/null |
        awk -F'\t' '$1 ~ /^(direct|preprocessed)_cache_hit$/ { hits += $2 }
                    $1 == "cache_miss" { misses = $2 }
                    END { print hits + 0, misses + 0 }'
}
step configure cmake --preset "$preset"
if [ -n "${CCACHE_DIR:-}" ]; then
    read -r hits misses <<<"$(ccache_counts)"
    step build cmake --build --preset "$preset" -j"$jobs"
    read -r hits_now misses_now <<<"$(ccache_counts)"
    say "ccache: $((hits_now - hits)) compilations from the cache, $((misses_now - misses)) compiled"
else
    step build cmake --build --preset "$preset" -j"$jobs"
fi

status=0
# Runs the CTest preset $1 with its output in logs/ctest-$1.log; shows every
# failed test's output and CTest's summary (the dots that pad each line to the
# longest name squeezed), then what it skipped and why (CTest shows reasons
# only with -V).
run_ctest() {
    local junit=$logs/ctest-$1.xml log=$logs/ctest-$1.log start=$SECONDS
    rm -f "$junit"
    if ctest --preset "$1" -j"$jobs" --output-junit "$junit" >"$log" 2>&1; then
        say "ctest --preset $1: $(grep -E '^[0-9]+% tests passed' "$log" | tail -n1) ($((SECONDS - start)) s)"
    else
        status=1
        # Everything but the lines of starting and passing tests.
        grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" |
            sed -E 's/ \.{3,}/ /' >&2 || true
        say "FAIL: $1 ($((SECONDS - start)) s; log: $log)" >&2
    fi
    [ ! -f "$junit" ] || python3 scripts/skipped_tests.py "$junit"
}

if [ "$preset" = arm64 ]; then
    for cpu in neon sve sve-2048; do
        run_ctest "arm64-$cpu"
    done
    package=$build/package-test
    root=$package/root
    # The package, its validators and its program under qemu, each a stage.
    package_stage() {
        local name=$1
        shift
        if "$@" >"$logs/$name.log" 2>&1; then
            say "$name: $(tail -n1 "$logs/$name.log")"
        else
            cat "$logs/$name.log" >&2
            say "FAIL: $name (log: $logs/$name.log)" >&2
            return 1
        fi
    }
    package_stage package bash tests/package/build_package.sh "$PWD" "$package" --arm64 &&
    package_stage package-validate bash tests/package/validate_package.sh "$package" &&
    package_stage package-program bash tests/smoke/emulated.sh "$root/usr/bin/zarvena" \
        "$root/usr/share/applications/zarvena.desktop" "$root"/usr/share/icons/hicolor/*/apps/zarvena.png ||
    status=1
else
    run_ctest "$preset"
fi
exit $status
