#!/bin/sh
# The power-cut guest's job (see guest-init.sh), run as root in the host's root (read-only,
# tmpfs overlay) with the test disks at /mnt/LABEL. /run/disks lists "LABEL DEV WRITER" a disk;
# $SHARE/build is the build folder, $SHARE/prog.args the program's extra options. Each disk gets one writer of its snapshot
# /mnt/LABEL/webcam.jpg: "prog" is the headless program on its virtual camera, the others the
# test writer in that mode. Then "snapshot_writer watch" prints the files' and disks' state on
# the console until the power is cut; with $SHARE/seed the job ends instead once every disk
# has a snapshot.
BUILD=$(cat "$SHARE/build")
WRITER=$BUILD/tests/powercut/snapshot_writer
PIDS=""
SPECS=""
while read -r label dev writer; do
    file=/mnt/$label/webcam.jpg
    if [ "$writer" = prog ]; then
        # shellcheck disable=SC2046 # the program's options, one word each
        "$BUILD/app/vistreld" --device virtual:YUY2 -o "$file" $(cat "$SHARE/prog.args") \
            >>"$SHARE/$label.log" 2>&1 &
    else
        "$WRITER" "$writer" "$file" >>"$SHARE/$label.log" 2>&1 &
    fi
    PIDS="$PIDS $!"
    SPECS="$SPECS $label=$file@$dev"
done </run/disks

if [ -f "$SHARE/seed" ]; then
    # every disk's first snapshot, then a clean stop
    n=0
    while [ $n -lt 600 ]; do
        all=1
        while read -r label dev writer; do
            [ -s "/mnt/$label/webcam.jpg" ] || all=0
        done </run/disks
        [ $all = 1 ] && break
        sleep 1
        n=$((n + 1))
    done
    sleep 2
    # shellcheck disable=SC2086
    kill $PIDS
    wait
    sync
    [ "$all" = 1 ]
    exit
fi
# shellcheck disable=SC2086
exec "$WRITER" watch 250 $SPECS
