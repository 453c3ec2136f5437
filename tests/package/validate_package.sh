#!/usr/bin/env bash
# Runs the desktop's validators on the unpacked package: desktop-file-validate
# (not even a hint), appstreamcli offline (not even a pedantic note) and
# lintian (no error; the warnings it prints are known and explained).
# Usage: validate_package.sh OUT_DIR (as left by build_package.sh)
set -euo pipefail
out=$1 root=$1/root
fail() { echo "validate_package: FAIL: $*" >&2; exit 1; }

report=$(desktop-file-validate "$root/usr/share/applications/zarvena.desktop" 2>&1) ||
    fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

report=$(appstreamcli validate-tree --no-net --pedantic --explain "$root" 2>&1) ||
    fail "appstreamcli: $report"
! grep -Eq '^ *[EWIP]: ' <<<"$report" || fail "appstreamcli: $report"

# lintian exits non-zero on an error; it prints warnings and notes as well.
report=$(lintian --display-info "$out/zarvena.deb" 2>&1) || fail "lintian: $report"
! grep -q '^E: ' <<<"$report" || fail "lintian: $report"
echo "validate_package: desktop entry and metadata valid; lintian found no error"
[ -z "$report" ] || printf '%s\n' "$report"
