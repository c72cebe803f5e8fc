#!/usr/bin/env bash
# demo.sh: installs what is missing, builds the two programs, then starts drawhost with its sample
# drawing and, once drawhost is running, drawlink attached to it. Closing drawlink leaves drawhost
# running (start drawlink again from another terminal: build/normal/app/drawlink); closing drawhost
# ends the demo, and closes drawlink if it is still open. Ctrl-C (or a kill of this script) ends both.
#
# Needs a display. Without one, run it on a virtual display: xvfb-run -a scripts/demo.sh (the README
# says how to watch it there). Only drawhost and drawlink are built; scripts/test.sh builds the tests
# and benchmarks of the same tree.
# DRAWLINK_DEMO_BUILD=DIR runs the demo from a tree that is already built (nothing is installed or
# built then).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

say() { echo "demo.sh: $*"; }
fail() {
  echo "demo.sh: $*" >&2
  exit 1
}

display_answers() {
  [[ -n ${DISPLAY:-} ]] || return 1
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1
  fi
}

# Everything after this part runs on one bus: the script is started again under dbus-run-session
# when there was none, with installing and building done by then.
if [[ ${DRAWLINK_DEMO_STAGE:-} != run ]]; then
  if [[ -z ${DRAWLINK_DEMO_BUILD:-} ]]; then
    say "step 1 of 3: installing the Debian packages that are missing (scripts/deps.sh; nothing when all are there)."
    scripts/deps.sh
  fi

  # Both programs are X11 (xcb) windows: a display must answer before anything is built.
  if ! display_answers; then
    fail "there is no display to show the windows on (DISPLAY is ${DISPLAY:-not set}); run the demo on a desktop, or on a virtual display: xvfb-run -a scripts/demo.sh"
  fi

  if [[ -z ${DRAWLINK_DEMO_BUILD:-} ]]; then
    say "step 2 of 3: building drawhost and drawlink in build/normal (the first time takes a few minutes)."
    started=$SECONDS
    scripts/build.sh build/normal --target drawhost --target drawlink --preset normal
    say "built in $((SECONDS - started)) s."
  fi

  export DRAWLINK_DEMO_STAGE=run
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} && -n ${XDG_RUNTIME_DIR:-} && -S $XDG_RUNTIME_DIR/bus ]]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
    say "this environment has no session bus; starting one for the demo (it ends with the demo)."
    exec dbus-run-session -- "$0" "$@"
  fi
fi

build=${DRAWLINK_DEMO_BUILD:-build/normal}
drawhost=$build/drawhost/app/drawhost
drawlink=$build/app/drawlink
for exe in "$drawhost" "$drawlink"; do
  [[ -x $exe ]] || fail "$exe was not built; this checkout cannot run the demo yet."
done

export QT_QPA_PLATFORM=xcb
host_pid=
client_pid=
cleanup() {
  # Only what this script started, by its process id.
  [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null || true
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "step 3 of 3: starting drawhost with its sample drawing on display $DISPLAY (stop the demo with Ctrl-C, or: kill $$)."
"$drawhost" &
host_pid=$!

# drawlink attaches only at its start, so it must not start before the host owns its running-object
# name. Whichever ends first tells: the waiter (the name is owned, or the time ran out) or the host.
"$drawhost" --wait-running 30 &
waiter_pid=$!
ended=
wait -n -p ended "$host_pid" "$waiter_pid" || true
if [[ $ended == "$host_pid" ]]; then
  host_pid=
  kill "$waiter_pid" 2>/dev/null || true
  fail "drawhost ended before it was running; see its messages above."
fi
if ! wait "$waiter_pid"; then
  fail "drawhost did not come up within 30 seconds."
fi

say "drawhost is running; starting drawlink. Close drawhost's window to end the demo."
"$drawlink" &
client_pid=$!

wait "$host_pid" || true
host_pid=
# A termination request ends drawlink, also with a box open; it exits on its own once asked.
if kill "$client_pid" 2>/dev/null; then
  code=0
  wait "$client_pid" || code=$?
  say "drawlink ended with code $code."
fi
client_pid=
say "drawhost was closed; the demo ends."
