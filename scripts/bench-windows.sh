#!/usr/bin/env bash
# bench-windows.sh [benchmark options...]: runs bench/com's com_bench.exe (the 32-bit client) against the
# 64-bit test server under Wine on a private prefix; builds both trees first. Default: 20 repetitions in
# random interleaving (a change of the machine's load reaches every benchmark alike), medians reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build-windows.sh all
scratch=$(mktemp -d)
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
trap 'wine_env_stop; rm -rf "$scratch"' EXIT
wine_env_start "$scratch"
if (($# == 0)); then
  set -- --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true
fi
scripts/wine-run.sh build/win32/bench/com/com_bench.exe "$@"
