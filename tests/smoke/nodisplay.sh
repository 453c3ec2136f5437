#!/usr/bin/env bash
# Without any display the program says so in one line and exits non-zero.
set -uo pipefail
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" 2>&1 >/dev/null)
code=$?
lines=$(printf '%s\n' "$err" | grep -c .)
if [ "$code" -ne 0 ] && [ "$lines" -eq 1 ] && printf '%s' "$err" | grep -q 'cannot open the display'; then
    echo "nodisplay: exit code $code, message: $err"
    exit 0
fi
echo "nodisplay: FAIL: exit code $code, $lines lines on standard error:" >&2
printf '%s\n' "$err" >&2
exit 1
