#!/usr/bin/env bash
# A stop signal that comes while the program is still starting ends it cleanly too.
set -euo pipefail
binary=$1
program=$(readlink -f "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
for delay in 0 0.25 0.5 1; do
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$binary" --device virtual:YUY2 \
        -o "$work/webcam.jpg" 2>/dev/null &
    pid=$!
    # Until its first line has run the program cannot catch anything, and starting a process
    # on a loaded machine takes a while: count the delay from when it catches SIGTERM (with a
    # handler, or blocked to read it from a signalfd). Until the exec the process is still
    # this shell, whose EXIT trap catches SIGTERM too: look only once it is the program.
    for _ in $(seq 500); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] || { sleep 0.01; continue; }
        caught=$(awk '/^Sig(Cgt|Blk):/ { printf "%s ", $2 }' "/proc/$pid/status" 2>/dev/null ||
            true)
        done=0
        for mask in $caught; do
            (( (16#$mask >> 14) & 1 )) && done=1
        done
        [ "$done" = 1 ] && break
        sleep 0.01
    done
    sleep "$delay"
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { echo "SIGTERM after ${delay}s: exit status $status"; exit 1; }
done
echo ok
