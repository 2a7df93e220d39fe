#!/usr/bin/env bash
# Installs what is missing, builds, starts the virtual module on COM1 and opens the window on it.
# The port map and the saved settings of this demo live in build/demo-config, so the user's own
# store is left alone. Extra arguments go to the virtual module (see tmx27k-sim --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target tmx27k tmx27k-sim tmx27k-cli

export XDG_CONFIG_HOME=$PWD/build/demo-config
mkdir -p "$XDG_CONFIG_HOME/TMX27K"
# First demo run: preselect 9600 bit/s, the virtual module's rate.
[ -e "$XDG_CONFIG_HOME/TMX27K/tmx27k.conf" ] ||
  printf '[Config]\nComPort=0\nBaudrate=5\n' >"$XDG_CONFIG_HOME/TMX27K/tmx27k.conf"

sim_out=$(mktemp)
build/apps/tmx27k-sim/tmx27k-sim --com 1 --quiet "$@" >"$sim_out" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do [ -s "$sim_out" ] && break; sleep 0.1; done
kill -0 $sim 2>/dev/null || { echo "the virtual module did not start" >&2; exit 1; }
echo "Virtual module on COM1 ($(head -n1 "$sim_out")). Press Open in the window." >&2

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the window on a virtual X server (xvfb-run)." >&2
  xvfb-run -a build/apps/tmx27k/tmx27k
else
  build/apps/tmx27k/tmx27k
fi
