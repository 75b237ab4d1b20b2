#!/bin/sh
# /init of the systemd virtual machine's initramfs (busybox sh), written by scripts/systemd-vm/run.
# Mounts the Debian image (the virtio disk) as the root, and in it, before systemd starts:
#   /share                      the folder shared with the host (9p tag "share")
#   /lib/modules/RELEASE        the kernel's modules, from the host's unpacked kernel package
#                               (9p tag "modules", read-only): the image holds no kernel
#   /run                        a tmpfs with vistrel-vm.service, which runs /share/job.sh once
#                               the system is up (systemd keeps a /run it finds mounted)
# then hands over to systemd as process 1. Lines for the host start with "GUEST ".
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "GUEST $* (at $(cut -d' ' -f1 /proc/uptime) s)"; }
fatal() { say "FATAL: $*"; sync; poweroff -f; }
# crc32c for ext4, which asks for it by its crypto name
for m in virtio_pci virtio_blk crc32c_generic ext4 9pnet_virtio 9p; do modprobe $m || say "modprobe $m failed"; done
i=0
while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
R=/newroot
mkdir -p $R
mount -t ext4 -o rw /dev/vda $R || fatal "cannot mount the image"
opts=trans=virtio,version=9p2000.L,msize=262144
mkdir -p $R/share "$R/lib/modules/$(uname -r)"
mount -t 9p -o $opts share $R/share || fatal "no shared folder"
mount -t 9p -o $opts,ro,cache=loose modules "$R/lib/modules/$(uname -r)" || fatal "no modules"
mount -t tmpfs -o mode=0755,nosuid,nodev tmpfs $R/run
mkdir -p $R/run/systemd/system/multi-user.target.wants
cat >$R/run/systemd/system/vistrel-vm.service <<'UNIT'
[Unit]
Description=vistrel tests, from the host's shared folder
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh /share/job.sh
TimeoutStartSec=infinity
UNIT
ln -s ../vistrel-vm.service $R/run/systemd/system/multi-user.target.wants/vistrel-vm.service
say "root mounted, starting systemd"
umount /proc /sys /dev
exec switch_root $R /lib/systemd/systemd
