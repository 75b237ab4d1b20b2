#!/usr/bin/env bash
# For the same frames the headless and the window program write the same snapshot, byte for
# byte, in every layout.
#   same-snapshot.sh HEADLESS WINDOW
set -euo pipefail
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/layout-snapshots.sh" "$work/headless" "$1"
"$here/layout-snapshots.sh" "$work/window" "$2"
status=0
for snapshot in "$work"/headless/*.jpg; do
    name=$(basename "$snapshot")
    if cmp -s "$snapshot" "$work/window/$name"; then
        echo "same: $name"
    else
        echo "DIFFERENT: $name"
        status=1
    fi
done
exit $status
