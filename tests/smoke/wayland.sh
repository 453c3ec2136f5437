#!/usr/bin/env bash
# The real program as a native Wayland client, in a headless Weston: the
# window is mapped (a top-level surface with the program's caption and
# application id gets its first frame after the compositor configured it),
# and the program ends with exit code 0 when asked to (SIGTERM, as at the end
# of a session).
# Usage: wayland.sh BINARY
binary=$1
source "$(dirname "$0")/base.sh"
# The protocol log's lines start with "[": only the rest is shown.
show_logs() {
    [ -s "$work/weston.log" ] && tail -n 20 "$work/weston.log"
    [ -s "$work/app.log" ] && grep -v '^\[' "$work/app.log" | tail -n 20
    true
}

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket="zarvena-test-$$"
weston --backend=headless-backend.so --socket="$socket" --use-pixman --idle-time=0 >"$work/weston.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "Weston did not start"

# Started under another name, as through a link: the application id, which
# finds the desktop entry and its icon, must not follow the file name.
ln -s "$(realpath "$binary")" "$work/zv-link"
# WAYLAND_DEBUG makes the client log every request and event of the protocol.
# Without QT_WAYLAND_DISABLE_WINDOWDECORATION, Qt 6.4 loads EGL to ask whether
# it may draw the window's frame, though the window is drawn in shared memory:
# on a machine without Mesa's drivers EGL complains on standard error, and
# with them the driver's allocations, unloaded at exit, leak unnamed under
# LeakSanitizer. The frame is drawn by Qt, not by the program.
env -u DISPLAY WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
    QT_WAYLAND_DISABLE_WINDOWDECORATION=1 "$work/zv-link" >"$work/app.log" 2>&1 &
app_pid=$!

# Mapped: after the toplevel's configure is acknowledged, a buffer is
# attached to a surface and committed.
mapped() {
    awk '/-> xdg_surface@[0-9]+\.ack_configure/ { acked = 1 }
         acked && /-> wl_surface@[0-9]+\.attach\(wl_buffer@/ { attached = 1 }
         attached && /-> wl_surface@[0-9]+\.commit\(\)/ { found = 1 }
         END { exit !found }' "$work/app.log"
}
for _ in $(seq 300); do
    mapped && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before its window was shown"
    sleep 0.1
done
mapped || fail "no frame of a configured window within 30 s"
grep -qF -- '-> xdg_toplevel@' "$work/app.log" || fail "the window is not a top-level window"
grep -qE -- '-> xdg_toplevel@[0-9]+\.set_title\(""Zarvena" - symulacja"\)' "$work/app.log" ||
    fail "no top-level window with the caption; titles: $(grep -o 'set_title(.*)' "$work/app.log" | head -n 3)"
grep -qE -- '-> xdg_toplevel@[0-9]+\.set_app_id\("zarvena"\)' "$work/app.log" ||
    fail "the application id is not the desktop entry's: $(grep -o 'set_app_id(.*)' "$work/app.log" | head -n 1)"
if grep -v '^\[' "$work/app.log" | grep -qi 'xcb\|could not\|failed'; then
    fail "the program complained"
fi

kill -TERM "$app_pid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end on SIGTERM"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code"
echo "wayland: the window was shown under Weston and the program ended with exit code 0"
