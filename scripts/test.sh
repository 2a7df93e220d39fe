#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test; then builds and
# runs the tests once more under AddressSanitizer and UndefinedBehaviorSanitizer. In between it
# builds the Debian package and checks it (scripts/test-package.sh).
# Then a few seconds of fuzzing per target. TMX_SKIP_SANITIZERS=1, TMX_SKIP_WINDOWS=1 and
# TMX_SKIP_FUZZ=1 skip those.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs=$(nproc)

# Four builds of one tree (plain, Windows, sanitizers, fuzzing) share a compiler cache. Paths are
# hashed relative to the checkout, so a second clone of the same commit builds from the cache too.
# CMake takes the launcher from the environment for every build folder it configures anew.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
fi

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

echo "== build and tests" >&2
run_suite build
echo "== the Debian package: validators, install, installed programs, removal" >&2
scripts/test-package.sh build
if [ "${TMX_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows: the libraries and tmx27k-cli cross-built with mingw-w64, run under wine" >&2
  TMX_NATIVE_BUILD=build scripts/test-windows.sh
fi
if [ "${TMX_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== build and tests under AddressSanitizer and UndefinedBehaviorSanitizer" >&2
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Qt's own allocations at exit are not ours to chase.
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTMX_SANITIZE=ON
fi
if [ "${TMX_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== short fuzzing runs (libFuzzer, clang, ASan+UBSan)" >&2
  fuzz/run.sh 5
fi
