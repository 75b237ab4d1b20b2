#!/usr/bin/env bash
# Run as a service (no display, no XDG_RUNTIME_DIR), the program's stderr holds only its own
# lines; VISTREL_QT_MESSAGES=1 lets the toolkit's messages through again.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR -u QT_LOGGING_RULES \
        "$@" "$binary" --device virtual:YUY2 -o "$work/webcam.jpg" 2>"$work/stderr" &
    pid=$!
    for _ in $(seq 100); do
        [ -s "$work/webcam.jpg" ] && break
        sleep 0.1
    done
    sleep 0.5
    kill -TERM "$pid"
    wait "$pid"
    rm -f "$work/webcam.jpg"
}

run
if grep -v '^vistrel: ' "$work/stderr"; then
    echo "lines not from the program (above) on stderr"
    exit 1
fi
grep -q '^vistrel: no display found' "$work/stderr" || { echo "own line missing"; exit 1; }

run VISTREL_QT_MESSAGES=1
grep -q -v '^vistrel: ' "$work/stderr" || { echo "toolkit messages not let through"; exit 1; }
echo ok
