#!/usr/bin/env bash
# demo.sh [--virtual-display]: installs what is missing, builds the two programs, then starts drawhost
# with its sample drawing and, once drawhost is running, drawlink attached to it. Closing drawlink leaves
# drawhost running (start drawlink again from another terminal: build/normal/app/drawlink); closing
# drawhost ends the demo, and closes drawlink if it is still open. Ctrl-C (or a kill of this script)
# ends both.
#
# Needs a display. --virtual-display starts one of its own (Xvfb, with an auth file of its own), prints
# how to take a screenshot of it or watch it with VNC, and stops it when the demo ends. Only drawhost and
# drawlink are built, and only the packages they need are installed; scripts/test.sh builds the tests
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

virtual=0
case ${1:-} in
  "") ;;
  --virtual-display) virtual=1 ;;
  *)
    echo "usage: demo.sh [--virtual-display]" >&2
    exit 2
    ;;
esac

display_answers() {
  [[ -n ${DISPLAY:-} ]] || return 1
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1
  fi
}

# A display of the demo's own: Xvfb on the first free display number from 99, accepting only clients
# that hold the cookie of a fresh auth file. Its process id and files are left in the environment, so
# the part of the script that runs under dbus-run-session stops it at the end.
start_virtual_display() {
  local number cookie dir
  for tool in Xvfb xauth mcookie; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh demo installs it)"
  done
  dir=$(mktemp -d "${TMPDIR:-/tmp}/drawlink-demo.XXXXXX")
  export DRAWLINK_DEMO_XAUTH=$dir/xauth DRAWLINK_DEMO_XDIR=$dir
  cookie=$(mcookie)
  for number in $(seq 99 199); do
    [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]] && continue
    : >"$DRAWLINK_DEMO_XAUTH"
    xauth -q -f "$DRAWLINK_DEMO_XAUTH" add ":$number" . "$cookie"
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp -auth "$DRAWLINK_DEMO_XAUTH" \
      </dev/null >"$dir/xvfb.log" 2>&1 &
    DRAWLINK_DEMO_XVFB=$!
    export DRAWLINK_DEMO_XVFB DISPLAY=":$number" XAUTHORITY=$DRAWLINK_DEMO_XAUTH
    local tries
    for tries in $(seq 50); do
      if ! kill -0 "$DRAWLINK_DEMO_XVFB" 2>/dev/null; then
        break # another server took the number first: try the next one
      fi
      if display_answers; then
        say "virtual display $DISPLAY is up (Xvfb, process $DRAWLINK_DEMO_XVFB, auth file $DRAWLINK_DEMO_XAUTH); it stops when the demo ends."
        say "  a screenshot: XAUTHORITY=$DRAWLINK_DEMO_XAUTH import -display $DISPLAY -window root demo.png"
        say "  watch it live: x11vnc -display $DISPLAY -auth $DRAWLINK_DEMO_XAUTH -localhost -nopw -once, then a VNC viewer on localhost:5900"
        return 0
      fi
      sleep 0.1
    done
    kill "$DRAWLINK_DEMO_XVFB" 2>/dev/null || true
    wait "$DRAWLINK_DEMO_XVFB" 2>/dev/null || true
  done
  local said
  said=$(tail -n 1 "$dir/xvfb.log" 2>/dev/null || true)
  rm -rf "$dir"
  fail "could not start a virtual display (the last Xvfb said: ${said:-nothing})"
}

stop_virtual_display() {
  if [[ -n ${DRAWLINK_DEMO_XVFB:-} ]]; then
    kill "$DRAWLINK_DEMO_XVFB" 2>/dev/null || true
    # A job of this shell is waited for; after the restart under dbus-run-session it is a child the
    # shell no longer lists, and is watched until it is gone (bounded: a stuck server is not worth a hang).
    if ! wait "$DRAWLINK_DEMO_XVFB" 2>/dev/null; then
      local tries
      for tries in $(seq 50); do
        kill -0 "$DRAWLINK_DEMO_XVFB" 2>/dev/null || break
        sleep 0.1
      done
    fi
    rm -rf "$DRAWLINK_DEMO_XDIR"
    DRAWLINK_DEMO_XVFB=
  fi
}

# Everything after this part runs on one bus: the script is started again under dbus-run-session
# when there was none, with installing and building done by then.
if [[ ${DRAWLINK_DEMO_STAGE:-} != run ]]; then
  if [[ -z ${DRAWLINK_DEMO_BUILD:-} ]]; then
    say "step 1 of 3: installing the Debian packages that are missing (scripts/deps.sh; nothing when all are there)."
    scripts/deps.sh demo
  fi

  if ((virtual)); then
    start_virtual_display
    # Until the demo's own clean-up takes over below, a failing step stops the display too.
    trap stop_virtual_display EXIT
  fi

  # Both programs are X11 (xcb) windows: a display must answer before anything is built.
  if ! display_answers; then
    fail "there is no display to show the windows on (DISPLAY is ${DISPLAY:-not set}); run the demo on a desktop, or on a virtual display of its own: scripts/demo.sh --virtual-display"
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
  # Only what this script started, by its process id; the programs end before their display does.
  local pids=()
  [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null && pids+=("$client_pid")
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null && pids+=("$host_pid")
  if [[ -n ${DRAWLINK_DEMO_XVFB:-} ]]; then
    ((${#pids[@]} == 0)) || wait "${pids[@]}" 2>/dev/null || true
    stop_virtual_display
  fi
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
