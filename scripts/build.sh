#!/usr/bin/env bash
# build.sh <build-dir> [--target NAME]... [--preset NAME] [cmake options...]: configures one tree with
# Ninja (from a preset of CMakePresets.json when one is named) and builds it; with --target only those
# targets and what they need, else everything.
# The compiler cache's keys (so that fresh clones share it) are set in the root CMakeLists.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
targets=()
while (($#)) && [[ $1 == --target ]]; do
  targets+=(--target "$2")
  shift 2
done
if (($#)) && [[ $1 == --preset ]]; then
  cmake --preset "$2" -S "$root" -B "$dir" "${@:3}" >/dev/null
elif [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@"
else
  cmake "$dir" "$@" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
