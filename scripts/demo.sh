#!/usr/bin/env bash
# Installs what is missing, builds, then starts drawhost with its sample drawing and drawlink beside
# it. Closing drawlink leaves drawhost running; closing drawhost ends the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh
scripts/build.sh build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo

drawhost=build/normal/drawhost/app/drawhost
drawlink=build/normal/app/drawlink
for exe in "$drawhost" "$drawlink"; do
  if [[ ! -x $exe ]]; then
    echo "demo.sh: $exe is not built yet; this checkout cannot run the demo." >&2
    exit 1
  fi
done

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "demo.sh: there is no display here; run it on a desktop, or under a virtual one: xvfb-run -a scripts/demo.sh" >&2
  exit 1
fi

if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  echo "demo.sh: no session bus in this environment; starting one for the demo."
  exec dbus-run-session -- "$0" "$@"
fi

"$drawhost" &
host_pid=$!
# Wait until the host owns its running-object name: attach before that would fail.
if ! "$drawhost" --wait-running 30; then
  echo "demo.sh: drawhost did not come up." >&2
  kill "$host_pid" 2>/dev/null || true
  exit 1
fi
"$drawlink" &
wait "$host_pid"
