#!/usr/bin/env bash
# Builds the Debian package (dpkg-buildpackage, without its tests) and the
# program alone (the "program" preset) twice from the last commit, in two
# clones at different paths, under different umasks (022, 002), locales, time
# zones and file times, without SOURCE_DATE_EPOCH in the environment, and
# fails unless the two packages and the two binaries are the same bytes.
# dpkg-buildpackage takes SOURCE_DATE_EPOCH from debian/changelog; the program
# preset, from the last commit. The compiler cache is not used, so that each
# build compiles its own objects. On a difference, diffoscope (if installed)
# explains it.
# Usage: scripts/check-reproducible.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/zarvena-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-reproducible: FAIL: $*" >&2; exit 1; }
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
    echo "check-reproducible: note: uncommitted changes are not part of the check"

clone() {
    mkdir -p "$(dirname "$1")"
    git clone -q --no-checkout --no-hardlinks "$repo" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# Builds the clone $1 under umask $2, with the environment variables given
# after it: the package in build/package, the program in build/program.
build() {
    local src=$1 mask=$2
    shift 2
    # The subshell's commands are chained: set -e does not hold in the left
    # side of ||.
    (
        cd "$src" && umask "$mask" &&
        run() { env -u SOURCE_DATE_EPOCH CCACHE_DISABLE=1 "$@" >>"$src.log" 2>&1; } &&
        began=$SECONDS &&
        run "$@" scripts/package.sh --nocheck &&
        package=$((SECONDS - began)) &&
        run "$@" cmake --preset program &&
        run "$@" cmake --build --preset program -j"$(nproc)" &&
        echo "check-reproducible: built in $src: the package in $package s, the program in $((SECONDS - began - package)) s"
    ) || { tail -n 40 "$src.log" >&2; fail "the build in $src failed"; }
}

start=$SECONDS
a=$work/a/zarvena
b=$work/second/clone/at/a/longer/path/zv
clone "$a"
clone "$b"
# The second clone's files carry another time, between the changelog's and
# now: a package member takes its file's time, clamped to SOURCE_DATE_EPOCH.
epoch=$(dpkg-parsechangelog -l "$a/debian/changelog" -STimestamp)
now=$(date +%s)
[ "$now" -gt "$epoch" ] || fail "debian/changelog's date is in the future"
find "$b" -path "$b/.git" -prune -o -exec touch -h -d "@$(((epoch + now) / 2))" {} +
build "$a" 022 LC_ALL=C.UTF-8 TZ=UTC
build "$b" 002 LC_ALL=C LANGUAGE=pl TZ=Pacific/Kiritimati

same=true
for file in build/package/zarvena_*.deb build/program/src/zarvena; do
    fa=$(echo "$a"/$file) fb=$(echo "$b"/$file)
    [ -f "$fa" ] && [ -f "$fb" ] || fail "no $file in both builds"
    if cmp -s "$fa" "$fb"; then
        echo "check-reproducible: $(basename "$fa"): the same $(stat -c %s "$fa") bytes"
    else
        same=false
        echo "check-reproducible: $(basename "$fa") differs in $(cmp -l "$fa" "$fb" 2>/dev/null | wc -l) of $(stat -c %s "$fa") bytes" >&2
        if command -v diffoscope >/dev/null; then
            diffoscope "$fa" "$fb" >&2 || true
        fi
    fi
done
$same || fail "the two builds differ"
echo "check-reproducible: two builds of $(git -C "$repo" rev-parse --short HEAD) agree ($((SECONDS - start)) s)"
