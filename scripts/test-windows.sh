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

phase "library unit tests under wine"
wine "$out/tests/windows/core_win32_tests.exe" --gtest_brief=1

phase "serial library tests under wine"
TMX_WIN_SIM_PORT=3 TMX_WIN_MISSING_PORT=4 TMX_WIN_NOTSERIAL_PORT=5 TMX_WIN_IDLE_PORT=6 \
  TMX_WIN_HANGUP_PORT=7 wine "$out/tests/windows/sio_win32_tests.exe"

phase "tmx27k-cli.exe against the virtual module under wine"
failures=0
runs=0
# cli EXPECTED-EXIT ARGS...: runs the Windows command line; its output (line ends as on Linux)
# is in $work/cli.out and $work/cli.err. A wrong exit code counts as a failure, and the
# expectations on that run's output are skipped.
cli() {
  local expected=$1; shift
  local code=0
  runs=$((runs + 1))
  wine "$out/apps/tmx27k-cli/tmx27k-cli.exe" "$@" >"$work/cli.out" 2>"$work/cli.err" || code=$?
  sed -i 's/\r$//' "$work/cli.out" "$work/cli.err"
  cli_ok=1
  if [ "$code" != "$expected" ]; then
    echo "FAILED: tmx27k-cli $* exited with $code, expected $expected" >&2
    cat "$work/cli.out" "$work/cli.err" >&2
    failures=$((failures + 1))
    cli_ok=0
  fi
}
# expect WHAT PATTERN FILE: the last run's file has a line matching the extended regular
# expression.
expect() {
  [ "$cli_ok" = 1 ] || return 0
  if ! grep -Eq "$2" "$3"; then
    echo "FAILED: $1: no line matching '$2' in:" >&2
    cat "$3" >&2
    failures=$((failures + 1))
  fi
}
config='HKCU\Software\TMX27K\tmx27k\Config'
wine reg delete "$config" /f >/dev/null 2>&1 || true

cli 0 --port COM3 --baud 9600 read temperature
expect "read temperature" '^2[45](\.[0-9])?$' "$work/cli.out"
cli 0 --port COM3 write update-time 30
cli 0 --port COM3 read update-time
expect "read-back" '^30$' "$work/cli.out"
cli 0 --port COM3 write update-time 12
cli 0 --port COM3 --json read update-time
expect "JSON read-back" '"update-time":12[,}]' "$work/cli.out"
cli 0 --port COM3 dump
expect "dump" '^update-time +12 ' "$work/cli.out"
expect "dump" '^temperature +2[45](\.[0-9])? ' "$work/cli.out"
# The rate comes from where the window saves it: position 6 of its list is 19200 bit/s, where
# the module (at 9600) does not answer; position 5 is 9600.
wine reg add "$config" /v Baudrate /t REG_SZ /d 6 /f >/dev/null
cli 4 --port COM3 --timeout 100 read temperature
expect "saved rate" 'no reply.*19200 8N1' "$work/cli.err"
wine reg add "$config" /v Baudrate /t REG_SZ /d 5 /f >/dev/null
cli 0 --port COM3 read temperature
wine reg delete "$config" /f >/dev/null 2>&1 || true
# The same module behind a serial device server: ser2net's raw accepter, read through Winsock.
tcp_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'connection: &raw\n  accepter: tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
  "$tcp_port" "$sim_device" >"$work/ser2net.yaml"
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" </dev/null >"$work/ser2net.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tcp_port") 2>/dev/null && break
  sleep 0.05
done
cli 0 --port "tcp://127.0.0.1:$tcp_port" read temperature
expect "read through tcp://" '^2[45](\.[0-9])?$' "$work/cli.out"
cli 3 --port tcp://127.0.0.1:1 read temperature
expect "refused connection" 'cannot connect to host 127.0.0.1 port 1: connection refused' "$work/cli.err"
# Errors name the port and the reason, with the documented exit codes.
cli 3 --port COM4 read temperature
expect "missing adapter" '^tmx27k-cli: COM4: no such device' "$work/cli.err"
cli 3 --port COM5 read temperature
expect "not a serial port" '^tmx27k-cli: COM5: cannot open COM5: not a serial port' "$work/cli.err"
cli 2 --port COM3 write update-time many
expect "bad value" "update-time 'many': must be a number from 0 to 255 s" "$work/cli.err"
cli 0 frame 01 03 00 00 00 01
expect "frame" '^01 03 00 00 00 01 84 0A$' "$work/cli.out"

# Names outside the ANSI code page: the command line is read as UTF-16 and files are opened by
# their UTF-16 names, so a profile under a Chinese user name and a report named in French and
# Chinese are the files given; a full-width "ＣＯＭ３" is no port (the ANSI command line made it
# COM3 by best fit). wine turns this shell's arguments into UTF-16 by the locale: UTF-8.
user_dir="$WINEPREFIX/drive_c/users/张伟/TMX27K"
mkdir -p "$user_dir" "$work/报告"
printf '[registers]\nupdate-time = 17\n' >"$user_dir/工位.ini"
report_unix="$work/报告/Résumé-报告.csv"
report_windows="Z:$(printf '%s' "$work/报告/Résumé-报告.csv" | tr / '\\')"
LC_ALL=C.UTF-8 cli 0 --port COM3 apply 'C:\users\张伟\TMX27K\工位.ini' --report "$report_windows"
expect "apply with a Chinese profile path" '^PASS id [0-9]+' "$work/cli.out"
if [ "$cli_ok" = 1 ] && ! grep -Eq ',17,pass,$' "$report_unix" 2>/dev/null; then
  echo "FAILED: the report is not $report_unix:" >&2
  ls -la "$work/报告" >&2
  failures=$((failures + 1))
fi
LC_ALL=C.UTF-8 cli 2 --port 'ＣＯＭ３' read temperature
expect "full-width port" '^tmx27k-cli: --port ＣＯＭ３: expected COM1..COM100' "$work/cli.err"
if [ "$failures" != 0 ]; then
  echo "tmx27k-cli.exe: $failures checks failed" >&2
  exit 1
fi
echo "tmx27k-cli.exe: $runs runs, output and exit codes as expected" >&2
phase "done"
