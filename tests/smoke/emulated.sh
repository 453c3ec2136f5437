#!/usr/bin/env bash
# The smoke test (smoke.sh) of an arm64 build of the program on an x86 host:
# the binary runs under qemu-user in the same Xvfb, as its own process (qemu
# runs it in place, so the window belongs to the pid smoke.sh started). The
# emulated CPU is QEMU_CPU, "max" (with SVE2) unless set.
# Usage: emulated.sh BINARY DESKTOP_FILE ICON_PNG...
set -euo pipefail
binary=$(realpath "$1")
shift
qemu=$(command -v qemu-aarch64-static) || { echo "emulated: FAIL: no qemu-aarch64-static" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# No "-L /usr/aarch64-linux-gnu": the target's libraries come from the
# multiarch directories through the arm64 loader.
printf '#!/bin/sh\nQEMU_CPU=${QEMU_CPU:-max} exec %q %q "$@"\n' "$qemu" "$binary" >"$dir/zarvena"
chmod +x "$dir/zarvena"
start=$SECONDS
bash "$(dirname "$0")/smoke.sh" "$dir/zarvena" "$@"
echo "emulated: $(file -b "$binary" | cut -d, -f2 | sed 's/^ //') under qemu-user (QEMU_CPU=${QEMU_CPU:-max}), $((SECONDS - start)) s"
