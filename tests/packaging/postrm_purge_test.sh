#!/bin/sh
# The purge of the package vistreld (debian/vistreld.postrm purge) where /var/lib/vistrel is, or
# holds, another file system: it removes what is on the folder's own file system, leaves each
# mount point in place with what it holds, never empties a bind-mounted folder, and exits 0.
#
#   postrm_purge_test.sh POSTRM
#
# Each case runs the script in a mount namespace of its own (unshare -m), with tmpfs mounts
# over /var/lib, /var/cache and /etc/systemd/system, so nothing of this machine is touched.
# Needs root and mount namespaces: without them it says so and exits 77 (skipped).
set -u
POSTRM=$(readlink -f "${1:?usage: postrm_purge_test.sh POSTRM}")
if [ "$(id -u)" -ne 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIPPED: needs root and mount namespaces (unshare -m)"
    exit 77
fi

# The body of one case, run by sh in the namespace: $1 the case, $2 the postrm.
case_body='
set -eu
D=/var/lib/vistrel
for dir in /var/lib /var/cache /etc/systemd/system; do
    mkdir -p "$dir"
    mount -t tmpfs -o size=1m scratch "$dir"
done
mkdir -p $D /var/cache/vistrel/fontconfig /etc/systemd/system/multi-user.target.wants
echo cache >/var/cache/vistrel/fontconfig/cache
ln -s /lib/systemd/system/vistrel@.service \
    /etc/systemd/system/multi-user.target.wants/vistrel@video0.service
# other: a folder of another file system, a stand-in for the folder a bind mount shows
mkdir -p /var/lib/other
mount -t tmpfs -o size=1m other /var/lib/other
echo theirs >/var/lib/other/index.html
case $1 in
plain) ;;
tmpfs) mount -t tmpfs -o size=1m snapshots $D ;;
bind) mount --bind /var/lib/other $D ;;
below) mkdir -p $D/archive && mount -t tmpfs -o size=1m archive $D/archive &&
    echo old >$D/archive/old.jpg ;;
esac
echo jpeg >$D/webcam.jpg
mkdir -p $D/sub && echo jpeg >$D/sub/video0.jpg
rc=0
sh "$2" purge >/tmp/postrm.out 2>&1 || rc=$?
'

status=0
# check CASE EXPECT...: runs the case, then each EXPECT (a shell test) in the namespace
check() {
    name=$1
    shift
    tests=""
    for t in "$@"; do
        tests="$tests
if $t; then echo \"  ok: $t\"; else echo \"  FAILED: $t\"; failed=1; fi"
    done
    out=$(unshare -m --propagation private sh -c "$case_body
failed=0
[ \$rc = 0 ] && echo '  ok: exit 0' || { echo \"  FAILED: exit \$rc\"; failed=1; }
sed 's/^/  postrm: /' /tmp/postrm.out
$tests
exit \$failed" sh "$name" "$POSTRM" 2>&1)
    rc=$?
    echo "$name:"
    echo "$out"
    [ $rc = 0 ] || { echo "FAILED: $name"; status=1; }
}

gone='[ ! -e /var/lib/vistrel ]'
cache_gone='[ ! -e /var/cache/vistrel ]'
link_gone='[ ! -L /etc/systemd/system/multi-user.target.wants/vistrel@video0.service ]'
other_kept='[ "$(cat /var/lib/other/index.html)" = theirs ]'
mounted='mountpoint -q /var/lib/vistrel'
kept='[ -f /var/lib/vistrel/webcam.jpg ] && [ -f /var/lib/vistrel/sub/video0.jpg ]'

# A folder of its own: all of it goes.
check plain "$gone" "$cache_gone" "$link_gone" "$other_kept"
# A tmpfs at the folder: it stays mounted, with what it holds.
check tmpfs "$mounted" "$kept" "$cache_gone" "$link_gone"
# Another folder bind-mounted there: not emptied.
check bind "$mounted" "$kept" "$other_kept" '[ -f /var/lib/other/webcam.jpg ]'
# A file system mounted below the folder: the rest goes, it stays with what it holds.
check below 'mountpoint -q /var/lib/vistrel/archive' '[ -f /var/lib/vistrel/archive/old.jpg ]' \
    '[ ! -e /var/lib/vistrel/webcam.jpg ] && [ ! -e /var/lib/vistrel/sub ]' "$cache_gone"
exit $status
