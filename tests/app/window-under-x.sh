#!/usr/bin/env bash
# Starts the program under a real X server as a user would, finds its window by title and takes
# a screenshot of it into the build folder.
set -euo pipefail
binary=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/session.sh" <<SESSION
set -eu
cd "$work"
"$binary" --device virtual:YUY2 -o "$work/webcam.jpg" &
pid=\$!
for _ in \$(seq 100); do
    id=\$(xwininfo -root -tree 2>/dev/null | awk '/"Vistrel"/ {print \$1; exit}')
    [ -n "\$id" ] && break
    sleep 0.1
done
if [ -z "\$id" ]; then echo "no window titled Vistrel"; kill \$pid; exit 1; fi
sleep 1
xwininfo -id "\$id" | tee "$work/wininfo.txt"
if command -v import >/dev/null; then import -window "\$id" "$shots/vistrel-window.png"; fi
kill -TERM \$pid
wait \$pid
SESSION
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh"
grep -q 'Width: 658' "$work/wininfo.txt"
grep -q 'Height: 575' "$work/wininfo.txt"
test -s "$work/webcam.jpg"
echo "screenshot: $shots/vistrel-window.png"
