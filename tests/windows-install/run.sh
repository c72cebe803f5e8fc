#!/usr/bin/env bash
# What ships for Windows, under Wine: the release folder of scripts/build-windows.sh release (the stripped
# programs, their version resources and icons, the installer), then the installer's round trip
# (install, the installed programs attached, an upgrade, uninstall, nothing left) by check_install.py.
# A private Wine prefix and a private Xvfb under a scratch folder.
#
#   tests/windows-install/run.sh [RELEASE_DIR] [WIN32_TREE]     (defaults: build/windows, build/win32)
#
# Prints every check and, last, "N passed, N failed"; exit code 1 when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$(cd "${1:-$root/build/windows}" && pwd)
tree=$(cd "${2:-$root/build/win32}" && pwd)

scratch=$(mktemp -d)
xvfb_pid=
# shellcheck source=scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
cleanup() {
  wine_env_stop
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $1"
  echo "0 passed, 1 failed"
  exit 1
}

for tool in wixl xdotool Xvfb i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/deps.sh installs it)"
done
version=$(sed -nE 's/^project\(drawlink VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
class_id=$(grep -oE '^// \{[0-9A-F-]{36}\}$' "$root/ole/classes.h" | cut -c4-)
[[ -n $version && -n $class_id ]] || fail "cannot read the version or drawhost's class id"

# The GUI programs need a screen of their own; Wine keeps its X11 driver with one.
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
exec {display_fd}>&-
[[ -s $scratch/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"
wine_env_start "$scratch/wine" || fail "the Wine prefix could not be made"
# The services of the first boot cannot start the RPC service on a display (drawhost.exe's publish
# then fails with 0x800706BA): a fresh server starts them anew.
wine_env_reset
# No Linux menu entries from the installer's shortcuts.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

timeout 900 python3 "$root/tests/windows-install/check_install.py" --release "$release" \
  --reader "$tree/tests/win32/winreader.exe" --version "$version" --class-id "$class_id" \
  --wxs "$root/data/windows/drawlink.wxs" --scratch "$scratch/check"
