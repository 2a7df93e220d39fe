#!/usr/bin/env bash
# Installs what building needs, builds, and makes the Debian package
# build/tmx27k_<version>_<arch>.deb; prints its path. Install it with
#   sudo apt install ./build/tmx27k_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMX_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
cmake --build build --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
echo "build/tmx27k_${version}_$(dpkg --print-architecture).deb"
