#!/usr/bin/env bash
# run.sh BENCH DRAWHOST [benchmark flags]: remote_bench inside the rig of tests/remote (as root): the
# bench as the rig's local user in the client namespace, against DRAWHOST as the remote user over ssh.
#   bench/remote/run.sh build/bench/bench/remote/remote_bench build/bench/drawhost/app/drawhost
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# >= 2)) || {
  echo "usage: run.sh BENCH DRAWHOST [benchmark flags]" >&2
  exit 2
}
bench=$(realpath "$1")
drawhost=$2
shift 2
# The local user runs a copy it may read, as it does drawhost's.
exec "$here/../../tests/remote/rig.sh" "$drawhost" -- bash -c '
  install -m 0755 "$1" "$RIG_BIN/remote_bench" && shift &&
  exec "$RIG_BIN/as-client" "$RIG_BIN/remote_bench" "$@" "$RIG_TARGET"' run "$bench" "$@"
