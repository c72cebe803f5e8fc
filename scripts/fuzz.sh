#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the fuzz targets of fuzz/ with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs each for a bounded time (default 60 s, or $FUZZ_SECONDS), starting from its
# committed corpus fuzz/corpus/<target>/ (seeds and the inputs of every finding so far, which run
# first). New inputs go to a scratch folder, never into the repository. Exits non-zero on any finding;
# the input that shows it is left in build/fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-${FUZZ_SECONDS:-60}}
# With FUZZ_RUNS set, each target runs that many inputs from a fixed seed (FUZZ_SEED, default 1) instead
# of for a time: the same inputs on every machine, so a gate that passed once passes again, and a
# finding can be replayed. Exploring for new findings is the timed form.
budget=(-max_total_time="$seconds")
what="$seconds s"
if [[ -n ${FUZZ_RUNS:-} ]]; then
  budget=(-runs="$FUZZ_RUNS" -seed="${FUZZ_SEED:-1}")
  what="$FUZZ_RUNS runs from seed ${FUZZ_SEED:-1}"
fi
dir=build/fuzz
targets=(fuzz_wire fuzz_dxf fuzz_command fuzz_filter)

echo "== build (fuzz)"
if [[ ! -f "$dir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export TMPDIR=$scratch

status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus="$scratch/$name"
  findings="$dir/findings/$name"
  mkdir -p "$corpus" "$findings"
  echo "== fuzz ($name, $what)"
  # -rss_limit_mb and -timeout turn a runaway allocation or a hang into a finding too.
  if ! "$dir/$target" "$corpus" "fuzz/corpus/$name" "${budget[@]}" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
      >"$scratch/$name.log" 2>&1; then
    status=1
    grep -E -A30 'ERROR|runtime error|fuzz_[a-z]+:' "$scratch/$name.log" | head -60 || true
    echo "fuzz.sh: $name found a problem; the input is in $findings/"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^#[0-9]+ +DONE' "$scratch/$name.log" || true
  # A target that ran no input, or fewer than it was given, found nothing because it did not look.
  ran=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$scratch/$name.log" | tail -n 1)
  short=0
  if [[ -z $ran ]] || ((ran == 0)); then
    short=1
  elif [[ -n ${FUZZ_RUNS:-} ]] && ((ran < FUZZ_RUNS)); then
    short=1
  fi
  if ((short)); then
    status=1
    echo "fuzz.sh: $name ran ${ran:-no} inputs${FUZZ_RUNS:+ of $FUZZ_RUNS}"
  fi
done

if ((status)); then
  echo "fuzz.sh: FAILED"
else
  echo "fuzz.sh: no findings"
fi
exit "$status"
