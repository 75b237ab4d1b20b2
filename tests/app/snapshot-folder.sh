#!/usr/bin/env bash
# A snapshot folder that does not exist or cannot be written, a device, FIFO or socket at the
# snapshot path (or a symlink at its lock file's), or a folder in the kernel's own file systems
# stops the program at start with one line naming the path as given and the reason, status 3
# (which a service manager can be told not to restart), and leaves what is there alone. A
# writable snapshot file in a folder the program cannot write is fine: it is written in place.
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 700 "$work/runtime"

# Root may write anywhere: the read-only cases run as an unprivileged user.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || { echo "skipped: setpriv missing"; exit 77; }
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chown nobody "$work/runtime"
fi

# expect STATUS FIRST-STDERR-LINE ARGS...: runs the program for at most 3 s. The line starts with
# "vistrel: ", which stands for the program's own name ("vistreld: " for the headless one).
expect() {
    local want=$1 line=$2 status=0
    line="$(basename "$binary"): ${line#vistrel: }"
    shift 2
    "${as_user[@]}" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" timeout -s TERM 3 \
        "$binary" "$@" 2>"$work/stderr" || status=$?
    # The camera's mode line comes first, as a real camera's does: the lines after it count.
    sed -i "/^$(basename "$binary"): virtual:YUY2: YUYV 640x480\$/d" "$work/stderr"
    local first
    first=$(head -n 1 "$work/stderr")
    if [ "$status" -ne "$want" ] || [ "$first" != "$line" ]; then
        echo "vistrel $*: status $status, stderr:"
        cat "$work/stderr"
        echo "expected status $want and first line: $line"
        exit 1
    fi
    if [ "$want" -eq 3 ] && [ "$(wc -l <"$work/stderr")" -ne 1 ]; then
        echo "vistrel $*: more than one line:"
        cat "$work/stderr"
        exit 1
    fi
}

expect 3 "vistrel: /nonexistent/dir/webcam.jpg: folder /nonexistent/dir does not exist" \
    --device virtual:YUY2 -o /nonexistent/dir/webcam.jpg

touch "$work/file"
expect 3 "vistrel: $work/file/webcam.jpg: $work/file is not a folder" \
    --device virtual:YUY2 -o "$work/file/webcam.jpg"

# "c:" is the start folder itself: no file name at all.
expect 3 "vistrel: c:: no file name given" --device virtual:YUY2 -o c:

# Only a file or a symlink is ever replaced; anything else is named and left alone.
mkfifo "$work/fifo.jpg"
expect 3 "vistrel: $work/fifo.jpg: is a FIFO (named pipe), not a file" \
    --device virtual:YUY2 -o "$work/fifo.jpg"
[ -p "$work/fifo.jpg" ] || { echo "the FIFO was replaced"; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
    # /dev/null's own numbers (stat gives them in hex).
    mknod -m 666 "$work/null" c $((16#$(stat -c %t /dev/null))) $((16#$(stat -c %T /dev/null)))
    expect 3 "vistrel: $work/null: is a character device, not a file" \
        --device virtual:YUY2 -o "$work/null"
    [ -c "$work/null" ] || { echo "the device node was replaced"; exit 1; }
else
    echo "device node case skipped: making one needs root"
fi

# The kernel's files are not snapshots, however writable they look.
expect 3 "vistrel: /proc/self/comm: folder /proc/self is in the kernel's proc file system, where no snapshot can be kept" \
    --device virtual:YUY2 -o /proc/self/comm

# Nor is anything but a file with one link at the lock file's path, which the program never
# follows.
mkdir -m 777 "$work/locked"
ln -s /etc/passwd "$work/locked/.webcam.jpg.vistrel-lock"
expect 3 "vistrel: $work/locked/webcam.jpg: its lock file $work/locked/.webcam.jpg.vistrel-lock is a symbolic link; remove it" \
    --device virtual:YUY2 -o "$work/locked/webcam.jpg"
[ -L "$work/locked/.webcam.jpg.vistrel-lock" ] || { echo "the symlink was replaced"; exit 1; }

mkdir -m 555 "$work/readonly"
expect 3 "vistrel: $work/readonly/webcam.jpg: cannot create files in folder $work/readonly: Permission denied" \
    --device virtual:YUY2 -o "$work/readonly/webcam.jpg"

# The file is there and writable: the program writes it in place, says so once, and runs
# until timeout stops it (status 124).
chmod 755 "$work/readonly"
touch "$work/readonly/webcam.jpg"
chmod 666 "$work/readonly/webcam.jpg"
chmod 555 "$work/readonly"
expect 124 "vistrel: $work/readonly/webcam.jpg: the folder does not let the program create files, so the snapshot is written in place and readers may see it half-written; let the program write the folder to fix this" \
    --device virtual:YUY2 -o "$work/readonly/webcam.jpg"
# In a sticky folder another user's writable file is written in place too: the notice names
# the sticky bit, not the folder's permissions.
if [ "$(id -u)" -eq 0 ]; then
    mkdir -m 1777 "$work/sticky"
    touch "$work/sticky/webcam.jpg"
    chmod 666 "$work/sticky/webcam.jpg"
    expect 124 "vistrel: $work/sticky/webcam.jpg: the folder's sticky bit lets only the file's owner replace it, so the snapshot is written in place and readers may see it half-written; give the file to the program's user, or remove it, to fix this" \
        --device virtual:YUY2 -o "$work/sticky/webcam.jpg"
fi
echo ok
