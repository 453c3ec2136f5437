#!/usr/bin/env bash
# SIGTERM ends the real program with exit code 0 at any moment of its run:
# right after start, before its window maps (the signal waits for the event
# loop), and while it shuts down after the event loop has returned (the
# signal is only noted).
# Usage: sigterm.sh BINARY
binary=$1
source "$(dirname "$0")/lib.sh"

# Whether the process catches SIGTERM (signal 15: bit 14 of its caught-signals mask).
catches_sigterm() {
    local mask
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (( (16#$mask >> 14) & 1 ))
}

# Whether the process has ended (it stays a zombie until waited for).
ended() {
    local state
    state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ]
}

# Early: stopped as soon as its handler is in place, signalled, then let go.
"$binary" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 2000); do catches_sigterm "$app_pid" && break; sleep 0.005; done
kill -STOP "$app_pid" 2>/dev/null || fail "the program ended before it caught SIGTERM"
catches_sigterm "$app_pid" || fail "the program did not catch SIGTERM within 10 s of its start"
mapped=$({ xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true; } | wc -l)
kill -TERM "$app_pid"
kill -CONT "$app_pid"
code=0
for _ in $(seq 300); do ended "$app_pid" && break; sleep 0.1; done
ended "$app_pid" || fail "the program did not end within 30 s of an early SIGTERM"
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code after a SIGTERM right after start ($mapped windows mapped then)"
echo "sigterm: a SIGTERM right after start ($mapped windows mapped then) ended the program with exit code 0"

# Late: SIGTERM after SIGTERM, from when the window shows until the program
# has ended: the first closes the window, the others come while the event
# loop winds down and after it has returned.
launch "$binary"
# Bash would send one signal every few milliseconds, slower than the program ends.
signals=$(python3 - "$app_pid" <<'PY'
import os, signal, sys, time
pid, sent, deadline = int(sys.argv[1]), 0, time.time() + 30
def ended():
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Gone before the open, or between the open and the read.
        return True
while not ended() and time.time() < deadline:
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        break  # ended, and reaped by the shell, since the look
    sent += 1
    time.sleep(0.0002)
print(sent)
PY
)
ended "$app_pid" || fail "the program did not end after $signals SIGTERMs"
code=0
wait "$app_pid" || code=$?
app_pid=
[ "$code" -eq 0 ] || fail "exit code $code after $signals SIGTERMs, one every 0.2 ms until the end"
echo "sigterm: $signals SIGTERMs, one every 0.2 ms until the end; exit code 0"
