#!/usr/bin/env bash
# SIGHUP ends the program with status 0, unless it was ignored when the program started (as
# under nohup): then the program outlives its terminal.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
run() {
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$binary" --device virtual:YUY2 \
        -o "$work/webcam.jpg" 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do
        [ -s "$work/webcam.jpg" ] && break
        sleep 0.1
    done
    [ -s "$work/webcam.jpg" ] || { echo "no snapshot written"; exit 1; }
    kill -HUP "$pid"
    sleep 1
}

run
kill -0 "$pid" 2>/dev/null && { echo "SIGHUP did not end the program"; kill -KILL "$pid"; exit 1; }
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "SIGHUP: exit status $status"; exit 1; }

rm -f "$work/webcam.jpg"
trap '' HUP
run
trap - HUP
kill -0 "$pid" 2>/dev/null || { echo "SIGHUP ignored on entry still ended the program"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "SIGTERM after ignored SIGHUP: exit status $status"; exit 1; }
echo ok
