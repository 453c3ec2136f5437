#!/usr/bin/env bash
# The time a build carries (cmake/Reproducible.cmake), as every custom
# command sees it in SOURCE_DATE_EPOCH: the environment's when it is set;
# without it, in a git checkout, the last commit's; in a tree without git,
# the fixed date. Each case is a fresh configure and build of a scratch
# project whose one custom command writes the value it was given.
# Usage: source_date_epoch.sh
set -euo pipefail
reproducible=$(cd "$(dirname "$0")/../../cmake" && pwd)/Reproducible.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# git looks for a repository no further up than the scratch directory.
export GIT_CEILING_DIRECTORIES=$work
fail() { echo "source_date_epoch: FAIL: $*" >&2; exit 1; }

make_project() {
    mkdir -p "$1"
    cat >"$1/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(epoch NONE)
include(${REPRODUCIBLE})
add_custom_command(OUTPUT epoch.txt COMMAND sh -c [[printf %s "$SOURCE_DATE_EPOCH" >epoch.txt]] VERBATIM)
add_custom_target(epoch ALL DEPENDS epoch.txt)
CMAKE
}
# expect DIR VALUE [VARIABLE=VALUE...]: a fresh build of DIR, configured with
# the environment given and built without SOURCE_DATE_EPOCH, carries VALUE.
expect() {
    local dir=$1 want=$2
    shift 2
    rm -rf "$dir/build"
    env -u SOURCE_DATE_EPOCH "$@" cmake -S "$dir" -B "$dir/build" -DREPRODUCIBLE="$reproducible" >"$work/log" 2>&1 &&
        env -u SOURCE_DATE_EPOCH cmake --build "$dir/build" >>"$work/log" 2>&1 ||
        { cat "$work/log" >&2; fail "the scratch project in $dir did not build"; }
    local got
    got=$(cat "$dir/build/epoch.txt")
    [ "$got" = "$want" ] || fail "$dir ${*:-(no SOURCE_DATE_EPOCH)}: the build carries '$got', not $want"
}

checkout=$work/checkout
make_project "$checkout"
git -C "$checkout" init -q
git -C "$checkout" add CMakeLists.txt
GIT_COMMITTER_DATE='2001-02-03T04:05:06Z' GIT_AUTHOR_DATE='1999-01-01T00:00:00Z' \
    git -C "$checkout" -c user.name=test -c user.email=test@example.org commit -q -m first
expect "$checkout" 981173106
GIT_COMMITTER_DATE='2003-04-05T06:07:08Z' \
    git -C "$checkout" -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m second
expect "$checkout" 1049522828
expect "$checkout" 1234567890 SOURCE_DATE_EPOCH=1234567890

plain=$work/plain
make_project "$plain"
expect "$plain" 1798761600
echo "source_date_epoch: the environment's, the last commit's, or the fixed date"
