#!/usr/bin/env bash
# One program per snapshot file: a second one asked to write the file that a first one writes
# stops at once with status 1 and one line naming the first's pid; the lock goes with the first
# however it ends (here SIGKILL), so a third starts and writes.
set -euo pipefail
binary=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
snapshot=$work/webcam.jpg

start() {
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$binary" --device virtual:YUY2 \
        -o "$snapshot" 2>"$work/$1.stderr" &
    pid=$!
    pids+=("$pid")
}

# Waits (for at most 60 s) until a snapshot other than the file with inode $1 is in place.
wait_for_snapshot() {
    for _ in $(seq 600); do
        if [ -s "$snapshot" ] && [ "$(stat -c %i "$snapshot")" != "$1" ]; then
            return 0
        fi
        sleep 0.1
    done
    echo "no snapshot written"
    exit 1
}

start first
first=$pid
wait_for_snapshot none

status=0
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" timeout -s KILL 30 "$binary" \
    --device virtual:YUY2 -o "$snapshot" 2>"$work/second.stderr" || status=$?
want="$(basename "$binary"): $snapshot: already written by another vistrel (pid $first); stop that one first"
# The camera's mode line comes first, as at every start; then the one line of the refusal.
if [ "$status" -ne 1 ] || [ "$(grep -v ': virtual:YUY2: YUYV 640x480$' "$work/second.stderr")" != "$want" ]; then
    echo "second program: status $status, stderr:"
    cat "$work/second.stderr"
    echo "expected status 1 and only: $want"
    exit 1
fi
kill -0 "$first" || { echo "the first program stopped"; exit 1; }

kill -KILL "$first"
wait "$first" || true
before=$(stat -c %i "$snapshot")
start third
third=$pid
wait_for_snapshot "$before"
kill -TERM "$third"
status=0
wait "$third" || status=$?
[ "$status" -eq 0 ] || { echo "third program: exit status $status"; cat "$work/third.stderr"; exit 1; }
if grep -q "already written" "$work/third.stderr"; then
    echo "third program:"
    cat "$work/third.stderr"
    exit 1
fi
echo ok
