#!/usr/bin/env bash
# Drives the real program in a real X server (Xvfb): the window opens with its
# caption and controls, "Dodaj pare" and "Start" put moving particles on a
# black field, and closing the window ends the program with exit code 0.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
caption='"Zarvena" - symulacja'
xvfb_pid= app_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "smoke: FAIL: $*" >&2
    [ -s "$work/app.log" ] && tail -n 60 "$work/app.log" >&2
    exit 1
}

# An X server on a free display number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

"$binary" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^"Zarvena" - symulacja$' | head -n1) ||
    fail "no window appeared"
[ "$(xdotool getwindowname "$window")" = "$caption" ] || fail "caption is '$(xdotool getwindowname "$window")'"
sleep 0.5

# The colour of one pixel of a screenshot, as #RRGGBB.
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
# How many pixels of a region (WxH+X+Y) have the colour #RRGGBB.
count() { convert "$1" -crop "$2" +repage -fill black +opaque "#$3" -fill white -opaque "#$3" \
              -format '%[fx:round(mean*w*h)]' info:; }

import -window "$window" "$work/start.png"
face=$(pixel "$work/start.png" 700 400)
[ "$(pixel "$work/start.png" 228 180)" = "$face" ] || fail "the drawing area is not the background at start"
# Every button shows its caption: dark text pixels inside each button's face.
for button in 480,8,97,25 480,40,97,25 480,72,97,25 488,112,75,25 504,176,41,25 472,208,41,25 \
              536,208,41,25 504,240,41,25 472,296,33,25 528,296,33,25; do
    IFS=, read -r x y w h <<<"$button"
    dark=$(convert "$work/start.png" -crop "$((w - 8))x$((h - 8))+$((x + 4))+$((y + 4))" +repage \
               -colorspace gray -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info:)
    [ "$dark" -gt 1 ] || fail "button at $x,$y shows no caption"
done

# A fast pair, so that its members are well apart after a second of running.
xdotool mousemove --window "$window" 668 52 click --repeat 3 1
xdotool key --window "$window" ctrl+a type --window "$window" "40"
xdotool mousemove --window "$window" 528 20 click 1   # "Dodaj pare"
xdotool mousemove --window "$window" 528 52 click 1   # "Start"
sleep 2
import -window "$window" "$work/running.png"
# SMOKE_SCREENSHOTS=DIR keeps the screenshots, e.g. for the README.
[ -n "${SMOKE_SCREENSHOTS:-}" ] && cp "$work/start.png" "$work/running.png" "$SMOKE_SCREENSHOTS/"
field=457x361+0+0
for colour in FF0000 0000FF 008000 000000; do
    n=$(count "$work/running.png" "$field" "$colour")
    [ "$n" -gt 0 ] || fail "no #$colour pixel in the drawing area"
done
[ "$(count "$work/running.png" "$field" 000000)" -gt 100000 ] || fail "the field is not black"

python3 "$here/close_window.py" "$window"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its window was closed"
set +e
wait "$app_pid"
code=$?
set -e
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code after closing the window"
echo "smoke: the window opened, drew moving particles and closed with exit code 0"
