#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it the way the distribution would:
# desktop-file-validate, appstreamcli and lintian on what it holds; then installs it (apt-get as
# root on a machine where it is not installed yet, otherwise into a scratch root with dpkg -x),
# runs each installed program, reads each manual page, completes command lines, reads the
# temperature through the installed tool from the installed virtual module, and, after an
# apt-get install, removes the package again and checks that nothing of it is left.
# Usage: scripts/test-package.sh [BUILD_DIR]   (default: build; TMX_PACKAGE_SCRATCH=1 never
# installs into the system)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

fail() { echo "test-package: $*" >&2; exit 1; }
step() { echo "-- $*" >&2; }

work=$(mktemp -d)
sim=
installed=0
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  if [ "$installed" = 1 ]; then apt-get purge -y -qq tmx27k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "package"
cmake --build "$build" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/tmx27k_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "$deb was not made"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'fonts-arphic-uming' || fail "no dependency on the font"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "no dependencies from the binaries"

step "what it holds"
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop=$(echo "$root"/usr/share/applications/*.desktop)
id=$(basename "$desktop" .desktop)
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo $id.metainfo.xml"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"
for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$id.png
  file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
for language in en zh_CN; do
  qm=$root/usr/share/tmx27k/translations/tmx27k_$language.qm
  [ -s "$qm" ] || fail "no translation $qm"
done
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the desktop entry has no Chinese name"
zcat "$root/usr/share/doc/tmx27k/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's last entry is not $version"
[ -f "$root/usr/share/doc/tmx27k/copyright" ] || fail "no copyright file"

step "validators"
desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null
appstreamcli validate-tree --no-net "$root" >/dev/null
# Every tag that lintian shows as a warning or error fails; docs/packaging.md lists the
# informational ones and why they stay.
lintian --pedantic --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

prefix=$root/usr
if [ "$(id -u)" = 0 ] && [ "${TMX_PACKAGE_SCRATCH:-0}" != 1 ] && ! dpkg -s tmx27k >/dev/null 2>&1; then
  step "apt-get install"
  # A package of this name already installed by the user is never replaced (see above).
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "$(realpath "$deb")" >"$work/apt.log" 2>&1 ||
    fail "apt-get install: $(cat "$work/apt.log")"
  installed=1
  prefix=/usr
  [ "$(command -v tmx27k-cli)" = /usr/bin/tmx27k-cli ] || fail "tmx27k-cli is not on PATH"
else
  step "installed into a scratch root"
fi
bin=$prefix/bin

step "installed programs"
export XDG_CONFIG_HOME=$work/config # the port map and settings of this check only
# COM8 stands for a device that surely is not there, even on a bench with eight adapters.
missing_device=$work/no-such-adapter
mkdir -p "$XDG_CONFIG_HOME/TMX27K"
printf '[Ports]\nCOM8=%s\n' "$missing_device" >"$XDG_CONFIG_HOME/TMX27K/ports.conf"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
for program in tmx27k tmx27k-cli tmx27k-sim; do
  [ "$("$bin/$program" --version)" = "$program $version" ] || fail "$program --version"
  page=$prefix/share/man/man1/$program.1.gz
  text=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$page" 2>"$work/man.err" | col -b)
  [ ! -s "$work/man.err" ] || fail "man -l $page: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$text" || fail "$page has no NAME"
  for option in $("$bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$page does not mention $option"
  done
done

# The commands of tmx27k-cli --help are a list in its page: each one the tag of an entry.
listed=$(zcat "$prefix/share/man/man1/tmx27k-cli.1.gz" |
  sed -n '/^\.SS "Commands:"/,/^\.SS/{/^\.TP/{n;s/\\-/-/g;s/^\([a-z][a-z-]*\).*/\1/p}}' | sort | tr '\n' ' ')
[ "$listed" = "$("$bin/tmx27k-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' |
  sort | tr '\n' ' ')" ] || fail "the manual page does not list the commands one by one: $listed"

step "the bus logger's service unit"
unit=$root/lib/systemd/system/tmx27k-monitor@.service
[ -f "$unit" ] || fail "no unit tmx27k-monitor@.service"
started=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$started" = /usr/bin/tmx27k-cli ] && [ -x "$root$started" ] ||
  fail "the unit starts '$started', which the package does not install as /usr/bin/tmx27k-cli"
