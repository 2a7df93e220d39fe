#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, if any are missing.
# Usage: scripts/deps.sh [build|test|run|package|windows]   (default: test)
set -euo pipefail

want=${1:-test}
# libpq-dev: the records database's header (libpq itself is loaded only when --db is given).
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev librsvg2-bin
          qt6-tools-dev qt6-l10n-tools fonts-arphic-uming libpq-dev)
case "$want" in
  test) packages+=(ccache libgtest-dev socat mbpoll python3-pymodbus clang libclang-rt-14-dev xvfb xauth
                   # pymodbus imports pyserial even for its TCP server, and does not pull it in.
                   python3-serial python3-serial-asyncio
                   python3-pyatspi at-spi2-core dbus
                   help2man dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion
                   postgresql ser2net
                   # Modbus TCP peers and a small gateway (libmodbus), the bus logger's outputs
                   # (Prometheus, MQTT, its systemd unit) and the JSON schema check.
                   libmodbus-dev prometheus mosquitto mosquitto-clients libmosquitto-dev
                   libcpp-httplib-dev systemd python3-jsonschema jq) ;;
  package) packages+=(help2man dpkg-dev file) ;;
  run)  packages+=(xvfb xauth) ;;
  build) ;;
  # The mingw-w64 cross build and its tests under wine (scripts/test-windows.sh); GoogleTest is
  # built from its sources for the cross compiler.
  windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest python3 ser2net) ;;
  *) echo "usage: $0 [build|test|run|package|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
