# Shared by the tests that drive the real program in a real X server (Xvfb).
# Sourcing it makes a scratch directory, starts an X server on a free display
# and arranges for both, and for the program, to be cleaned up on exit
# (base.sh, with fail).
source "$(dirname "${BASH_SOURCE[0]}")/base.sh"
caption='"Zarvena" - symulacja'
# Places come from the form description, the one statement of the layout.
form_ui="$here/../../src/zv.ui"
# Every control's place and size in the window, read once.
declare -A layout=()
while read -r name x y w h; do layout[$name]="$x $y $w $h"; done < <(python3 "$here/form_layout.py" "$form_ui" --all)
# A control's place and size in the window, as "X Y WIDTH HEIGHT".
control() { [ -n "${layout[$1]:-}" ] || fail "no control $1 in the form"; echo "${layout[$1]}"; }
# A control's centre in the window, as "X Y": where a click on it goes.
centre() { local x y w h; read -r x y w h <<<"$(control "$1")"; echo "$((x + w / 2)) $((y + h / 2))"; }
# The client area of the form and its place on a screen without a window
# manager.
usual_geometry=$(python3 "$here/form_layout.py" "$form_ui" --window)

exec 3>"$work/display"
# -noreset: the server does not reset when its last client leaves, which would
# refuse a program connecting at that moment.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# The pointer rests in a corner, away from every control it could highlight.
xdotool mousemove 1023 767

# Starts the program (the command and its arguments) in the background and
# sets app_pid, and window to the id of its main window once that is visible.
launch() {
    "$@" >"$work/app.log" 2>&1 &
    app_pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" | head -n1) ||
        fail "no window appeared"
}

# Closes the window as a window manager's close button does and checks that
# the program ends with exit code 0.
close_and_expect_exit_0() {
    python3 "$here/close_window.py" "$1"
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its window was closed"
    local code=0
    wait "$app_pid" || code=$?
    app_pid=
    [ "$code" -eq 0 ] || fail "exit code $code after closing the window"
}

# Docks group a window with its launcher through the class of WM_CLASS,
# which must be the desktop entry's StartupWMClass.
expect_desktop_class() {
    local wm_class startup_class
    wm_class=$(xprop -id "$1" -notype WM_CLASS | sed -n 's/^WM_CLASS = "[^"]*", "\([^"]*\)"$/\1/p')
    startup_class=$(sed -n 's/^StartupWMClass=//p' "$2")
    [ -n "$startup_class" ] || fail "$2 has no StartupWMClass"
    [ "$wm_class" = "$startup_class" ] ||
        fail "$(xprop -id "$1" WM_CLASS), the desktop entry's StartupWMClass is '$startup_class'"
}

# The client area's size and place, as WxH+X+Y.
geometry() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

# The colour of one pixel of a screenshot, as RRGGBB.
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }
# How many pixels of a region (WxH+X+Y) have the colour RRGGBB.
count() { convert "$1" -crop "$2" +repage -fill black +opaque "#$3" -fill white -opaque "#$3" \
              -format '%[fx:round(mean*w*h)]' info:; }
# The bounding box (WxH+X+Y) of the pixels of a region that have the colour RRGGBB.
extent() { convert "$1" -crop "$2" +repage -fill black +opaque "#$3" -fill white -opaque "#$3" \
               -format '%@' info:; }