# A template is verified as one of its instances. In a scratch root the program and its manual
# page are not where the unit names them: it is pointed at the scratch copy and no page is looked up.
instance=$work/tmx27k-monitor@line1.service
man=yes
sed "s|^ExecStart=/usr/bin/|ExecStart=$bin/|" "$unit" >"$instance"
[ "$prefix" = /usr ] || man=no
systemd-analyze verify --man=$man "$instance" || fail "systemd-analyze verify $unit"

step "a read through the installed tool from the installed virtual module"
"$bin/tmx27k-sim" --com 7 --quiet >"$work/sim.out" 2>"$work/sim.err" &
sim=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
[ -s "$work/sim.out" ] || fail "the virtual module did not start: $(cat "$work/sim.err")"
value=$("$bin/tmx27k-cli" --port COM7 --baud 9600 read temperature)
[[ $value =~ ^-?[0-9]+(\.[0-9])?$ ]] || fail "read temperature gave '$value'"
echo "   temperature $value" >&2

step "the installed window on the virtual module and on a port that is not there"
# It keeps running until it is stopped; a bad option or a port it cannot select shows on stderr.
# Both run side by side; the main window appears 1.5 s after the splash, so 8 s leave room on a
# loaded machine.
timeout 8 "$bin/tmx27k" --port COM7 --baud 9600 >/dev/null 2>"$work/window.err" &
window=$!
timeout 8 "$bin/tmx27k" --port COM8 >/dev/null 2>"$work/window2.err" &
window2=$!
status=0 status2=0
wait $window || status=$?
wait $window2 || status2=$?
[ $status = 124 ] || fail "the window ended with $status: $(cat "$work/window.err")"
! grep -q '^tmx27k:' "$work/window.err" || fail "the window complained: $(cat "$work/window.err")"
[ $status2 = 124 ] && grep -qF "tmx27k: COM8 ($missing_device) did not open" "$work/window2.err" ||
  fail "no warning for COM8: $(cat "$work/window2.err")"
kill "$sim" && wait "$sim" 2>/dev/null || true
sim=

step "bash completion"
completion_of() { # words of a command line; the last one is completed
  local program=$1
  PATH=$bin:$PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    if [ "$1" = /usr ]; then _completion_loader "$2"; else source "$1/share/bash-completion/completions/$2"; fi
    COMP_WORDS=("${@:2}"); COMP_CWORD=$(($# - 2)); COMP_LINE="${*:2}"; COMP_POINT=${#COMP_LINE}
    $(complete -p "$2" | sed -n "s/.*-F \([^ ]*\) .*/\1/p") "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix" "$@" | sort | tr '\n' ' '
}
commands=$("$bin/tmx27k-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\).*/\1/p' | sort | tr '\n' ' ')
[ "$(completion_of tmx27k-cli '')" = "$commands" ] || fail "commands: $(completion_of tmx27k-cli '')"
[ "$(completion_of tmx27k-cli read te)" = "temperature " ] || fail "read te"
[ "$(completion_of tmx27k-cli write led '')" = "off on " ] || fail "write led"
[ "$(completion_of tmx27k-cli write led-mode '')" = "Closed mode1 mode2 " ] || fail "write led-mode"
[ "$(completion_of tmx27k-cli --first 5 re)" = "read records reset-comm restart " ] || fail "--first 5 re"
[ "$(completion_of tmx27k-cli --parity e)" = "even " ] || fail "--parity e"
[ "$(completion_of tmx27k-sim --fault-cr)" = "--fault-crc --fault-crc-every " ] || fail "sim options"
[ "$(completion_of tmx27k-sim --baud 11)" = "115200 " ] || fail "sim --baud"
[ "$(completion_of tmx27k --baud 19)" = "19200 " ] || fail "window --baud"

if [ "$installed" = 1 ]; then
  step "apt-get purge"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tmx27k \
    >"$work/apt.log" 2>&1 || fail "apt-get purge: $(cat "$work/apt.log")"
  installed=0
  ! dpkg -s tmx27k >/dev/null 2>&1 || fail "still installed"
  left=$(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | while read -r path; do
    # A directory counts when it is empty and no other package owns it.
    case $path in
      */) [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg -S "${path%/}" >/dev/null 2>&1 &&
        echo "$path" ;;
      *) [ -e "$path" ] && echo "$path" ;;
    esac
  done || true)
  [ -z "$left" ] || fail "left behind: $left"
fi
echo "test-package: $deb passed" >&2
