#!/usr/bin/env bash
# The program takes nothing from its command line, Qt's own options included:
# started with -reverse, -qwindowgeometry and -qwindowtitle it shows the usual
# caption, geometry and picture (the slider's 1 under "wolno", on the left).
# Usage: qt_options.sh BINARY
binary=$1
source "$(dirname "$0")/lib.sh"

launch "$binary"
sleep 0.5
import -window "$window" "$work/plain.png"
close_and_expect_exit_0 "$window"

launch "$binary" -reverse -qwindowgeometry 300x200+5+5 -qwindowtitle Foo
name=$(xdotool getwindowname "$window")
[ "$name" = "$caption" ] || fail "caption is '$name'"
[ "$(geometry "$window")" = "$usual_geometry" ] || fail "the window is $(geometry "$window")"
sleep 0.5
import -window "$window" "$work/options.png"
differing=$(compare -metric AE "$work/plain.png" "$work/options.png" null: 2>&1) ||
    fail "$differing pixels differ from the window started without options"
close_and_expect_exit_0 "$window"
echo "qt_options: the options changed neither caption, geometry nor picture"
