#!/bin/sh
# The checks of the systemd virtual machine, run as root by vistrel-vm.service once the guest's
# systemd has reached multi-user.target (scripts/systemd-vm/run copies this script to the shared
# folder as job.sh). The shared folder, /share, holds:
#   pkgs/       the packages under test (those shipping vistrel.service)
#   repo/       a local repository with what they need beyond this image (no network here)
#   results     written here: one "PASS name: ..." or "FAIL name: ..." line a check, and
#               "INFO name: ..." lines for figures
#   job.log     everything else; done: written once every check has run
#   pkgs-next/  the same packages with a higher version, for an upgrade
# The first boot installs, starts, breaks and stops the service, runs it with drop-ins, enables
# it and reboots (the host starts the machine again on the same disk when it finds reboot here);
# the second boot finds the service running, reinstalls and upgrades the package while it runs,
# removes it and purges it with a tmpfs mounted at the state folder.
S=/share
D=/var/lib/vistrel
VIVID="n_devs=2 node_types=0x1,0x1 num_inputs=1,1 input_types=0x0,0x0"
exec >>$S/job.log 2>&1
export LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin

up() { cut -d' ' -f1 /proc/uptime; }
console() { echo "GUEST $*" >/dev/console; }
log() { echo; echo "=== $* (uptime $(up) s)"; console "$* (uptime $(up) s)"; }
result() { # result PASS|FAIL|INFO NAME TEXT
    echo "$1 $2: $3" | tee -a $S/results
    console "$1 $2: $3"
}
# check NAME TEXT CMD...: PASS when CMD succeeds, FAIL otherwise
check() {
    name=$1 text=$2
    shift 2
    if "$@"; then result PASS "$name" "$text"; else result FAIL "$name" "$text"; fi
}
ok_set() { [ "$ok" = 1 ]; } # check NAME TEXT ok_set: passes when ok=1
prop() { systemctl show -P "$2" "$1"; }
show() { systemctl show -p ActiveState,SubState,MainPID,NRestarts,Result,ExecMainCode,ExecMainStatus,StatusText "$1"; }
running() { [ "$(prop "$1" ActiveState)/$(prop "$1" SubState)" = active/running ]; }
since() { awk -v a="$1" -v b="$(up)" 'BEGIN{printf "%d", b-a}'; }
# wait_for SECONDS CMD...: waits for CMD to succeed; 1 when it did not in time
wait_for() {
    w0=$(up) limit=$1
    shift
    until "$@"; do
        [ "$(since "$w0")" -lt "$limit" ] || return 1
        sleep 0.5
    done
}
# versions FILE: distinct versions (inode and nanosecond mtime) of FILE seen over 5 s (the
# snapshot is replaced by renaming, so its inode changes; ext4 may reuse two of them)
versions() { for _ in $(seq 20); do stat -c '%i %y' "$1" 2>/dev/null; sleep 0.25; done | sort -u | wc -l; }
rewritten() { [ "$(versions "$1")" -ge 3 ]; }
# jpeg FILE: a progressive JPEG of 640x498 (start of frame SOF2, 8 bits, height 498, width
# 640), whole (ends with the end-of-image marker); FILE is read once, then looked at
jpeg() {
    cat "$1" >/tmp/snapshot.jpg 2>/dev/null || return 1
    [ "$(head -c 2 /tmp/snapshot.jpg | od -An -tx1 | tr -d ' \n')" = ffd8 ] &&
        [ "$(tail -c 2 /tmp/snapshot.jpg | od -An -tx1 | tr -d ' \n')" = ffd9 ] &&
        head -c 8192 /tmp/snapshot.jpg | od -An -tx1 -v | tr -d ' \n' | grep -q ffc200110801f20280
}
snapshot_ok() { # snapshot_ok FILE: owned by vistrel, 0644, rewritten, a whole JPEG
    [ "$(stat -c '%U %a' "$1" 2>/dev/null)" = "vistrel 644" ] && rewritten "$1" && jpeg "$1"
}
# main_pid_changed UNIT PID: the unit runs, with another main process than PID
main_pid_changed() { running "$1" && [ "$(prop "$1" MainPID)" != "$2" ] && [ "$(prop "$1" MainPID)" != 0 ]; }
# processes of the program (by name), wherever they run
program_pids() { for c in /proc/[0-9]*/comm; do [ "$(cat "$c" 2>/dev/null)" = "$COMM" ] && echo "${c%/comm}"; done; }
no_program() { [ -z "$(program_pids)" ]; }
words() { paste -sd ' ' -; } # lines joined into one, with spaces
# journal_field FIELD MATCH...: the values of FIELD in the journal entries matching, sorted
journal_field() { f=$1; shift; journalctl -q -o export "$@" | grep -a "^$f=" | sed "s/^$f=//" | sort -u | words; }
packages() { dpkg-query -W -f '${Package} ${Installed-Size}\n' | sort; }
# the names of the packages under test, each after a space (as in the result lines)
package_names() { for deb in "$S"/pkgs/*.deb; do printf ' %s' "$(dpkg-deb -f "$deb" Package)"; done; }

# ------------------------------------------------------------------------------------------
if [ ! -f /var/lib/vistrel-vm-boot1 ]; then
    touch /var/lib/vistrel-vm-boot1
    : >$S/results
    log "the guest"
    echo "process 1: $(cat /proc/1/comm); $(systemctl --version | head -1); kernel $(uname -r)"
    systemctl is-system-running
    systemctl --failed --no-legend
    result INFO guest "process 1 $(cat /proc/1/comm), $(systemctl --version | head -1 | cut -d' ' -f1-2), kernel $(uname -r), $(dpkg-query -W | wc -l) packages, $(du -sxm / | cut -f1) MB used"

    # the camera first: a package may start the service when it is installed
    log "camera: vivid $VIVID"
    modprobe vivid $VIVID
    udevadm settle
    ls -l /dev/video*

    log "install: apt installs the packages from the local repository"
    packages >/tmp/before
    du0=$(du -sxk / | cut -f1)
    echo "deb [trusted=yes] file:$S/repo ./" >/etc/apt/sources.list.d/vistrel-vm.list
    apt-get update -q -o DPkg::Lock::Timeout=600
    names=$(package_names)
    apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $S/pkgs/*.deb
    rc=$?
    check install "apt-get install of$names: exit $rc" [ $rc = 0 ]
    packages >/tmp/after
    du1=$(du -sxk / | cut -f1)
    # what apt added besides the packages under test: Installed-Size (KiB) of each
    added=$(join -v 1 /tmp/after /tmp/before | awk -v skip=" $names " 'index(skip, " " $1 " ") == 0')
    echo "$added" >$S/added.list
    kib=$(echo "$added" | awk '{s += $2} END {print s + 0}')
    own=$(awk -v skip=" $names " 'index(skip, " " $1 " ") {s += $2} END {print s + 0}' /tmp/after)
    result INFO closure "$(echo "$added" | grep -c .) packages added beyond the image, Installed-Size $((kib / 1024)) MiB ($kib KiB); the packages under test $own KiB; du of / grew $(((du1 - du0) / 1024)) MiB in all"
    heavy=$(echo "$added" | awk '{print $1}' | grep -E '^(libqt6gui|libqt6widgets|libqt6opengl|libgl1|libegl|libglx|libgbm|mesa|libllvm|libx11|libxcb|libwayland)' | words)
    check lean "no Qt GUI, mesa, LLVM, X11 or Wayland library under the service${heavy:+ (found: $heavy)}" [ -z "$heavy" ]

    UNIT_FILE=$(prop vistrel.service FragmentPath)
    PROGRAM=$(prop vistrel.service ExecStart | sed -n 's/.*path=\([^ ;]*\).*/\1/p')
    COMM=$(basename "$PROGRAM" | cut -c1-15)
    echo "$COMM" >/var/lib/vistrel-vm-comm
    echo "unit $UNIT_FILE runs $PROGRAM"
    result INFO unit "$UNIT_FILE runs $PROGRAM; PrivateUsers=$(prop vistrel.service PrivateUsers), SyslogIdentifier=$(systemctl cat vistrel@.service | sed -n 's/^SyslogIdentifier=//p' | tail -1)"

    log "user"
    getent passwd vistrel
    id vistrel
    check user "the user vistrel exists after the install alone, in the group video: $(id vistrel 2>&1)" \
        sh -c 'getent passwd vistrel >/dev/null && id -nG vistrel | grep -qw video'

    log "start"
    systemctl start vistrel
    rc=$?
    show vistrel
    status=$(prop vistrel StatusText)
    ok=0
    [ $rc = 0 ] && [ -n "$status" ] && running vistrel && ok=1
    check start "systemctl start vistrel: exit $rc, $(prop vistrel ActiveState)/$(prop vistrel SubState) once READY; StatusText '$status'" ok_set
    wait_for 30 test -f $D/webcam.jpg
    ls -la $D
    check snapshot "$D/webcam.jpg: $(stat -c '%U:%G %a' $D/webcam.jpg 2>&1), $(versions $D/webcam.jpg) versions in 5 s, progressive 640x498 JPEG" \
        snapshot_ok $D/webcam.jpg
    pid=$(prop vistrel MainPID)
    grep -E 'NoNewPrivs|Seccomp:|CapEff' /proc/"$pid"/status
    cat /proc/"$pid"/uid_map /proc/"$pid"/gid_map
    result INFO security "$(systemd-analyze security vistrel.service --no-pager 2>/dev/null | tail -1)"

    log "watchdog: the program stopped (SIGSTOP)"
    n0=$(prop vistrel NRestarts) pid=$(prop vistrel MainPID) t0=$(date +%s)
    kill -STOP "$pid"
    wait_for 60 main_pid_changed vistrel "$pid"
    took=$(($(date +%s) - t0))
    n1=$(prop vistrel NRestarts)
    journalctl -u vistrel --since "@$t0" -o short-monotonic --no-pager
    wd=$(journalctl -u vistrel --since "@$t0" --no-pager | grep -ci 'watchdog timeout')
    ok=0
    [ "$wd" -ge 1 ] && [ "$n1" = $((n0 + 1)) ] && running vistrel && ok=1
    check watchdog "SIGSTOP: watchdog timeout logged $wd time(s), running again after $took s (NRestarts $n0 -> $n1)" ok_set

    log "SIGKILL"
    wait_for 20 rewritten $D/webcam.jpg
    n0=$(prop vistrel NRestarts) pid=$(prop vistrel MainPID) t0=$(date +%s)
    kill -KILL "$pid"
    wait_for 30 main_pid_changed vistrel "$pid"
    took=$(($(date +%s) - t0))
    n1=$(prop vistrel NRestarts)
    ok=0
    [ "$n1" = $((n0 + 1)) ] && running vistrel && ok=1
    check sigkill "SIGKILL: running again after $took s (NRestarts $n0 -> $n1)" ok_set

    log "unplug: vivid.0 unbound while the service captures, then bound again"
    wait_for 20 rewritten $D/webcam.jpg
    n0=$(prop vistrel NRestarts)
    echo vivid.0 >/sys/bus/platform/drivers/vivid/unbind
    sleep 5
    ls /dev/video* 2>&1
    show vistrel
    gone="$(prop vistrel ActiveState)/$(prop vistrel SubState) '$(prop vistrel StatusText)'"
    echo vivid.0 >/sys/bus/platform/drivers/vivid/bind
    udevadm settle
    back() { running vistrel && rewritten $D/webcam.jpg; }
    ok=0
    wait_for 60 back && ok=1
    show vistrel
    journalctl -u vistrel -o short-monotonic --no-pager | tail -8
    check unplug "unplugged: $gone; plugged back: $(prop vistrel ActiveState)/$(prop vistrel SubState) '$(prop vistrel StatusText)', snapshots rewritten again (NRestarts $n0 -> $(prop vistrel NRestarts))" ok_set

    log "stop"
    systemctl stop vistrel
    rc=$?
    show vistrel
    ls -la $D
    left=$(find $D -mindepth 1 ! -name webcam.jpg ! -name .webcam.jpg.vistrel-lock | words)
    ok=0
    [ $rc = 0 ] && [ "$(prop vistrel Result)" = success ] && [ "$(prop vistrel ExecMainStatus)" = 0 ] && [ -z "$left" ] && ok=1
    check stop "systemctl stop: exit $rc, Result $(prop vistrel Result), the program's exit status $(prop vistrel ExecMainStatus); left in $D besides the snapshot and its lock file: '$left'" ok_set

    log "template: vistrel@video0 and vistrel@video1 at once"
    systemctl start vistrel@video0 vistrel@video1
    rc=$?
    show vistrel@video0
    show vistrel@video1
    wait_for 30 test -f $D/video0.jpg -a -f $D/video1.jpg
    v0=$(versions $D/video0.jpg) v1=$(versions $D/video1.jpg)
    ok=0
    [ $rc = 0 ] && running vistrel@video0 && running vistrel@video1 && [ "$v0" -ge 3 ] && [ "$v1" -ge 3 ] && ok=1
    check template "systemctl start vistrel@video0 vistrel@video1: exit $rc, both running; video0.jpg $v0, video1.jpg $v1 versions in 5 s" ok_set
    ok=1
    for f in video0 video1; do [ "$(stat -c '%U %a' $D/$f.jpg)" = "vistrel 644" ] && jpeg $D/$f.jpg || ok=0; done
    check template-snapshots "video0.jpg and video1.jpg: $(stat -c '%U %a' $D/video0.jpg $D/video1.jpg | words | sed 's/ v/, v/'), progressive 640x498 JPEGs" ok_set
    systemctl stop vistrel@video0 vistrel@video1
    for u in vistrel@video0 vistrel@video1; do echo "$u: $(prop $u Result) $(prop $u ExecMainStatus)"; done

    log "conflict: vistrel@video0 started while vistrel.service runs"
    systemctl start vistrel
    wait_for 30 running vistrel
    systemctl start vistrel@video0
    rc=$?
    sleep 1
    show vistrel
    show vistrel@video0
    ok=0
    [ $rc = 0 ] && running vistrel@video0 && ! systemctl -q is-active vistrel && ok=1
    check conflict "vistrel@video0 started: exit $rc, vistrel@video0 $(prop vistrel@video0 ActiveState), vistrel.service $(prop vistrel ActiveState) (the same camera)" ok_set
    systemctl stop vistrel@video0 vistrel

    log "journal: -t vistrel"
    for u in vistrel.service vistrel@video0.service vistrel@video1.service; do
        echo "$u: identifiers '$(journal_field SYSLOG_IDENTIFIER _SYSTEMD_UNIT=$u)'"
    done
    journalctl -t vistrel -o short-monotonic --no-pager | tail -20
    # every line of the units' processes is tagged vistrel, and every line so tagged comes
    # from the program, in these units
    ids=$(for u in vistrel.service vistrel@video0.service vistrel@video1.service; do
        journal_field SYSLOG_IDENTIFIER _SYSTEMD_UNIT=$u | tr ' ' '\n'; done | sort -u | words)
    comms=$(journal_field _COMM SYSLOG_IDENTIFIER=vistrel)
    units=$(journal_field _SYSTEMD_UNIT SYSLOG_IDENTIFIER=vistrel)
    ok=0
    [ "$ids" = vistrel ] && [ "$comms" = "$COMM" ] &&
        [ "$units" = "vistrel.service vistrel@video0.service vistrel@video1.service" ] && ok=1
    check journal "the units' processes log as '$ids'; -t vistrel holds lines of the processes '$comms' of the units '$units'" ok_set

    # dropin NAME TEXT: the drop-in /etc/systemd/system/vistrel.service.d/NAME.conf, as README
    # shows them (the empty ExecStart= first); no TEXT removes it
    dropin() {
        mkdir -p /etc/systemd/system/vistrel.service.d
        if [ -n "${2:-}" ]; then
            printf '%s\n' "$2" >/etc/systemd/system/vistrel.service.d/$1.conf
        else
            rm -f /etc/systemd/system/vistrel.service.d/$1.conf
        fi
        systemctl daemon-reload
        systemctl reset-failed vistrel 2>/dev/null
    }

    log "drop-in: another camera and an output folder outside $D"
    install -d -o vistrel -g vistrel -m 0755 /srv/webcam
    dropin output "[Service]
ExecStart=
ExecStart=$PROGRAM --device /dev/video1 --output /srv/webcam/cam.jpg
ReadWritePaths=/srv/webcam"
    systemctl start vistrel
    rc=$?
    wait_for 30 test -f /srv/webcam/cam.jpg
    show vistrel
    check dropin-output "drop-in for /dev/video1 into /srv/webcam/cam.jpg with ReadWritePaths=: start exit $rc, $(prop vistrel ActiveState)/$(prop vistrel SubState), '$(prop vistrel StatusText)'" \
        snapshot_ok /srv/webcam/cam.jpg
    systemctl stop vistrel
    dropin output

    log "drop-in: a bad command line stops the unit (RestartPreventExitStatus=)"
    dropin bad "[Service]
ExecStart=
ExecStart=$PROGRAM --device /dev/video0 --no-such-option"
    systemctl start vistrel
    rc=$?
    sleep 12 # two RestartSec= and more: a restart would have come
    show vistrel
    journalctl -u vistrel -n 5 -o short-monotonic --no-pager
    ok=0
    [ "$(prop vistrel ExecMainStatus)" = 2 ] && [ "$(prop vistrel NRestarts)" = 0 ] &&
        [ "$(prop vistrel ActiveState)" = failed ] && ok=1
    check no-restart-loop "--no-such-option: start exit $rc, $(prop vistrel ActiveState), the program's exit status $(prop vistrel ExecMainStatus), NRestarts $(prop vistrel NRestarts)" ok_set
    dropin bad

    log "enable, load vivid at boot, reboot"
    systemctl enable vistrel
    echo vivid >/etc/modules-load.d/vivid.conf
    echo "options vivid $VIVID" >/etc/modprobe.d/vivid.conf
    result INFO enable "systemctl is-enabled vistrel: $(systemctl is-enabled vistrel)"
    journalctl -b -o short-monotonic --no-pager >$S/journal-boot1.txt
    console "rebooting"
    touch $S/reboot # the host boots the same disk again once this qemu has ended
    systemctl --no-block reboot
    exit 0
fi

# ------------------------------------------------------------------------------------------
COMM=$(cat /var/lib/vistrel-vm-comm)
log "second boot"
started() { running vistrel && [ -f $D/webcam.jpg ]; }
wait_for 120 started
show vistrel
journalctl -b -u vistrel -o short-monotonic --no-pager
check reboot "the enabled service after a reboot: $(prop vistrel ActiveState)/$(prop vistrel SubState), '$(prop vistrel StatusText)', NRestarts $(prop vistrel NRestarts)" \
    running vistrel
check reboot-snapshot "$D/webcam.jpg after the reboot: $(versions $D/webcam.jpg) versions in 5 s" snapshot_ok $D/webcam.jpg

# version PACKAGE: its installed version
version() { dpkg-query -W -f '${Version}' "$1" 2>/dev/null; }
names=$(package_names)
first=${names# }
first=${first%% *}

log "reinstall while the service and an instance run"
systemctl start vistrel@video1
wait_for 30 running vistrel@video1
pid=$(prop vistrel MainPID) ipid=$(prop vistrel@video1 MainPID) v0=$(version "$first")
dpkg -i $S/pkgs/*.deb
rc=$?
restarted() { main_pid_changed vistrel "$pid" && main_pid_changed vistrel@video1 "$ipid"; }
ok=0
[ $rc = 0 ] && wait_for 30 restarted && wait_for 20 rewritten $D/webcam.jpg && ok=1
show vistrel
check reinstall "dpkg -i of the installed$names ($v0): exit $rc; vistrel $(prop vistrel ActiveState) (main process $pid -> $(prop vistrel MainPID)), vistrel@video1 $(prop vistrel@video1 ActiveState) ($ipid -> $(prop vistrel@video1 MainPID))" ok_set

log "upgrade while the service and an instance run"
pid=$(prop vistrel MainPID) ipid=$(prop vistrel@video1 MainPID)
apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 $S/pkgs-next/*.deb
rc=$?
v1=$(version "$first")
ok=0
[ $rc = 0 ] && [ "$v1" != "$v0" ] && wait_for 30 restarted && wait_for 20 rewritten $D/webcam.jpg &&
    getent passwd vistrel >/dev/null && ok=1
show vistrel
check upgrade "apt-get install$names $v0 -> $v1: exit $rc; vistrel $(prop vistrel ActiveState) (main process $pid -> $(prop vistrel MainPID)), vistrel@video1 $(prop vistrel@video1 ActiveState) ($ipid -> $(prop vistrel@video1 MainPID)), snapshots rewritten" ok_set

log "dpkg -r while the service runs"
pid=$(prop vistrel MainPID)
dpkg -r $names
rc=$?
sleep 2
show vistrel
echo "processes named $COMM: $(program_pids)"
left=$(program_pids | words)
ok=0
[ $rc = 0 ] && ! systemctl -q is-active vistrel && [ -z "$left" ] && ok=1
check remove "dpkg -r$names: exit $rc; the service $(prop vistrel ActiveState) (main process was $pid); processes named $COMM left: '$left'" ok_set

log "dpkg --purge, with a tmpfs mounted at $D"
# a tmpfs at the state folder, as to spare an SD card: the purge leaves it mounted, with what
# it holds, and exits 0
mount -t tmpfs -o size=1m,mode=0755 vistrel-state $D
echo snapshot >$D/webcam.jpg
dpkg --purge $names
rc=$?
links=$(find /etc/systemd/system -name 'vistrel*' | words)
ok=0
[ $rc = 0 ] && [ -z "$links" ] && ok=1
check purge "dpkg --purge$names: exit $rc; left in /etc/systemd/system: '$links'" ok_set
ok=0
mountpoint -q $D && [ -f $D/webcam.jpg ] && [ ! -e /var/cache/vistrel ] && ok=1
check purge-mount "the tmpfs at $D: $(mountpoint $D 2>&1), holding '$(ls $D 2>&1 | words)'; /var/cache/vistrel $([ -e /var/cache/vistrel ] && echo left || echo removed)" ok_set
umount $D
apt-get autoremove -y -q --purge -o DPkg::Lock::Timeout=600 >/dev/null
result INFO autoremove "after apt-get autoremove --purge: $(dpkg-query -W | wc -l) packages, $(du -sxm / | cut -f1) MB used"
journalctl -b -o short-monotonic --no-pager >$S/journal-boot2.txt
touch $S/done
log "done"
[ -f $S/shell ] || systemctl --no-block poweroff
