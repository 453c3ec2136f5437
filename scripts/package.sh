#!/usr/bin/env bash
# Builds the Debian packages (debian/) with dpkg-buildpackage, from a copy of
# this tree in OUT_DIR: the source package and the binary ones (the program's
# .deb and its debug symbols'), with their .buildinfo and .changes, which
# dpkg-buildpackage leaves in the copy's parent directory, so nothing is
# written outside OUT_DIR. OUT_DIR is build/package (build/package-arm64)
# unless given, and is made anew. The build runs the tests unless --nocheck.
# --arm64 cross-builds the arm64 binary packages on this machine (profiles
# cross and nocheck: their tests need qemu, which scripts/test.sh --arm64
# runs them under).
# Usage: scripts/package.sh [--arm64] [--nocheck] [OUT_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
arm64=false nocheck=false out=
for arg in "$@"; do
    case $arg in
        --arm64) arm64=true nocheck=true ;;
        --nocheck) nocheck=true ;;
        -*) echo "usage: scripts/package.sh [--arm64] [--nocheck] [OUT_DIR]" >&2; exit 2 ;;
        *) out=$arg ;;
    esac
done
$arm64 && out=${out:-$src/build/package-arm64} || out=${out:-$src/build/package}
deps=()
$nocheck || deps+=(--test)
$arm64 && deps+=(--arm64)
"$src/scripts/install-deps.sh" "${deps[@]}"

rm -rf "$out"
tree=$out/zarvena-$(dpkg-parsechangelog -l "$src/debian/changelog" -SVersion)
mkdir -p "$tree"
out=$(cd "$out" && pwd) tree=$(cd "$tree" && pwd)
# The tree as it is, without build directories or version control.
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -

options=(-us -uc -J"$(nproc)")
profiles=()
if $nocheck; then
    profiles+=(nocheck)
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck"
fi
if $arm64; then
    options+=(-b -a arm64)
    profiles+=(cross)
fi
[ ${#profiles[@]} -eq 0 ] || options+=("-P$(IFS=,; echo "${profiles[*]}")")

start=$SECONDS
if ! (cd "$tree" && dpkg-buildpackage "${options[@]}") >"$out/build.log" 2>&1; then
    tail -n 60 "$out/build.log" >&2
    echo "package: FAIL: dpkg-buildpackage ${options[*]} (log: $out/build.log)" >&2
    exit 1
fi
echo "package: $(cd "$out" && ls zarvena_*.deb) in $out ($((SECONDS - start)) s)"
