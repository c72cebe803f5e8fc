#!/usr/bin/env bash
# build-windows.sh [win32|win64|all] [cmake options...]: cross-builds the Windows edition with mingw-w64
# (warnings as errors, ccache when present):
#   build/win32  i686: the 32-bit drawlink.exe, the unit tests, the cross-process test client
#   build/win64  x86-64: drawhost.exe, the test server, and a 64-bit drawlink.exe
# Every .exe is linked statically. Tests run under Wine (scripts/wine-env.sh, scripts/wine-run.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
which=all
if [[ $# -gt 0 && $1 != -* ]]; then
  which=$1
  shift
fi
# Google Benchmark for the target, from Debian's source package (bench/CMakeLists.txt).
scripts/benchmark-source.sh build/src
build_tree() {
  local dir=$1 arch=$2
  shift 2
  echo "== build ($dir, $arch)"
  scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAWLINK_WERROR=ON "$@"
}
case $which in
win32) build_tree build/win32 i686 "$@" ;;
win64) build_tree build/win64 x86_64 "$@" ;;
all)
  build_tree build/win32 i686 "$@"
  build_tree build/win64 x86_64 "$@"
  ;;
*)
  echo "build-windows.sh: unknown tree '$which' (win32, win64 or all)" >&2
  exit 2
  ;;
esac
