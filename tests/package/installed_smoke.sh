#!/usr/bin/env bash
# The smoke test of the program as the package installs it: the binary, the
# desktop entry and the icons of the unpacked tree.
# Usage: installed_smoke.sh OUT_DIR (as left by build_package.sh)
set -euo pipefail
root=$1/root
exec bash "$(dirname "$0")/../smoke/smoke.sh" "$root/usr/bin/zarvena" \
    "$root/usr/share/applications/zarvena.desktop" "$root"/usr/share/icons/hicolor/*/apps/zarvena.png
