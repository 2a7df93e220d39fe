#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build-windows/ and runs their tests under
# wine: COM ports of a private wine prefix (build-windows/wineprefix, made once and kept) are
# pointed at pseudo-terminals, COM3 at a running virtual module. Exits non-zero on any failure.
# The virtual module is the Linux build's (TMX_NATIVE_BUILD, default build/); it is built there
# if missing. What runs and what cannot run under wine: docs/windows.md.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh windows
out=build-windows
native=${TMX_NATIVE_BUILD:-build}
jobs=$(nproc)
started=$(date +%s%N)
phase() { echo "== $1 ($((($(date +%s%N) - started) / 1000000)) ms so far)" >&2; }

phase "cross-build (mingw-w64, no Qt)"
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DTMX_USE_QT=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_WERROR=ON >/dev/null
cmake --build "$out" -j "$jobs"

sim=$native/apps/tmx27k-sim/tmx27k-sim
if [ ! -x "$sim" ]; then
  phase "the virtual module (Linux build in $native)"
  [ -f "$native/CMakeCache.txt" ] ||
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_WERROR=ON >/dev/null
  cmake --build "$native" -j "$jobs" --target tmx27k-sim
fi

# No Mono or Gecko: nothing here needs .NET or HTML, and their installers would ask.
export WINEPREFIX=$PWD/$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true # this prefix's server only
  rm -rf "$work"
}
# Set before the server starts: a failing wineboot must not leave it running.
trap cleanup EXIT

# The prefix's server is started first and here, so that its output (it lists its objects when it
# is ended) goes nowhere, also when wineboot makes a new prefix; it is ended below.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null || true # already running after an interrupted run
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  phase "new wine prefix (wineboot -i, slow the first time)"
  wineboot -i
fi

# Starts a program that prints a device on its first line; sets $device.
start_peer() {
  local name=$1; shift
  "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do
    device=$(head -n1 "$work/$name.out" 2>/dev/null || true)
    [ -n "$device" ] && return 0
    sleep 0.05
  done
  echo "$name did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

phase "virtual module and line ends"
start_peer sim "$sim" --quiet
sim_device=$device
start_peer idle python3 tests/windows/pty_peer.py idle
idle_device=$device
start_peer hangup python3 tests/windows/pty_peer.py hangup
hangup_device=$device

# wine opens \\.\COMn through the symbolic link dosdevices/comN.
dosdevices=$WINEPREFIX/dosdevices
ln -sfn "$sim_device" "$dosdevices/com3"
ln -sfn /nonexistent/tmx27k-adapter "$dosdevices/com4"
ln -sfn /dev/null "$dosdevices/com5"
ln -sfn "$idle_device" "$dosdevices/com6"
ln -sfn "$hangup_device" "$dosdevices/com7"
rm -f "$dosdevices/com100"

phase "serial library tests under wine"
TMX_WIN_SIM_PORT=3 TMX_WIN_MISSING_PORT=4 TMX_WIN_NOTSERIAL_PORT=5 TMX_WIN_IDLE_PORT=6 \
  TMX_WIN_HANGUP_PORT=7 wine "$out/tests/windows/sio_win32_tests.exe"
phase "done"
