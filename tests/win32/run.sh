#!/usr/bin/env bash
# The Win32 front end's tests under Wine: ui_win32_tests.exe in process, then drawlink.exe read from
# outside by check_window.py with winreader.exe. Everything runs on a private Wine prefix and a private
# Xvfb under a scratch folder, with WINEDEBUG=-all.
#
#   tests/win32/run.sh BUILD_DIR [SCREENSHOT.png]
#
# BUILD_DIR is a Windows build tree (i686 or x86-64) holding app/win32/drawlink.exe and
# tests/win32/{winreader,ui_win32_tests}.exe. Prints every check and, last, "N passed, N failed";
# the exit code is 1 when a check failed or a program could not be run. The prefix comes from
# scripts/wine-env.sh.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [SCREENSHOT.png]}" && pwd)
screenshot=${2:-}

scratch=$(mktemp -d)
xvfb_pid=
# shellcheck source=scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
cleanup() {
  # Only what this script started: its own prefix's wineserver and its own Xvfb.
  wine_env_stop
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# A display of our own first, so that Wine keeps its X11 driver: the windows are real and can be seen.
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.1; done
exec {display_fd}>&-
if [[ ! -s $scratch/display ]]; then
  echo "FAILED: Xvfb did not start"
  echo "0 passed, 1 failed"
  exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"
if ! wine_env_start "$scratch/wine"; then
  echo "FAILED: the Wine prefix could not be made"
  echo "0 passed, 1 failed"
  exit 1
fi

# Wine draws the frames itself (there is no window manager here), and the user's regional settings
# give a decimal comma: the in-process tests expect it to be read at start.
for setting in 'HKCU\Software\Wine\X11 Driver:Managed:N' 'HKCU\Software\Wine\X11 Driver:Decorated:N' \
  'HKCU\Control Panel\International:sDecimal:,'; do
  IFS=: read -r key name value <<<"$setting"
  wine reg add "$key" /v "$name" /d "$value" /f </dev/null >>"$scratch/wine/wine-boot.log" 2>&1
done

passed=0
failed=0
count() {
  local line
  line=$(tr -d '\r' <"$1" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1)
  if [[ -z $line ]]; then
    echo "FAILED: $2 did not finish"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ${line%% passed*}))
  failed=$((failed + $(sed -E 's/.*, ([0-9]+) failed/\1/' <<<"$line")))
}

echo "== ui_win32_tests.exe"
timeout 300 wine "$build/tests/win32/ui_win32_tests.exe" </dev/null >"$scratch/inprocess.log" 2>&1
tr -d '\r' <"$scratch/inprocess.log"
count "$scratch/inprocess.log" ui_win32_tests.exe

echo "== drawlink.exe read by winreader.exe"
shot_args=()
[[ -n $screenshot ]] && shot_args=(--screenshot "$screenshot")
timeout 300 python3 "$root/tests/win32/check_window.py" --drawlink "$build/app/win32/drawlink.exe" \
  --reader "$build/tests/win32/winreader.exe" --screen 1024x768 "${shot_args[@]}" >"$scratch/outside.log" 2>&1
cat "$scratch/outside.log"
count "$scratch/outside.log" check_window.py

echo "$passed passed, $failed failed"
((failed == 0))
