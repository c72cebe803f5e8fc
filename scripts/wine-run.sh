#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGS...]: runs a cross-built program under Wine on the prefix prepared by
# scripts/wine-env.sh (wine_env_start). The Windows trees use it as their test launcher.
set -euo pipefail
if [[ -z ${WINEPREFIX:-} || ! -d $WINEPREFIX/drive_c/windows/system32 ]]; then
  echo "wine-run.sh: no prepared WINEPREFIX: source scripts/wine-env.sh and call wine_env_start first" >&2
  exit 2
fi
exec wine "$@" </dev/null
