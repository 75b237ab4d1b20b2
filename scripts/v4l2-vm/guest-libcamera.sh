# shellcheck shell=sh
# The libcamera part of the test virtual machine's job, sourced by guest-job.sh after the V4L2
# tests (it uses at, check and size_is from there). libcamera finds cameras through udev, so
# udev's daemon starts here, before the cameras come: vimc (the virtual media controller camera,
# driven by libcamera's vimc pipeline handler and its image processing module) and a USB camera
# (the UVC gadget, through libcamera's uvcvideo handler; the job's /sys gives its emulated
# controller a firmware node, see guest-init.sh). libcamera's own tool, cam, lists vimc and
# captures its test pattern; then the program's libcamera tests (the binaries in
# $SHARE/libcamera-tests.list) take both cameras.
# libcamera logs errors only: LIBCAMERA_LOG_LEVELS in $SHARE/libcamera.log-levels says otherwise.
export LIBCAMERA_LOG_LEVELS='*:ERROR' LIBCAMERA_LOG_NO_COLOR=1
[ -s "$SHARE/libcamera.log-levels" ] && LIBCAMERA_LOG_LEVELS=$(cat "$SHARE/libcamera.log-levels")
LIBCAMERA_DIR=/usr/lib/x86_64-linux-gnu/libcamera
# libcamera starts in 2-30 s under emulation (it loads about 80 libraries over the shared file
# system): each cam run may take a minute.
CAM_TIMEOUT=120

# udev_has DIR: every media and video node of the device DIR (in /sys/devices) and of those
# under it is in udev's database (udevadm settle refuses to work here, where process 1 has
# another root). One find for the nodes' numbers: under emulation every program started costs
# a good part of a second.
udev_has() {
    # shellcheck disable=SC2044 # device numbers, not file names
    for n in $(find "$1" \( -path '*/video4linux/*/dev' -o -path '*/media[0-9]*/dev' \) \
        -exec cat {} + 2>/dev/null); do
        [ -e "/run/udev/data/c$n" ] || return 1
    done
}
udev_wait() {
    i=0
    while [ $i -lt 120 ]; do
        udev_has "$1" && return 0
        sleep 0.5
        i=$((i + 1))
    done
    return 1
}

# The cameras' ids: vimc's sensor on its platform device; the USB camera by its controller's
# firmware node (see guest-init.sh), its USB port and interface, and its USB vendor and product.
VIMC_ID='platform/vimc.0 Sensor B'
UVC_ID='\_SB_.PCI0.XHC_-1:1.0-1d6b:0104'

# bars_near FILE WIDTH HEIGHT TOLERANCE R G B...: the colour at the centre of each eighth of
# the width, three quarters down a BGR888 frame (libcamera's BGR888 is R, G, B in memory), is
# within TOLERANCE of the next expected R G B in each channel. Prints what it saw. (Every
# program started costs a good part of a second under emulation: one od, one awk.)
bars_near() {
    frame=$1 width=$2 row=$(($3 * 3 / 4))
    shift 3
    od -An -tu1 -v -w3 -j $((row * width * 3)) -N $((width * 3)) "$frame" |
        awk -v width="$width" -v expected="$*" '
            { row[NR - 1] = $0 }
            END {
                n = split(expected, e, " "); tolerance = e[1]; bad = 0
                for (bar = 0; bar < 8; bar++) {
                    split(row[int(width * (2 * bar + 1) / 16)], got, " ")
                    line = "bar " bar + 1 ":"
                    for (c = 1; c <= 3; c++) {
                        want = e[2 + 3 * bar + c - 1]
                        line = line " " got[c] " (" want ")"
                        if (got[c] - want > tolerance || want - got[c] > tolerance) bad = 1
                    }
                    print line
                }
                exit bad
            }'
}

at "libcamera: udev, vimc"
check /lib/systemd/systemd-udevd --daemon
check modprobe vimc
check udev_wait /sys/devices/platform/vimc.0
for f in ipa_vimc.so ipa_vimc.so.sign vimc_ipa_proxy; do
    check test -e "$LIBCAMERA_DIR/$f"
done

at "libcamera: cam lists vimc and finds its image processing module"
# libcamera's debugging lines say which image processing module it took: a signed module runs in
# the process. (Isolated, in its proxy program, its first call has 2 s to answer, which a loaded
# machine under emulation does not always manage: the proxy is only checked to link.)
LIBCAMERA_LOG_LEVELS='*:DEBUG' timeout $CAM_TIMEOUT cam -l >/tmp/cam-list.txt 2>&1
grep -E 'IPA|^Available|^[0-9]+:' /tmp/cam-list.txt | grep -vE 'Skipping|libcamera v' |
    sed 's/^\[[^]]*\] //' | head -20
check grep -q "IPA module $LIBCAMERA_DIR/ipa_vimc.so signature is valid" /tmp/cam-list.txt
check grep -q "vimc proxy: loading IPA from $LIBCAMERA_DIR/ipa_vimc.so" /tmp/cam-list.txt
check grep -qF "($VIMC_ID)" /tmp/cam-list.txt
check sh -c "ldd $LIBCAMERA_DIR/vimc_ipa_proxy | grep libcamera && ! ldd $LIBCAMERA_DIR/vimc_ipa_proxy | grep 'not found'"

at "libcamera: cam captures vimc's test pattern"
# vimc's sensor shows the 75% colour bars (white, yellow, cyan, green, magenta, red, blue,
# black: 191 or 0 in each channel); its debayer averages like samples in a 3 x 3 window, exact
# inside a bar, and the scaler copies the nearest pixel.
if grep -qF "($VIMC_ID)" /tmp/cam-list.txt; then
    rm -f /tmp/vimc-*.bin
    check timeout $CAM_TIMEOUT cam -c "$VIMC_ID" --capture=2 --file='/tmp/vimc-#.bin' \
        -s width=636,height=480,pixelformat=BGR888 >/tmp/cam-vimc.txt 2>&1
    grep -vE '^[0-9.]+ \(' /tmp/cam-vimc.txt
    for frame in /tmp/vimc-*.bin; do :; done # the last
    check size_is "$frame" $((636 * 480 * 3))
    check bars_near "$frame" 636 480 2 191 191 191 191 191 0 0 191 191 0 191 0 191 0 191 \
        191 0 0 0 0 191 0 0 0
fi


export VISTREL_LIBCAMERA_UVC_ID="$UVC_ID"
while read -r binary <&3; do
    [ -n "$binary" ] || continue
    at "$binary"
    # Without LeakSanitizer's check at exit: its tracer now and then crashes (signal 11) on a
    # program that holds threads of the libcamera it loaded as a plug-in, a fault of the
    # sanitizer runtime, and with use_tls=0 it takes pointers held in thread-local storage for
    # leaks. AddressSanitizer's and UndefinedBehaviorSanitizer's checks stay on; the unit tests
    # load the plug-in with the leak check on.
    check env VISTREL_V4L2_EXPECT=1 VISTREL_LIBCAMERA_EXPECT=1 ASAN_OPTIONS=detect_leaks=0 \
        UBSAN_OPTIONS=print_stacktrace=1 "$binary" --gtest_color=no ${filter:+"$filter"} </dev/null
done 3<"$SHARE/libcamera-tests.list"
