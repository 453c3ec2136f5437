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
[ "$(pixel "$work/start.png" 228 180)" = "$face" ] || fail "the drawing area is not the background at start"
# Every button shows its caption: dark text pixels inside each button's face.
for button in 480,8,97,25 480,40,97,25 480,72,97,25 488,112,75,25 504,176,41,25 472,208,41,25 \
              536,208,41,25 504,240,41,25 472,296,33,25 528,296,33,25; do
    IFS=, read -r x y w h <<<"$button"
    dark=$(convert "$work/start.png" -crop "$((w - 8))x$((h - 8))+$((x + 4))+$((y + 4))" +repage \
               -colorspace gray -threshold 40% -negate -format '%[fx:round(mean*w*h)]' info:)
    [ "$dark" -gt 1 ] || fail "button at $x,$y shows no caption"
done

# A fast pair, so that its members are well apart after two seconds of running.
field=457x361+0+0
xdotool mousemove --window "$window" 668 52 click --repeat 3 1
xdotool key --window "$window" ctrl+a type --window "$window" "40"
xdotool mousemove --window "$window" 528 20 click 1   # "Dodaj pare"
sleep 0.3
# The pair starts on a random point, which follows the clock: near an edge one
# member would leave the view while running. Pan the view until the pair is
# near its middle (a pan moves the picture by a tenth: 45.7 by 36.1 pixels).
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
presses() { awk -v d="$1" -v step="$2" 'BEGIN { n = d / step; printf "%d", n < 0 ? -n + 0.5 : n + 0.5 }'; }
button=lewo; [ "$cx" -gt 228 ] && button=prawo   # "lewo" moves the picture right
declare -A at=([lewo]="492 220" [prawo]="556 220" [gora]="524 188" [dol]="524 252")
for _ in $(seq "$(presses $((228 - cx)) 45.7)"); do xdotool mousemove --window "$window" ${at[$button]} click 1; done
button=gora; [ "$cy" -gt 180 ] && button=dol     # "gora" moves the picture down
for _ in $(seq "$(presses $((180 - cy)) 36.1)"); do xdotool mousemove --window "$window" ${at[$button]} click 1; done
sleep 0.3
centre=$(pair_centre) || exit 1
read -r cx cy <<<"$centre"
[ "$cx" -ge 180 ] && [ "$cx" -le 276 ] && [ "$cy" -ge 140 ] && [ "$cy" -le 220 ] ||
    fail "the pair is at $cx,$cy after panning, not near the middle"
echo "smoke: the pair landed at $landed, panned to $cx,$cy"

xdotool mousemove --window "$window" 528 52 click 1   # "Start"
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
