#!/usr/bin/env bash
# Installs what building and running need (not what the tests need), builds
# the program alone (the "program" preset) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset program >/dev/null
cmake --build --preset program -j"$(nproc)"
exec build/program/src/zarvena
