#!/usr/bin/env bash
# The real program's accessibility tree as a screen reader reads it: through
# AT-SPI, on a D-Bus session of its own, in a real X server (Xvfb).
# Usage: accessible_names.sh BINARY
binary=$1
source "$(dirname "$0")/lib.sh"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The session bus and the registry talk about themselves (the bus about its
# file limit when not run as a user service): only the verdict is shown.
dbus-run-session -- /usr/bin/python3 "$here/accessible_tree.py" "$binary" 2>&1 | grep -v '^dbus-daemon\|SpiRegistry'
