#!/usr/bin/env bash
# With too little address space (ulimit -v) the program says what failed in
# a line of its own and exits with 1, or it runs: it never hangs, crashes
# without a word or blames the display. Limits from where the C library's
# loader itself gives up to where the program runs.
# Usage: small_memory.sh BINARY
binary=$1
source "$(dirname "$0")/lib.sh"

failed=0 ran=0
for mib in 60 70 80 82 84 86 88 90 92 94 96 98 100 102 104 106 108 110 115 120 130 150 200 300; do
    log="$work/$mib.log"
    (ulimit -v $((mib * 1024)); exec env XDG_RUNTIME_DIR="$work" "$binary") >"$log" 2>&1 &
    pid=$!
    # Ended by itself, or showing its window: either within 15 s (a display
    # that gives no answer is given up after 10).
    shown=
    for _ in $(seq 150); do
        kill -0 "$pid" 2>/dev/null || break
        xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && { shown=yes; break; }
        sleep 0.1
    done
    if [ -z "$shown" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && ended="did not end" || ended="ended"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
        fail "at $mib MiB the program neither ended nor showed its window within 15 s (it $ended within 5 s of SIGTERM)"
    fi
    [ -n "$shown" ] && kill -TERM "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        wait "$pid" 2>/dev/null || true
        fail "at $mib MiB the program showed its window and did not end within 5 s of SIGTERM"
    fi
    code=0
    wait "$pid" || code=$?
    last=$(tail -n1 "$log")
    if [ -n "$shown" ] && [ "$code" -eq 0 ]; then
        ran=$((ran + 1))
        echo "small_memory: $mib MiB: runs"
    elif [ "$code" -eq 1 ] && [[ "$last" == "zarvena: cannot "* ]] &&
         [[ "$last" == *"address space is limited to $mib MiB"* || "$last" == *"Out of memory"* ]]; then
        failed=$((failed + 1))
        echo "small_memory: $mib MiB: $last"
    elif [ "$code" -eq 127 ] && [[ "$last" == *"error while loading shared libraries"* ]]; then
        echo "small_memory: $mib MiB: the loader: $last"
    else
        fail "at $mib MiB: exit code $code, window ${shown:-not shown}, standard error: $(cat "$log")"
    fi
done
[ "$failed" -gt 0 ] || fail "no limit made the program fail: the test tried none small enough"
[ "$ran" -gt 0 ] || fail "no limit let the program run: the test tried none large enough"
echo "small_memory: $failed limits failed clearly, $ran ran"
