#!/usr/bin/env bash
# Runs the desktop's and Debian's validators on the package: desktop-file-validate
# (not even a hint), appstreamcli offline (not even a pedantic note), lintian
# on the .changes (the source package, the program's, its debug symbols')
# with pedantic, informational and experimental tags (no tag at all), and
# hardening-check on the program (each of Debian's hardening flags in force).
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

# lintian's tags are lines "X: package...: tag"; it also warns when run as root.
report=$(lintian --pedantic --display-info --display-experimental "$out/zarvena.changes" 2>&1) ||
    fail "lintian: $report"
tags=$(grep -E '^[A-Z]: ' <<<"$report") || true
[ -z "$tags" ] || fail "lintian: $tags"

# Position-independent, stack protector, fortified functions, RELRO and
# immediate binding. (Control-flow protection cannot be had on Debian 12:
# its C library's start files carry no CET marks, so the linker drops them.)
report=$(hardening-check "$root/usr/bin/zarvena" 2>/dev/null) || true
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
               "Read-only relocations" "Immediate binding"; do
    grep -q "^ $feature: yes" <<<"$report" || fail "hardening-check: $report"
done
echo "validate_package: desktop entry and metadata valid; lintian --pedantic: no tag; hardening: all of Debian's"
