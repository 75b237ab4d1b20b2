#!/usr/bin/env bash
# A snapshot folder that does not exist or cannot be written stops the program at start with
# one line naming the path and the reason, status 1. A writable snapshot file in a folder the
# program cannot write is fine: it is written in place.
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

# expect STATUS FIRST-STDERR-LINE ARGS...: runs the program for at most 3 s.
expect() {
    local want=$1 line=$2 status=0
    shift 2
    "${as_user[@]}" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" timeout -s TERM 3 \
        "$binary" "$@" 2>"$work/stderr" || status=$?
    local first
    first=$(head -n 1 "$work/stderr")
    if [ "$status" -ne "$want" ] || [ "$first" != "$line" ]; then
        echo "vistrel $*: status $status, stderr:"
        cat "$work/stderr"
        echo "expected status $want and first line: $line"
        exit 1
    fi
    if [ "$want" -eq 1 ] && [ "$(wc -l <"$work/stderr")" -ne 1 ]; then
        echo "vistrel $*: more than one line:"
        cat "$work/stderr"
        exit 1
    fi
}

expect 1 "vistrel: /nonexistent/dir/webcam.jpg: folder /nonexistent/dir does not exist" \
    --device virtual:YUY2 -o /nonexistent/dir/webcam.jpg

touch "$work/file"
expect 1 "vistrel: $work/file/webcam.jpg: $work/file is not a folder" \
    --device virtual:YUY2 -o "$work/file/webcam.jpg"

mkdir -m 555 "$work/readonly"
expect 1 "vistrel: $work/readonly/webcam.jpg: cannot create files in folder $work/readonly: Permission denied" \
    --device virtual:YUY2 -o "$work/readonly/webcam.jpg"

# The file is there and writable: the program writes it in place, says so once, and runs
# until timeout stops it (status 124).
chmod 755 "$work/readonly"
touch "$work/readonly/webcam.jpg"
chmod 666 "$work/readonly/webcam.jpg"
chmod 555 "$work/readonly"
expect 124 "vistrel: $work/readonly/webcam.jpg: the folder does not let the program create files, so the snapshot is written in place and readers may see it half-written; let the program write the folder to fix this" \
    --device virtual:YUY2 -o "$work/readonly/webcam.jpg"
echo ok
