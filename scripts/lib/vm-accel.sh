# shellcheck shell=bash
# shellcheck disable=SC2034,SC2054 # VM_ACCEL_* are for the harnesses; qemu options hold commas
# How the virtual machine harnesses run qemu: with KVM or with software emulation (TCG).
# Sourced by scripts/v4l2-vm/run, scripts/systemd-vm/run and the other harnesses that boot a
# guest, so that the choice is made one way everywhere.
#
# Setting (environment): VM_ACCEL=kvm|tcg|auto (default auto).
#   kvm   KVM, and nothing else: fails when /dev/kvm is missing or not writable.
#   tcg   software emulation, always.
#   auto  KVM when /dev/kvm is writable and a KVM guest really runs: the kernel the harness
#         boots, with an initramfs whose only step is to print a line and power off, must
#         print it within VM_ACCEL_PROBE_SECONDS (default 30). A /dev/kvm whose guests never
#         start (nested virtualisation gone wrong) would otherwise hang the whole run with no
#         output. Else software emulation, said in one line.
#
# vm_accel KERNEL: sets the array VM_ACCEL_ARGS to qemu's -accel options and VM_ACCEL_NAME to
# "KVM" or "TCG (software emulation)"; returns 1 with a message when VM_ACCEL cannot be met.

vm_accel_say() { printf 'vm-accel: %s\n' "$*"; }

# vm_accel_probe KERNEL: 0 when a KVM guest booting KERNEL answers in time.
vm_accel_probe() {
    local kernel=$1 seconds=${VM_ACCEL_PROBE_SECONDS:-30} dir rc=1
    [ -r "$kernel" ] || return 1
    [ -x /bin/busybox ] || { vm_accel_say "no /bin/busybox (busybox-static) for the probe"; return 1; }
    dir=$(mktemp -d "${TMPDIR:-/tmp}/vistrel-vm-accel.XXXXXX") || return 1
    mkdir -p "$dir/root/bin"
    cp /bin/busybox "$dir/root/bin/busybox"
    printf '#!/bin/busybox sh\n/bin/busybox echo VISTREL-KVM-PROBE-OK\n/bin/busybox poweroff -f\n' \
        >"$dir/root/init"
    chmod 755 "$dir/root/init"
    (cd "$dir/root" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz"
    timeout --kill-after=5 "$seconds" qemu-system-x86_64 -M pc -accel kvm -cpu max -smp 1 -m 256 \
        -nodefaults -no-user-config -display none -no-reboot -serial stdio \
        -kernel "$kernel" -initrd "$dir/initrd.gz" \
        -append "console=ttyS0 panic=-1 loglevel=1 rdinit=/init" </dev/null >"$dir/console" 2>&1
    grep -q VISTREL-KVM-PROBE-OK "$dir/console" && rc=0
    rm -rf "$dir"
    return $rc
}

vm_accel() {
    local kernel=$1
    case "${VM_ACCEL:-auto}" in
    tcg)
        VM_ACCEL_ARGS=(-accel tcg,thread=multi)
        VM_ACCEL_NAME="TCG (software emulation)"
        vm_accel_say "software emulation (VM_ACCEL=tcg)"
        ;;
    kvm)
        if [ ! -w /dev/kvm ]; then
            vm_accel_say "VM_ACCEL=kvm, but /dev/kvm is missing or not writable"
            return 1
        fi
        VM_ACCEL_ARGS=(-accel kvm)
        VM_ACCEL_NAME="KVM"
        vm_accel_say "KVM (VM_ACCEL=kvm)"
        ;;
    auto)
        VM_ACCEL_ARGS=(-accel tcg,thread=multi)
        VM_ACCEL_NAME="TCG (software emulation)"
        if [ ! -w /dev/kvm ]; then
            vm_accel_say "no writable /dev/kvm: software emulation (slower)"
        elif vm_accel_probe "$kernel"; then
            # qemu falls back to emulation by itself should KVM fail to start after all
            VM_ACCEL_ARGS=(-accel kvm -accel tcg,thread=multi)
            VM_ACCEL_NAME="KVM"
            vm_accel_say "KVM (a probe guest answered)"
        else
            vm_accel_say "a KVM guest did not answer within ${VM_ACCEL_PROBE_SECONDS:-30} s:" \
                "software emulation (slower; VM_ACCEL=kvm or tcg chooses)"
        fi
        ;;
    *)
        vm_accel_say "VM_ACCEL=${VM_ACCEL}: use kvm, tcg or auto"
        return 1
        ;;
    esac
}
