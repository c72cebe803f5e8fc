#!/usr/bin/env bash
# build-windows.sh [win32|win64|all|release] [cmake options...]: cross-builds the Windows edition with
# mingw-w64 (warnings as errors, ccache when present):
#   build/win32    i686: the 32-bit drawlink.exe, the unit tests, the cross-process test client
#   build/win64    x86-64: drawhost.exe, the test server, and a 64-bit drawlink.exe
#   build/windows  (release: both trees, then) what ships: drawlink.exe (i686) and drawhost.exe
#                  (x86-64) stripped, each with its version resource and icon, and the installer
#                  drawlink-VERSION-x64.msi (wixl, data/windows/drawlink.wxs)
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
release)
  build_tree build/win32 i686 "$@"
  build_tree build/win64 x86_64 "$@"
  echo "== release (build/windows)"
  rm -rf build/windows
  # The trees keep their debugging information for the tests; the copies that ship have none.
  for tree in build/win32 build/win64; do
    cmake --install "$tree" --component windows --strip --prefix build/windows
  done
  # The installer (data/windows/drawlink.wxs): the version is the project's, the class id drawhost's own
  # (the comment above ole::kDrawhostClassId spells it in registry form).
  version=$(sed -nE 's/^project\(drawlink VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
  class_id=$(grep -oE '^// \{[0-9A-F-]{36}\}$' ole/classes.h | cut -c4-)
  if [[ -z $version || -z $class_id ]]; then
    echo "build-windows.sh: cannot read the version or drawhost's class id" >&2
    exit 1
  fi
  if ! command -v wixl >/dev/null; then
    echo "build-windows.sh: wixl not found (scripts/deps.sh installs it)" >&2
    exit 1
  fi
  wixl -a x64 -D "Version=$version" -D "ClassId=$class_id" -D SourceDir=build/windows \
    -o "build/windows/drawlink-$version-x64.msi" data/windows/drawlink.wxs
  ls -l build/windows
  ;;
*)
  echo "build-windows.sh: unknown tree '$which' (win32, win64, all or release)" >&2
  exit 2
  ;;
esac
