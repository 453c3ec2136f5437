#!/usr/bin/env bash
# An X display that takes the connection and never answers: Qt's set-up
# blocks the GUI thread there. SIGTERM still ends the program, with exit code
# 0; left alone, it gives up after 10 s with one line and exit code 1.
# Usage: silent_display.sh BINARY
binary=$1
source "$(dirname "$0")/base.sh"
x=
trap '[ -n "$x" ] && rm -f "/tmp/.X11-unix/X$x"; cleanup' EXIT

# A display that accepts and stays silent, on a socket of its own: X clients
# look for display :N at /tmp/.X11-unix/XN.
mkdir -p /tmp/.X11-unix
x=150
while [ -e "/tmp/.X11-unix/X$x" ]; do x=$((x + 1)); done

# The server takes one connection per run.
serve() {
    rm -f "$work/accepted" "/tmp/.X11-unix/X$x"
    python3 - "/tmp/.X11-unix/X$x" "$work/accepted" <<'PY' &
import os, socket, sys, time
path, note = sys.argv[1:3]
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(4)
try:
    connection, _ = server.accept()
    open(note, "w").close()
    time.sleep(60)
finally:
    os.unlink(path)
PY
    server_pid=$!
    for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$x" ] && break; sleep 0.05; done
}
start() {
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$x "$binary" >"$work/app.log" 2>&1 &
    app_pid=$!
    for _ in $(seq 200); do [ -e "$work/accepted" ] && break; sleep 0.05; done
    [ -e "$work/accepted" ] || fail "the program did not connect to the display"
}
# Waits up to $1 tenths of a second for the program to end; sets code.
ends_within() {
    for _ in $(seq "$1"); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && return 1
    code=0
    wait "$app_pid" || code=$?
    app_pid=
}

serve
start
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the signal: $(cat "$work/app.log")"
kill -TERM "$app_pid"
ends_within 50 || fail "the program did not end within 5 s of SIGTERM"
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
echo "silent_display: SIGTERM while connecting to a silent display ended the program with exit code 0"
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; server_pid=

serve
start
ends_within 150 || fail "the program still waited for the display 15 s after it connected"
want="zarvena: cannot open a display: no answer from xcb (DISPLAY=:$x) within 10 s"
[ "$code" -eq 1 ] && [ "$(cat "$work/app.log")" = "$want" ] ||
    fail "exit code $code, standard error '$(cat "$work/app.log")', wanted 1 and '$want'"
echo "silent_display: left alone, $want"
