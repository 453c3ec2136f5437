#!/usr/bin/env bash
# Builds the program and its Debian package twice from the last commit, in two
# clones at different paths, under different umasks (022, 002), locales,
# time zones and file times, without SOURCE_DATE_EPOCH in the environment, and
# fails unless the binaries and the packages are the same bytes. Only the
# program is built (the "program" preset: no tests, no benchmarks).
# On a difference, diffoscope (if installed) explains it.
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

# Builds and packages the clone $1 under umask $2, with the environment
# variables given after it.
build() {
    local src=$1 mask=$2
    shift 2
    (
        cd "$src"
        umask "$mask"
        run() { env -u SOURCE_DATE_EPOCH "$@" >>"$src.log" 2>&1; }
        run "$@" cmake --preset program
        run "$@" cmake --build --preset program -j"$(nproc)"
        cd build/program
        run "$@" cpack -G DEB
    ) || { tail -n 40 "$src.log" >&2; fail "the build in $src failed"; }
}

start=$SECONDS
a=$work/a/zarvena
b=$work/second/clone/at/a/longer/path/zv
clone "$a"
clone "$b"
# The second clone's files carry other times.
find "$b" -path "$b/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +
build "$a" 022 LC_ALL=C.UTF-8 TZ=UTC
build "$b" 002 LC_ALL=C LANGUAGE=pl TZ=Pacific/Kiritimati

same=true
for file in src/zarvena zarvena_*.deb; do
    fa=$(echo "$a"/build/program/$file) fb=$(echo "$b"/build/program/$file)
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
