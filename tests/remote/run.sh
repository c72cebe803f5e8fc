#!/usr/bin/env bash
# run.sh BUILD_DIR [PYTEST ARGS...]: the remote suite (test_remote.py) inside its rig (rig.sh), as root,
# with the tree's drawhost and C++ client (tests/remote/remote_client). Ends with "N passed, N failed";
# a skipped case counts as failed, and a rig that cannot start as one failure.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [PYTEST ARGS...]}
shift
export REMOTE_CXX_CLIENT=$(realpath -m "$build/tests/remote/remote_client")
report=$(mktemp /tmp/drawlink-remote-report.XXXXXX)
trap 'rm -f "$report"' EXIT
"$here/rig.sh" "$build/drawhost/app/drawhost" -- /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfEs \
  --junitxml="$report" "$here/test_remote.py" "$@"
status=$?
if [[ ! -s $report ]]; then
  echo "remote suite: did not run (the reason is above)"
  echo "0 passed, 1 failed"
  exit 1
fi
/usr/bin/python3 - "$report" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
suite = root if root.tag == "testsuite" else root.find("testsuite")
total = int(suite.get("tests"))
bad = sum(int(suite.get(k)) for k in ("failures", "errors", "skipped"))
print(f"{total - bad} passed, {bad} failed")
PY
exit "$status"
