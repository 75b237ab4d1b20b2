#!/usr/bin/env bash
# The program runs with a small stack (2 MiB): its megabytes of frame buffers are not on it.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
(
    ulimit -s 2048
    exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$binary" \
        --device virtual:YUY2 -o "$work/webcam.jpg"
) 2>"$work/stderr" &
pid=$!
sleep 2
for _ in $(seq 80); do
    [ -s "$work/webcam.jpg" ] && break
    sleep 0.1
done
kill -TERM "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
cat "$work/stderr"
[ "$status" -eq 0 ] || { echo "exit status $status with a 2 MiB stack"; exit 1; }
[ -s "$work/webcam.jpg" ] || { echo "no snapshot written"; exit 1; }
echo ok
