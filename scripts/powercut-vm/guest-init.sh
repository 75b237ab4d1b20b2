#!/bin/sh
# /init of the power-cut virtual machine (busybox sh, process 1), written by
# scripts/powercut-vm/run.
#  1. mounts /proc, /sys, /dev and the shared folder (9p tag "share") at /share;
#  2. mounts the host's root (9p tag "hostroot", read-only) under a tmpfs overlay, so that the
#     program, the test writer and their libraries run as they are on the host;
#  3. mounts each test disk (virtio, its serial number is its label) as /share/disks says:
#     "LABEL FSTYPE OPTIONS WRITER" a line, at /mnt/LABEL of that root;
#  4. runs /share/job.sh there: it starts the writers and prints, on this console, a line a
#     quarter second about the files and disks ("GUEST tick ...") until the host cuts the power.
#     With /share/seed the job ends once every disk has a snapshot: the disks are then
#     unmounted cleanly, "GUEST seeded" printed, and the machine powered off.
# With "pcprobe" on the kernel command line it only prints "GUEST probe" and powers off: the
# host's check that the virtual machine answers at all with hardware virtualisation.
# Lines for the host start with "GUEST ".
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "GUEST $*"; }
off() { poweroff -f; }
if grep -q pcprobe /proc/cmdline; then
    say probe
    off
fi

# crc32c_generic first: the file systems ask the crypto API for crc32c, which does not load it
for m in virtio_pci virtio_blk 9pnet_virtio 9p overlay crc32c_generic ext4 xfs btrfs; do
    modprobe $m || say "modprobe $m failed"
done
mkdir -p /share /host
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o $opts share /share || { say "FATAL: no shared folder"; off; }
mount -t 9p -o $opts,ro,cache=loose hostroot /host || { say "FATAL: no host root"; off; }
mkdir -p /rw /root2
mount -t tmpfs tmpfs /rw
mkdir -p /rw/upper /rw/work
R=/root2
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work $R ||
    { say "FATAL: overlay failed"; off; }
mount -t devtmpfs devtmpfs $R/dev
mount -t proc proc $R/proc
mount -t sysfs sysfs $R/sys
mount -t tmpfs tmpfs $R/run
mount -t tmpfs tmpfs $R/tmp
mkdir -p $R/run/share $R/mnt
mount --bind /share $R/run/share

# the disks by their serial number
while read -r label fstype options writer; do
    dev=""
    for d in /sys/block/vd*; do
        [ "$(cat "$d/serial" 2>/dev/null)" = "$label" ] && dev=${d##*/}
    done
    [ -n "$dev" ] || { say "FATAL: no disk $label"; off; }
    mkdir -p "$R/mnt/$label"
    mount -t "$fstype" -o "$options" "/dev/$dev" "$R/mnt/$label" ||
        { say "FATAL: cannot mount $label ($dev, $fstype, $options)"; off; }
    echo "$label $dev $writer" >>/rw/disks
done </share/disks
cp /rw/disks $R/run/disks

say "job started"
chroot $R /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 SHARE=/run/share /bin/sh /run/share/job.sh
rc=$?
say "job ended with status $rc"
while read -r label dev writer; do
    umount "$R/mnt/$label" || say "cannot unmount $label"
done </rw/disks
sync
[ -f /share/seed ] && [ $rc = 0 ] && say seeded
off
