#!/usr/bin/env bash
# Drives the real program in a real X server (Xvfb): the window opens as a
# normal top-level window with its caption, controls, icon and the window
# class of its desktop entry; "Dodaj pare" and "Start" put moving particles on
# a black field; closing the window ends the program with exit code 0.
# Usage: smoke.sh BINARY DESKTOP_FILE ICON_PNG...
binary=$1 desktop_file=$2
shift 2
source "$(dirname "$0")/lib.sh"

launch "$binary"
[ "$(xdotool getwindowname "$window")" = "$caption" ] || fail "caption is '$(xdotool getwindowname "$window")'"
[ "$(geometry "$window")" = "$usual_geometry" ] || fail "the window is $(geometry "$window")"
type=$(xprop -id "$window" -notype _NET_WM_WINDOW_TYPE)
[ "$type" = "_NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_NORMAL" ] || fail "window type: $type"
expect_desktop_class "$window" "$desktop_file"
python3 "$here/window_icon.py" "$window" "$@" || fail "the window's icon"
sleep 0.5

import -window "$window" "$work/start.png"
face=$(pixel "$work/start.png" 700 400)
[ "$(pixel "$work/start.png" $(centre WorldBox))" = "$face" ] || fail "the drawing area is not the background at start"
# Every button shows its caption: dark text pixels inside each button's face.
for button in AddButton StartButton stopButton ResetButton goraButton lewoButton prawoButton dolButton \
              zoominButton zoomOutButton; do
    read -r x y w h <<<"$(control "$button")"
    dark=$(convert "$work/start.png" -crop "$((w - 8))x$((h - 8))+$((x + 4))+$((y + 4))" +repage \
               -colorspace gray -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info:)
    [ "$dark" -gt 1 ] || fail "$button at $x,$y shows no caption"
done

# A fast pair, so that its members are well apart after two seconds of running.
read -r field_x field_y field_w field_h <<<"$(control WorldBox)"
field="${field_w}x${field_h}+${field_x}+${field_y}"
xdotool mousemove --window "$window" $(centre xVeloc) click --repeat 3 1
xdotool key --window "$window" ctrl+a type --window "$window" "40"
xdotool mousemove --window "$window" $(centre AddButton) click 1
sleep 0.3
# The pair starts on a random point, which follows the clock: near an edge one
# member would leave the view while running. Pan the view until the pair is
# near its middle (a pan moves the picture by the view step's share of the
# field; the step is read from the program's own header).
pair_centre() {
    import -window "$window" "$work/added.png"
    local box w h x y
    box=$(extent "$work/added.png" "$field" 0000FF)
    IFS='x+' read -r w h x y <<<"$box"
    [ "$w" -gt 0 ] || fail "no blue marker after adding a pair"
    echo $((x + w / 2)) $((y + h / 2))
}
centre=$(pair_centre) || exit 1
read -r cx cy <<<"$centre"
landed="$cx,$cy"
view_step=$(sed -n 's/^inline constexpr double ViewStep = \([0-9.eE+-]*\);.*/\1/p' "$here/../../src/View.h")
[ -n "$view_step" ] || fail "no ViewStep in src/View.h"
# The presses of a pan that move the picture by about d pixels along an extent.
presses() { awk -v d="$1" -v extent="$2" -v step="$view_step" \
                'BEGIN { n = d / (extent * step); printf "%d", n < 0 ? -n + 0.5 : n + 0.5 }'; }
mid_x=$((field_x + field_w / 2)) mid_y=$((field_y + field_h / 2))
button=lewoButton; [ "$cx" -gt "$mid_x" ] && button=prawoButton   # "lewo" moves the picture right
at=$(centre $button)
for _ in $(seq "$(presses $((mid_x - cx)) "$field_w")"); do xdotool mousemove --window "$window" $at click 1; done
button=goraButton; [ "$cy" -gt "$mid_y" ] && button=dolButton     # "gora" moves the picture down
at=$(centre $button)
for _ in $(seq "$(presses $((mid_y - cy)) "$field_h")"); do xdotool mousemove --window "$window" $at click 1; done
sleep 0.3
centre=$(pair_centre) || exit 1
read -r cx cy <<<"$centre"
# Whole presses leave it within half a step of the middle; a step, marker
# included, is the allowance.
near_x=$(awk -v e="$field_w" -v s="$view_step" 'BEGIN { printf "%d", e * s + 4 }')
near_y=$(awk -v e="$field_h" -v s="$view_step" 'BEGIN { printf "%d", e * s + 4 }')
[ $((cx - mid_x)) -ge -"$near_x" ] && [ $((cx - mid_x)) -le "$near_x" ] &&
    [ $((cy - mid_y)) -ge -"$near_y" ] && [ $((cy - mid_y)) -le "$near_y" ] ||
    fail "the pair landed at $landed and is at $cx,$cy after panning, not within $near_x,$near_y of the middle $mid_x,$mid_y (view step $view_step)"
echo "smoke: the pair landed at $landed, panned to $cx,$cy"

xdotool mousemove --window "$window" $(centre StartButton) click 1
sleep 2
import -window "$window" "$work/running.png"
# SMOKE_SCREENSHOTS=DIR keeps the screenshots, e.g. for the README.
[ -n "${SMOKE_SCREENSHOTS:-}" ] && cp "$work/start.png" "$work/running.png" "$SMOKE_SCREENSHOTS/"
for colour in FF0000 0000FF 008000 000000; do
    n=$(count "$work/running.png" "$field" "$colour")
    [ "$n" -gt 0 ] || fail "no #$colour pixel in the drawing area"
done
[ "$(count "$work/running.png" "$field" 000000)" -gt 100000 ] || fail "the field is not black"
# The members have moved apart: the red marker shows beside the blue one.
[ "$(extent "$work/running.png" "$field" FF0000)" != "$(extent "$work/running.png" "$field" 0000FF)" ] ||
    fail "the red and the blue marker are still on one point"

close_and_expect_exit_0 "$window"
echo "smoke: the window opened with its icon and class, drew moving particles and closed with exit code 0"
