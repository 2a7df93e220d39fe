#!/usr/bin/env bash
# CPU of the window left idle with its port closed while its port list follows the devices
# (see docs/performance.md, "The window"). Starts a virtual module on COM95, the window on a
# virtual X server (Xvfb), lets the splash go, then reads the window's CPU time from /proc over a
# quiet stretch, and again over a stretch in which a second virtual module is started and stopped
# every few seconds (each start and stop makes the window look at its devices and list again).
#   bench/idle.sh [BUILD_DIR] [SECONDS]      default: build, 60 s each stretch
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-60}
window=$build/apps/tmx27k/tmx27k
sim=$build/apps/tmx27k-sim/tmx27k-sim
for program in "$window" "$sim"; do
  [ -x "$program" ] || { echo "idle.sh: $program is not built (cmake --build $build --target tmx27k tmx27k-sim)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "idle.sh: Xvfb is missing (apt-get install xvfb)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  # The window first, the X server last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# The benchmark's own port map and settings, never the user's.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

"$sim" --com 95 --quiet >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done

"$window" &
win=$!
pids+=($win)
sleep 5 # splash, then the main window

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$win/stat"; }
percent() { awk -v t="$1" -v hz="$ticks" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

before=$(cpu)
sleep "$seconds"
idle=$(( $(cpu) - before ))
echo "window idle, port closed, list following the devices: $(percent "$idle" "$seconds") % of a core over $seconds s ($idle ticks of 1/$ticks s)"

changes=0
before=$(cpu)
start=$(date +%s)
while [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
  "$sim" --com 96 --quiet >/dev/null &
  other=$!
  sleep 2
  kill "$other"
  wait "$other" 2>/dev/null || true
  changes=$((changes + 2))
  sleep 2
done
busy=$(( $(cpu) - before ))
elapsed=$(( $(date +%s) - start ))
echo "window, a second module started and stopped every 4 s ($changes changes): $(percent "$busy" "$elapsed") % of a core over $elapsed s, $(awk -v t="$busy" -v hz="$ticks" -v n="$changes" 'BEGIN { printf "%.1f", 1000 * t / hz / n }') ms of CPU a change"
