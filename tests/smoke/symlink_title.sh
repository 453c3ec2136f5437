#!/usr/bin/env bash
# The application's title comes from the name the program was started under,
# not from the file a symbolic link points to: started as "Sym.Link", the
# error report is captioned "Sym". The window class stays the desktop
# entry's, whatever the name.
# Usage: symlink_title.sh BINARY DESKTOP_FILE
binary=$1 desktop_file=$2
source "$(dirname "$0")/lib.sh"

ln -s "$(realpath "$binary")" "$work/Sym.Link"
launch "$work/Sym.Link"
expect_desktop_class "$window" "$desktop_file"
xdotool mousemove --window "$window" $(centre xVeloc) click --repeat 3 1
xdotool key --window "$window" ctrl+a type --window "$window" "abc"
xdotool mousemove --window "$window" $(centre AddButton) click 1
report=$(timeout 10 xdotool search --sync --onlyvisible --name '^Sym$' | head -n1) ||
    fail "no window captioned 'Sym'; the program's windows: $(xdotool search --onlyvisible --pid "$app_pid" \
         | while read -r w; do printf "'%s' " "$(xdotool getwindowname "$w")"; done)"
python3 "$here/close_window.py" "$report"
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Sym$' >/dev/null || break; sleep 0.1; done
close_and_expect_exit_0 "$window"
echo "symlink_title: started as Sym.Link, the error report is captioned 'Sym'"
