#!/usr/bin/env bash
# Without any display the program runs without a window, says so once, writes snapshots, and
# stops cleanly on SIGTERM; --help and --version say nothing about the display.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
    "$binary" --device virtual:YUY2 -o "$work/webcam.jpg" 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
    [ -s "$work/webcam.jpg" ] && break
    sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
cat "$work/stderr"
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
[ -s "$work/webcam.jpg" ] || { echo "no snapshot written"; exit 1; }
[ "$(grep -c 'no display found' "$work/stderr")" -eq 1 ] || { echo "no single notice"; exit 1; }
for option in --help --version; do
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
        "$binary" "$option" >/dev/null 2>"$work/stderr"
    [ ! -s "$work/stderr" ] || { echo "$option wrote to stderr:"; cat "$work/stderr"; exit 1; }
done
echo "ok"
