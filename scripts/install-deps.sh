#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the program need.
# The build dependencies are debian/control's Build-Depends, the one list:
# apt-get build-dep installs them, with the build-essential tools, and
# without those marked <!nocheck> (the tests') unless --test.
# With --test, also the tests' and what only developers and CI use (below).
# With --arm64, also what the cross build for arm64 and its tests under qemu
# need (the arm64 architecture is added to dpkg first).
# Quick when everything is there already: apt-get runs only for what is
# missing. Without root or sudo it names what is missing and the command.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=false arm64=false
for flag in "$@"; do
    case $flag in
        --test) tests=true ;;
        --arm64) arm64=true ;;
        *) echo "usage: scripts/install-deps.sh [--test] [--arm64]" >&2; exit 2 ;;
    esac
done

# Not build dependencies of the package, so not in debian/control:
# Running the program built in the tree (a package's users get it through
# libqt6gui6's Recommends): Qt's platform plugins, X11 (xcb) among them.
extra=(qt6-qpa-plugins)
if $tests; then
    extra+=(
        libbenchmark-dev    # Google Benchmark: the benchmarks, which the package does not build
        clang               # the second compiler CI builds with
        ccache              # the compiler cache of scripts/test.sh
        git                 # the test of the time a checkout's build carries
        lintian devscripts desktop-file-utils appstream  # the package's validators (hardening-check)
    )
fi
if $arm64; then
    extra+=(
        g++-aarch64-linux-gnu           # the cross compiler (the arm64 preset's tool chain)
        qemu-user-static                # runs arm64 programs: the tests and the packaged program
        libgtest-dev:arm64              # the tests under qemu (a cross package build runs none)
        qt6-qpa-plugins:arm64           # the arm64 program's X11 platform under qemu
    )
fi

# The build dependencies for this machine ("") and, with --arm64, for arm64,
# whose cross build runs no tests (profiles cross and nocheck).
hosts=("")
$arm64 && hosts+=(arm64)
# profiles HOST: the build profiles of the build dependencies for HOST.
profiles() {
    if [ -n "$1" ]; then echo cross,nocheck; elif ! $tests; then echo nocheck; fi
}
# unmet HOST: the build dependencies for HOST not installed, on one line.
unmet() {
    local options=()
    [ -z "$1" ] || options+=(-a "$1")
    [ -z "$(profiles "$1")" ] || options+=(-P "$(profiles "$1")")
    if ! command -v dpkg-checkbuilddeps >/dev/null; then
        echo "build-essential and the rest"
        return
    fi
    # It fails when something is unmet: what is unmet is the answer.
    { dpkg-checkbuilddeps "${options[@]}" debian/control 2>&1 || true; } |
        sed -n 's/^dpkg-checkbuilddeps: error: Unmet build dependencies: //p'
}

need_arch=false
$arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64 && need_arch=true
missing=()
commands=()
$need_arch && commands+=("dpkg --add-architecture arm64")
commands+=("apt-get update")
for host in "${hosts[@]}"; do
    if [ -n "$host" ] && $need_arch; then
        what="all"
    else
        what=$(unmet "$host")
    fi
    [ -n "$what" ] || continue
    missing+=("build dependencies${host:+ for $host}: $what")
    command="apt-get build-dep -y --no-install-recommends"
    [ -z "$host" ] || command+=" -a $host"
    [ -z "$(profiles "$host")" ] || command+=" -P $(profiles "$host")"
    commands+=("$command ./")
done
missing_extra=()
for p in "${extra[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_extra+=("$p")
done
if [ ${#missing_extra[@]} -gt 0 ]; then
    missing+=("${missing_extra[*]}")
    commands+=("apt-get install -y --no-install-recommends ${missing_extra[*]}")
fi
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=
if [ "$(id -u)" -ne 0 ]; then
    # sudo asks for a password only where someone can type it.
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo true; }; }; then
        sudo=sudo
    else
        {
            echo "install-deps: these packages are missing, and installing them needs root or sudo:"
            printf '  %s\n' "${missing[@]}"
            echo "install-deps: as root, in $(pwd):"
            printf '  %s\n' "${commands[@]}"
        } >&2
        exit 1
    fi
fi
printf 'install-deps: installing %s\n' "${missing[@]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for command in "${commands[@]}"; do
    read -ra words <<<"$command"
    [ "${words[0]}" = apt-get ] && words+=(-qq)
    if ! $sudo env DEBIAN_FRONTEND=noninteractive "${words[@]}" >>"$log" 2>&1; then
        cat "$log" >&2
        echo "install-deps: FAIL: $command" >&2
        exit 1
    fi
done
