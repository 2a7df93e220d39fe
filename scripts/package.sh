#!/usr/bin/env bash
# Installs what building needs, builds the programs (no tests) in a folder of its own, and makes
# the Debian package build-package/tmx27k_<version>_<arch>.deb; prints its path. Install it with
#   sudo apt install ./build-package/tmx27k_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package
build=build-package
# The tests need packages (GoogleTest, the test peers) that a package build does not.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --build "$build" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
echo "$build/tmx27k_${version}_$(dpkg --print-architecture).deb"
