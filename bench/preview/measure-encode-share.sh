#!/bin/sh
# Share of the program's CPU spent inside the JPEG encoder (libjpeg), sampled with perf over
# 10 s of the full program on the virtual camera: once with the window shown under Xvfb, once
# without a display. The rest of the CPU is the program's own overhead around each snapshot
# (conversion, copies, the preview, the timer, the camera).
#
# Usage: bench/preview/measure-encode-share.sh [PROGRAM] [DEVICE]
#   PROGRAM  default build/h/app/vistrel; DEVICE default virtual:YUY2
# Needs perf (linux-perf) and xvfb-run (xvfb). Set SECONDS_SAMPLED to sample longer.
set -eu

program=${1:-build/h/app/vistrel}
device=${2:-virtual:YUY2}
seconds=${SECONDS_SAMPLED:-10}

[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is missing (package linux-perf)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One run: starts the program, lets it warm up for a second, samples it for $seconds, stops it
# and prints the encoder's share.
cat >"$work/sample.sh" <<'INNER'
#!/bin/sh
set -eu
program=$1 device=$2 seconds=$3 work=$4 label=$5
"$program" --device "$device" -o "$work/$label.jpg" 2>"$work/$label.err" &
pid=$!
sleep 1
perf record -q -e cpu-clock -F 997 -p "$pid" -o "$work/$label.data" -- sleep "$seconds" \
    >/dev/null 2>&1
kill -TERM "$pid"
wait "$pid" || true
perf report -q -i "$work/$label.data" --stdio --sort dso 2>/dev/null |
    awk -v label="$label" '
        { share = $1; sub("%", "", share); total += share }
        $2 ~ /^libjpeg/ { jpeg += share }
        END { printf "%-10s %5.1f %% of the process CPU inside libjpeg\n", label, jpeg / total * 100 }'
INNER
chmod +x "$work/sample.sh"

xvfb-run -a -s "-screen 0 1280x1024x24" "$work/sample.sh" "$program" "$device" "$seconds" "$work" shown
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$work/sample.sh" "$program" "$device" "$seconds" "$work" no-display
