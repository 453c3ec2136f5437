#!/usr/bin/env bash
# On a working display, what Qt says while the program opens it (its own
# warnings, and its platform plugin's messages asked for through
# QT_LOGGING_RULES) reaches standard error: held while the display opens,
# then released in full, and the window shows.
# Usage: startup_messages.sh BINARY
binary=$1
source "$(dirname "$0")/lib.sh"

QT_SCALE_FACTOR_ROUNDING_POLICY=bogus QT_LOGGING_RULES="qt.qpa.xcb.debug=true" launch "$binary"
sleep 0.5
kill -TERM "$app_pid"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
for line in "Unknown scale factor rounding policy: bogus" "qt.qpa.xcb: Has MIT-SHM"; do
    grep -qF "$line" "$work/app.log" || fail "'$line' was not written to standard error"
done
echo "startup_messages: Qt's warning and its platform plugin's messages were released on a working display"
