#!/usr/bin/env bash
# tidy.sh [BUILD_DIR]: clang-tidy with the checks of .clang-tidy over the project's own sources and
# headers in a configured tree (default build/normal; its compile_commands.json names the sources),
# TIDY_JOBS (default: all cores) files at a time. Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build/normal}
[[ -f $dir/compile_commands.json ]] || {
  echo "tidy.sh: $dir is not configured" >&2
  exit 1
}
# The tree's generated files (moc, uic, resources) are not ours to tidy. call_log_model.cpp is left
# out: clang 14 cannot compile it against libstdc++ 12 (a vector of pairs of a type still incomplete
# where the vector's destructor is instantiated), which gcc accepts.
mapfile -t sources < <(/usr/bin/python3 - "$dir/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2]
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = path[len(root) + 1:]
    # A source compiled into two programs is named twice; clang-tidy checks it once.
    if path in seen:
        continue
    seen.add(path)
    if path.startswith(root + "/") and not relative.startswith("build") and relative != "drawhost/gui/call_log_model.cpp":
        print(path)
PY
)
if ! command -v run-clang-tidy-14 >/dev/null; then
  echo "tidy.sh: run-clang-tidy-14 not found (scripts/deps.sh test installs clang-tidy)" >&2
  exit 1
fi
if ((${#sources[@]} == 0)); then
  echo "tidy.sh: $dir/compile_commands.json names none of the project's sources" >&2
  exit 1
fi
log=$dir/tidy.log
started=$SECONDS
# -w: the compiler's own warnings are gcc's business (-Wpedantic makes clang flag sd-bus's macros).
tidy_status=0
run-clang-tidy-14 -p "$dir" -j "${TIDY_JOBS:-$(nproc)}" -quiet -extra-arg=-w \
  -header-filter="^$root/(ole|bus|automation|host|ui|app|drawhost|testsupport|toolkit|tests|bench)/" \
  "${sources[@]}" >"$log" 2>&1 || tidy_status=$?
plain=$(sed 's/\x1b\[[0-9;]*m//g' "$log")
pattern='(warning|error): .*\[[a-z0-9.,-]+\]$'
findings=$(grep -E "$pattern" <<<"$plain" | sort -u || true)
count=$(grep -c . <<<"$findings" || true)
# run-clang-tidy prints each file's command line as it starts it: a file it never started was not checked.
checked=$(grep -cE '^clang-tidy-14 .* -quiet /' <<<"$plain" || true)
echo "tidy.sh: ${#sources[@]} files, $checked checked, $count findings, $((SECONDS - started)) s (log: $log)"
if ((count)); then
  head -n 50 <<<"$findings"
  exit 1
fi
if ((checked != ${#sources[@]})); then
  echo "tidy.sh: clang-tidy checked $checked of ${#sources[@]} files; the end of its log:" >&2
  tail -n 20 <<<"$plain" >&2
  exit 1
fi
# Without a finding, a failing run means clang-tidy itself could not read a file (a compile error).
if ((tidy_status)); then
  echo "tidy.sh: run-clang-tidy-14 failed (exit $tidy_status) without a finding; the end of its log:" >&2
  tail -n 20 <<<"$plain" >&2
  exit 1
fi
