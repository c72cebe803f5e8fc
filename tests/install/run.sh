#!/usr/bin/env bash
# run.sh BUILD_DIR: installs the C++ client libraries (component "development") of a built tree into
# a scratch prefix, builds tests/install/client outside the tree against it, once through
# find_package(drawlink) and once through pkg-config, and runs both against `drawhost --headless`
# of the same tree on a private bus. Prints "ok:"/"FAIL:" per check and "N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
drawhost=$build/drawhost/app/drawhost
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@" >"$scratch/out" 2>&1; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    sed 's/^/    /' "$scratch/out"
    failed=$((failed + 1))
  fi
}

prefix=$scratch/prefix
install_libraries() {
  cmake --install "$build" --prefix "$prefix" --component development &&
    # Nothing but the libraries' files (and the drawlink-dev package's licence and changelog): no
    # program, no data of the programs.
    ! find "$prefix" -type f | grep -vE "^$prefix/(include/drawlink/(unicode|ole|bus|automation)/[^/]+\.h|lib[^/]*/(libdrawlink_(unicode|ole|bus|automation)\.a|cmake/drawlink/drawlinkConfig(Version)?\.cmake|pkgconfig/drawlink\.pc)|share/doc/drawlink-dev/(copyright|changelog\.gz))$"
}
build_with_cmake() {
  cmake -S "$here/client" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$scratch/cmake-build"
}
build_with_pkg_config() {
  local pc
  pc=$(dirname "$(find "$prefix" -name drawlink.pc)")
  # shellcheck disable=SC2046 # the flags are words
  c++ -std=c++20 -o "$scratch/pc-client" "$here/client/client.cpp" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs drawlink)
}

# The two clients against one host: each prints the count and leaves its text on the command line.
against_drawhost() {
  local client=$1
  dbus-run-session -- bash -c '
    set -e
    export XDG_DATA_HOME=$(mktemp -d) QT_QPA_PLATFORM=offscreen
    trap "rm -rf \"\$XDG_DATA_HOME\"" EXIT
    "$0" --headless --trace "$XDG_DATA_HOME/trace.jsonl" >/dev/null 2>&1 &
    host=$!
    "$0" --wait-running 60
    count=$("$1")
    kill -TERM $host
    wait $host
    test "$count" -gt 0
    grep -q "\"member\":\"Prompt\".*the model space holds $count entities" "$XDG_DATA_HOME/trace.jsonl"
  ' "$drawhost" "$client"
}

check "cmake --install --component development installs the headers, libraries, CMake package and .pc only" \
  install_libraries
check "a client outside the tree builds with find_package(drawlink) and drawlink::automation" build_with_cmake
check "the same client builds with pkg-config --cflags --libs drawlink" build_with_pkg_config
check "the find_package client reads ModelSpace.Count from drawhost and prompts it" \
  against_drawhost "$scratch/cmake-build/client"
check "the pkg-config client does the same" against_drawhost "$scratch/pc-client"
echo "$passed passed, $failed failed"
((failed == 0))
