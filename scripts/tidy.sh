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
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = path[len(root) + 1:]
    if path.startswith(root + "/") and not relative.startswith("build") and relative != "drawhost/gui/call_log_model.cpp":
        print(path)
PY
)
log=$dir/tidy.log
started=$SECONDS
# -w: the compiler's own warnings are gcc's business (-Wpedantic makes clang flag sd-bus's macros).
run-clang-tidy-14 -p "$dir" -j "${TIDY_JOBS:-$(nproc)}" -quiet -extra-arg=-w \
  -header-filter="^$root/(ole|bus|automation|host|ui|app|drawhost|testsupport|toolkit|tests|bench)/" \
  "${sources[@]}" >"$log" 2>&1 || true
pattern='(warning|error): .*\[[a-z0-9.,-]+\]$'
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E "$pattern" | sort -u || true)
count=$(grep -c . <<<"$findings" || true)
echo "tidy.sh: ${#sources[@]} files, $count findings, $((SECONDS - started)) s (log: $log)"
if ((count)); then
  head -n 50 <<<"$findings"
  exit 1
fi
