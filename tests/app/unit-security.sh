#!/usr/bin/env bash
# The service units are confined: systemd-analyze rates the exposure of each at 2.0 or less.
set -euo pipefail
packaging=$1
command -v systemd-analyze >/dev/null || { echo "skipped: systemd-analyze missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The template is rated through an instance.
cp "$packaging/vistrel.service" "$work/vistrel.service"
cp "$packaging/vistrel@.service" "$work/vistrel@video0.service"
failed=0
for unit in vistrel.service vistrel@video0.service; do
    line=$(cd "$work" && systemd-analyze security --offline=true "./$unit" 2>&1 |
        grep 'Overall exposure level') || { echo "$unit: no rating"; failed=1; continue; }
    echo "$line"
    level=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$line")
    awk -v l="$level" 'BEGIN { exit !(l <= 2.0) }' || { echo "$unit: exposure $level > 2.0"; failed=1; }
done
exit "$failed"
