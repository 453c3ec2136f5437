#!/usr/bin/env bash
# Without a display the program says so in one line, naming each platform Qt
# tried and the X display or Wayland socket it looked for, and exits with 1.
# Usage: nodisplay.sh BINARY
set -uo pipefail
binary=$1
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# An X display with no server behind it.
x=90
while [ -e "/tmp/.X11-unix/X$x" ]; do x=$((x + 1)); done

failed=0
# expect WHAT_IS_TRIED VARIABLE=VALUE...: the program run with only these of the
# display's variables set.
expect() {
    local tried=$1
    shift
    local err code lines want="zarvena: cannot open a display: tried $tried; a graphical session is needed"
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u XDG_SESSION_TYPE \
              "$@" "$binary" 2>&1 >/dev/null)
    code=$?
    lines=$(printf '%s\n' "$err" | grep -c .)
    if [ "$code" -eq 1 ] && [ "$lines" -eq 1 ] && [ "$err" = "$want" ]; then
        echo "nodisplay: ${*:-nothing set}: $err"
    else
        echo "nodisplay: FAIL with ${*:-nothing set}: exit code $code, $lines lines on standard error, wanted '$want':" >&2
        printf '%s\n' "$err" >&2
        failed=1
    fi
}
expect "xcb (DISPLAY unset)"
expect "xcb (DISPLAY=:$x)" DISPLAY=:$x
expect "wayland (socket nowhere, XDG_RUNTIME_DIR unset)" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=nowhere
expect "wayland (socket $runtime/wayland-0)" QT_QPA_PLATFORM=wayland XDG_RUNTIME_DIR="$runtime"
expect "wayland (socket $runtime/nowhere) and xcb (DISPLAY=:$x)" \
    "QT_QPA_PLATFORM=wayland;xcb" WAYLAND_DISPLAY=nowhere XDG_RUNTIME_DIR="$runtime" DISPLAY=:$x
exit $failed
