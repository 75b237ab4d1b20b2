#!/bin/sh
# The job of the test virtual machine, run by its /init (guest-init.sh) as root in this
# machine's root (read-only under a tmpfs overlay). $SHARE is the folder shared with the host
# (scripts/v4l2-vm/run copies this script there), holding:
#   v4l2feed      the v4l2loopback frame writer
#   uvc-camera    plugs a USB camera in and out (uvc-gadget is its camera program)
#   tests.list    the test binaries to run, one a line (none with --no-tests)
#   gtest.filter  a --gtest_filter for them (VM_GTEST_FILTER), when set
#   libcamera.sh  the libcamera part of the job (guest-libcamera.sh), run after the tests
#   libcamera-tests.list  its test binaries, one a line
#   extra-job.sh  a job of the user's own (VM_JOB), run last; it may use check CMD...
# The exit status is the number of failed checks.
fails=0
at() { echo "--- $* (guest time $(cut -d' ' -f1 /proc/uptime) s)"; }
check() {
    if "$@"; then
        echo "ok: $*"
    else
        echo "FAILED: $*"
        fails=$((fails + 1))
    fi
}
size_is() { [ "$(stat -c %s "$1" 2>/dev/null)" = "$2" ]; }
cd /tmp || exit 1

at "self-check: vivid"
v4l2-ctl -d /dev/video0 --info | grep -E 'Driver name|Card type'
# The camera keeps what is set here: no on-screen text (so frames repeat exactly) and 25 frames
# per second at 640x480 instead of the webcam input's default 5.
check v4l2-ctl -d /dev/video0 -c osd_text_mode=2
check v4l2-ctl -d /dev/video0 --set-fmt-video=width=640,height=480,pixelformat=YUYV --set-parm=25
v4l2-ctl -d /dev/video0 --get-parm | grep -i 'frames per second'
check v4l2-ctl -d /dev/video0 --stream-mmap=4 --stream-count=3 --stream-to="$SHARE/vivid-yuyv.raw"
check size_is "$SHARE/vivid-yuyv.raw" 1843200

at "self-check: v4l2loopback"
v4l2-ctl -d /dev/video10 --info | grep -E 'Driver name|Card type'
"$SHARE/v4l2feed" -d /dev/video10 -f Y41P -p 25 -o "$SHARE/loop-fed.raw" >"$SHARE/feed.txt" 2>&1 &
feeder=$!
sleep 1
check v4l2-ctl -d /dev/video10 --stream-mmap=2 --stream-count=2 --stream-to="$SHARE/loop-got.raw"
kill $feeder
wait $feeder 2>/dev/null
cat "$SHARE/feed.txt"
check size_is "$SHARE/loop-got.raw" 921600
check sh -c "head -c 460800 '$SHARE/loop-got.raw' | cmp - '$SHARE/loop-fed.raw'"

at "self-check: a USB camera through uvcvideo"
head -c 614400 /dev/urandom >/tmp/uvc-sent.raw
if node=$("$SHARE/uvc-camera" plug yuyv /tmp/uvc-sent.raw); then
    echo "camera node: $node"
    v4l2-ctl -d "$node" --info --list-formats-ext | grep -E 'Driver name|Card type|\[|Size|Interval'
    check v4l2-ctl -d "$node" --set-fmt-video=width=640,height=480,pixelformat=YUYV \
        --stream-mmap=4 --stream-count=3 --stream-to=/tmp/uvc-got.raw
    v4l2-ctl -d "$node" --get-fmt-video --get-parm | grep -E 'Field|Bytes per Line|Size Image|per second'
    check size_is /tmp/uvc-got.raw 1843200
    check sh -c "head -c 614400 /tmp/uvc-got.raw | cmp - /tmp/uvc-sent.raw"
    check sh -c "tail -c 614400 /tmp/uvc-got.raw | cmp - /tmp/uvc-sent.raw"
    check "$SHARE/uvc-camera" remove
else
    check false "plugging in a USB camera"
fi
# the tests plug their own cameras in
export VISTREL_UVC_CAMERA="$SHARE/uvc-camera"

filter=
[ -s "$SHARE/gtest.filter" ] && filter=--gtest_filter=$(cat "$SHARE/gtest.filter")
while read -r binary <&3; do
    [ -n "$binary" ] || continue
    at "$binary"
    check env VISTREL_V4L2_EXPECT=1 QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1 "$binary" --gtest_color=no ${filter:+"$filter"} </dev/null
done 3<"$SHARE/tests.list"

# libcamera's cameras, and the program's libcamera tests
# shellcheck disable=SC1091
. "$SHARE/libcamera.sh"

# shellcheck disable=SC1091
[ -f "$SHARE/extra-job.sh" ] && . "$SHARE/extra-job.sh"
echo "USB camera driver messages:"
dmesg | grep -E 'uvcvideo|usb 1-1|dummy' | tail -20
at "end"
exit $fails
