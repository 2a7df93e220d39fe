#!/bin/sh
# One read through a serial device server (ser2net on loopback) against pymodbus's client and
# against the pty directly; see docs/performance.md.
#   bench/network.sh [BUILD_DIR]      RUNS=N sets the runs per figure (default 30)
set -e
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/network.py" "${1:-$here/../build}"
