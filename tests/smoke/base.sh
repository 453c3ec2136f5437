# Shared by every smoke script that runs the program against a display
# server: sourcing it makes a scratch directory and arranges for it, the
# program (app_pid) and the server (server_pid) to be cleaned up on exit.
# fail prints its message and the logs that explain it (show_logs, which a
# script may redefine), then exits with 1.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_name=$(basename "$0" .sh)
work=$(mktemp -d)
app_pid= server_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
show_logs() {
    [ -s "$work/app.log" ] && tail -n 60 "$work/app.log" || true
}
fail() {
    echo "$test_name: FAIL: $*" >&2
    show_logs >&2
    exit 1
}
