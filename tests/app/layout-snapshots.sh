#!/usr/bin/env bash
# Writes one snapshot of the still virtual camera in every layout with PROGRAM, as
# FOLDER/LAYOUT.jpg: the same frames each run, so that snapshots of two programs, or of two
# builds, can be compared byte for byte. Extra arguments go before the program (e.g. a qemu).
#   layout-snapshots.sh FOLDER PROGRAM [RUNNER...]
set -euo pipefail
folder=$1
program=$2
shift 2
mkdir -p "$folder"
for layout in YUY2 UYVY Y41P YVU9 I420 Y8 Y211 RGB MJPG MJPG@1280x720 YUY2@1280x720; do
    out="$folder/${layout/@/-}.jpg"
    rm -f "$out"
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
        "$@" "$program" --device "virtual:$layout,still" -o "$out" 2>>"$folder/stderr" &
    pid=$!
    for _ in $(seq 300); do
        [ -s "$out" ] && break
        sleep 0.1
    done
    kill -TERM "$pid"
    wait "$pid" || { echo "$program on virtual:$layout did not stop cleanly"; exit 1; }
    [ -s "$out" ] || { echo "$program wrote no snapshot of virtual:$layout"; exit 1; }
done
