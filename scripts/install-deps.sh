#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the program need.
# With --test, also what the tests need (GoogleTest, Google Benchmark, the X
# and Wayland servers of the smoke tests, the AT-SPI tools, Clang, the
# package's validators). With --arm64, also what the cross build for arm64
# needs: Debian's aarch64 tool chain, the arm64 multiarch packages of the
# libraries and qemu-user to run its tests and the program (the arm64
# architecture is added to dpkg first).
# Quick when everything is there already: apt-get runs only for missing packages.
set -euo pipefail

tests=false arm64=false
for flag in "$@"; do
    case $flag in
        --test) tests=true ;;
        --arm64) arm64=true ;;
        *) echo "usage: scripts/install-deps.sh [--test] [--arm64]" >&2; exit 2 ;;
    esac
done

packages=(
    build-essential cmake          # compiler and build system
    qt6-base-dev qt6-base-dev-tools libgl-dev  # Qt 6 Widgets, moc, uic, rcc
    qt6-qpa-plugins                # Qt's platform plugins: X11 (xcb), offscreen
    libhwy-dev                     # Highway: SIMD with run-time CPU dispatch
)
if $tests; then
    packages+=(
        libgtest-dev libbenchmark-dev  # GoogleTest, Google Benchmark
        xvfb xdotool imagemagick python3 fonts-dejavu-core  # the smoke test in a real X server
        x11-utils                      # xprop: the window's class, type and icon in the smoke test
        weston qt6-wayland             # the smoke test under Wayland (a headless Weston)
        dbus at-spi2-core python3-pyatspi  # the accessibility tree read through AT-SPI
        clang                          # the Clang build
        dpkg-dev file                  # cpack -G DEB: dpkg-shlibdeps (which finds binaries with file)
        desktop-file-utils appstream lintian  # validators of the desktop entry, metadata and package
    )
fi
if $arm64; then
    packages+=(
        g++-aarch64-linux-gnu qemu-user-static  # cross compiler; runs arm64 programs
        libhwy-dev:arm64 libgtest-dev:arm64 qt6-base-dev:arm64 libgl-dev:arm64
        qt6-qpa-plugins:arm64           # the arm64 program's X11 platform under qemu
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=sudo
fi
if $arm64 && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "install-deps: adding the arm64 architecture"
    $sudo dpkg --add-architecture arm64
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
