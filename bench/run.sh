#!/bin/sh
# Runs every benchmark of tmx27k-cli and prints the figures (see docs/performance.md).
#   bench/run.sh [BUILD_DIR]        default build dir: build
#   QUICK=1 bench/run.sh            fewer runs and a 10 s monitor instead of 60 s
#   bench/run.sh build gang bus_logger   only the benchmarks named
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
if [ $# -gt 0 ]; then shift; fi
exec /usr/bin/python3 "$here/bench.py" "$build" "$@"
