#!/bin/sh
# Scans for a virtual module while other processes keep every core busy, RUNS times (default 20),
# and says how many found it. Usage: tests/cli/scan_under_load.sh [BUILD_DIR] [RUNS]
# It uses a private settings folder, so the user's port map and saved port stay as they are.
set -u
build=${1:-build}
runs=${2:-20}
cli=$build/apps/tmx27k-cli/tmx27k-cli
sim=$build/apps/tmx27k-sim/tmx27k-sim
[ -x "$cli" ] && [ -x "$sim" ] || { echo "build $cli and $sim first" >&2; exit 2; }
home=$(mktemp -d)
export XDG_CONFIG_HOME=$home HOME=$home
"$sim" --com 4 --quiet --baud 38400 --parity odd </dev/null >/dev/null 2>&1 &
simpid=$!
load=
for _ in $(seq "$(nproc)"); do
    yes >/dev/null &
    load="$load $!"
done
trap 'kill $simpid $load 2>/dev/null; rm -rf "$home"' EXIT
sleep 1
found=0
for i in $(seq "$runs"); do
    if out=$("$cli" scan 2>/dev/null) && [ "$out" = "COM4 38400 odd 1" ]; then
        found=$((found + 1))
    else
        echo "run $i: '$out'" >&2
    fi
done
echo "scan under load: found $found of $runs"
[ "$found" -eq "$runs" ]
