#!/bin/sh
# /init of the test virtual machine (busybox sh, process 1), written by scripts/v4l2-vm/run.
#  1. mounts /proc, /sys, /dev and the shared folder (9p tag "share") at /share;
#  2. loads vivid and v4l2loopback with the arguments in /share/vivid.args and loopback.args,
#     and what a USB camera needs: dummy_hcd_iso (arguments in /share/dummy.args), the gadget
#     framework with its UVC function, and uvcvideo (there is no udev here to load it);
#  3. mounts the host's root (9p tag "hostroot", read-only) under a tmpfs overlay, so every
#     host path is there and writable with the writes kept in guest memory, and runs
#     /share/job.sh in it as root; there the shared folder is /run/share ($SHARE), and the
#     guest's modules are in /lib/modules so the job can unload and reload the drivers;
#  4. writes the job's exit status to /share/job.rc and powers off.
# Lines for the host start with "GUEST ".
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "GUEST $* (at $(cut -d' ' -f1 /proc/uptime) s)"; }
off() { sync; poweroff -f; }
say "kernel $(uname -r) started"

for m in virtio_pci 9pnet_virtio 9p overlay; do modprobe $m || say "modprobe $m failed"; done
mkdir -p /share /host
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o $opts share /share || { say "FATAL: no shared folder"; off; }

ok=1
# shellcheck disable=SC2046
modprobe vivid $(cat /share/vivid.args) || ok=0
# shellcheck disable=SC2046
modprobe v4l2loopback $(cat /share/loopback.args) || ok=0
# shellcheck disable=SC2046
modprobe dummy_hcd_iso $(cat /share/dummy.args) || ok=0
for m in libcomposite usb_f_uvc uvcvideo; do modprobe $m || ok=0; done
if [ $ok = 1 ]; then
    touch /share/modules.ok
    say "vivid, v4l2loopback, dummy_hcd_iso, usb_f_uvc and uvcvideo loaded"
else
    say "FATAL: loading the drivers failed"
    dmesg | tail -20 | sed 's/^/GUEST dmesg: /'
    off
fi
for d in /sys/class/video4linux/video*; do say "node /dev/${d##*/}: $(cat "$d/name")"; done

mount -t 9p -o $opts,ro,cache=loose hostroot /host || { say "FATAL: no host root"; off; }
mkdir -p /rw /root2
mount -t tmpfs tmpfs /rw
mkdir -p /rw/upper /rw/work
R=/root2
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work $R ||
    { say "FATAL: overlay failed"; off; }
mount -t devtmpfs devtmpfs $R/dev
mkdir -p $R/dev/shm $R/dev/pts
mount -t tmpfs tmpfs $R/dev/shm
mount -t proc proc $R/proc
mount -t sysfs sysfs $R/sys
mount -t configfs configfs $R/sys/kernel/config # where the USB camera is put together
# libcamera names a USB camera after the first device up its sysfs path that the firmware
# describes (ACPI's firmware_node/path, or a device tree's of_node), as it describes a PC's or a
# board's USB controller; the emulated controller has no such entry. In the job's /sys it gets
# one: its folder becomes a tmpfs holding its real entries (bound, or the same links) and a
# firmware_node/path.
for hcd in "$R"/sys/devices/platform/dummy_hcd.*; do
    [ -d "$hcd" ] || continue
    real=/rw/${hcd##*/}
    mkdir -p "$real"
    mount --bind "$hcd" "$real"
    mount -t tmpfs -o mode=0755 tmpfs "$hcd"
    for e in "$real"/*; do
        n=${e##*/}
        if [ -L "$e" ]; then
            ln -s "$(readlink "$e")" "$hcd/$n"
        elif [ -d "$e" ]; then
            mkdir "$hcd/$n" && mount --bind "$e" "$hcd/$n"
        else
            touch "$hcd/$n" && mount --bind "$e" "$hcd/$n"
        fi
    done
    mkdir "$hcd/firmware_node"
    printf '%s\n' '\_SB_.PCI0.XHC_' >"$hcd/firmware_node/path"
done
mount -t tmpfs tmpfs $R/run
mkdir -p $R/run/share $R/lib/modules/"$(uname -r)" $R/etc/modprobe.d
mount --bind /share $R/run/share
mount --bind /lib/modules/"$(uname -r)" $R/lib/modules/"$(uname -r)"
# a reload by name (modprobe vivid) brings the drivers back as they were loaded here
echo "options vivid $(cat /share/vivid.args)" >$R/etc/modprobe.d/vistrel-vm.conf
echo "options v4l2loopback $(cat /share/loopback.args)" >>$R/etc/modprobe.d/vistrel-vm.conf
echo "options dummy_hcd_iso $(cat /share/dummy.args)" >>$R/etc/modprobe.d/vistrel-vm.conf

say "job started"
# The job's root is moved onto / in a mount namespace of its own, as switch_root does, rather
# than only chrooted into: udevadm, and the user namespaces that libcamera's isolated image
# processing modules run in, refuse to work in a chroot.
unshare -m sh -c "cd $R && mount -o move . / && exec chroot . /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    SHARE=/run/share /bin/sh /run/share/job.sh" >/share/job.log 2>&1
echo $? >/share/job.rc
say "job ended with status $(cat /share/job.rc)"
if [ -f /share/shell ]; then
    say "shell (the job's root is $R; exit to power off)"
    setsid cttyhack sh
fi
off
