#!/bin/sh
# The window's menu jobs on a virtual module at 9600 bit/s from its defaults (ADDR 0): how long
# Save configuration, Load configuration (11 values) and Compare with file take, the stations
# view's search of 1..247, a trend reading's round trip, and the window's memory (VmRSS and the
# heap in use) every 1000 trend readings (see docs/performance.md, "The window's menus and trend").
#   bench/window.sh [BUILD_DIR] [READINGS]      default: build, 10000
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
[ -x "$build/tests/ui/ui_tests" ] || {
  echo "window.sh: $build/tests/ui/ui_tests is not built (cmake --build $build --target ui_tests)" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Its own settings and port map, never the user's.
mkdir -m 700 "$work/run"
XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run HOME=$work QT_QPA_PLATFORM=offscreen \
TMX_WINDOW_JOBS=1 TMX_TREND_READINGS=${2:-10000} \
  "$build/tests/ui/ui_tests" --gtest_filter=MenusOnSim.JobFigures | grep -v '^\[' || true
