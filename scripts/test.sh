#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal build and an
# ASan+UBSan build; then runs the fuzz targets on a fixed budget of inputs. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/deps.sh test

# Every tool a step below calls, checked before anything runs: a missing one is a failure with the
# package that brings it, never a step that passes by doing nothing.
preflight() {
  local missing=() entry tool package
  local tools=(
    cmake:cmake ctest:cmake cpack:cmake ninja:ninja-build git:git
    clang:clang clang++:clang clang-format:clang-format run-clang-tidy-14:clang-tidy clang-tidy-14:clang-tidy
    dbus-run-session:dbus-daemon dbus-daemon:dbus-daemon busctl:systemd localedef:locales
    Xvfb:xvfb xauth:xauth xdotool:xdotool
    lintian:lintian desktop-file-validate:desktop-file-utils appstreamcli:appstream man:man-db dpkg-deb:dpkg
    i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix
    wine:wine wineserver:wine wineboot:wine wixl:wixl
    ssh:openssh-client ssh-keygen:openssh-client
  )
  for entry in "${tools[@]}"; do
    tool=${entry%%:*}
    package=${entry#*:}
    command -v "$tool" >/dev/null || missing+=("$tool (package $package)")
  done
  # The Python tests run under Debian's own interpreter, where ezdxf and the rest are installed.
  local module
  for module in ezdxf:python3-ezdxf jeepney:python3-jeepney pytest:python3-pytest build:python3-build \
      setuptools:python3-setuptools wheel:python3-wheel dbus:python3-dbus gi:python3-gi pyatspi:python3-pyatspi; do
    /usr/bin/python3 -c "import ${module%%:*}" 2>/dev/null || missing+=("Python module ${module%%:*} (package ${module#*:})")
  done
  [[ -d /usr/src/googletest ]] || missing+=("/usr/src/googletest (package googletest)")
  # Programs outside a user's PATH: looked for where Debian puts them.
  [[ -x /usr/sbin/sshd ]] || missing+=("/usr/sbin/sshd (package openssh-server)")
  [[ -x /usr/sbin/ip || -x /sbin/ip ]] || missing+=("ip (package iproute2)")
  if ((${#missing[@]})); then
    echo "test.sh: missing before any step could run:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "test.sh: scripts/deps.sh test installs them all" >&2
    exit 1
  fi
}
preflight

# Every test process gets a private runtime folder and data home, so nothing a test registers
# reaches the user's own session.
scratch=$(mktemp -d)
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
trap 'wine_env_stop; rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/data"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

jobs=$(nproc)
status=0
passed=0
failed=0
run_suite() {
  local name=$1 dir=$2 log
  shift 2
  log="$scratch/ctest-$name.log"
  echo "== build ($name)"
  timed "build ($name)" scripts/build.sh "$dir" "$@"
  echo "== test ($name)"
  local started=$SECONDS
  if ! dbus-run-session -- ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" \
      --timeout 600 2>&1 | tee "$log"; then
    status=1
  fi
  record "test ($name)" $((SECONDS - started))
  tally "$log"
}

# Where the time goes: each step's seconds, printed as a table at the end.
timings=()
record() {
  timings+=("$(printf '%-40s %6d s' "$1" "$2")")
}
# timed NAME COMMAND...: runs the command, records its time; a failing command counts as one failure.
timed() {
  local name=$1 started=$SECONDS
  shift
  if ! "$@"; then
    status=1
    failed=$((failed + 1))
  fi
  record "$name" $((SECONDS - started))
}
# clocked NAME FUNCTION: the same for a step that adds its own totals.
clocked() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  record "$name" $((SECONDS - started))
}

# Adds a ctest log's "100% tests passed, 0 tests failed out of 16" to the totals.
tally() {
  local log=$1 line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -z $line ]]; then
    status=1
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  ((bad == 0)) || status=1
}

# Adds a check script's last "N passed, N failed" line to the totals; a log without one (the script
# died) counts as one failure.
tally_checks() {
  local log=$1 line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1 || true)
  if [[ -z $line ]]; then
    status=1
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ${line%% passed*}))
  failed=$((failed + $(sed -E 's/.*, ([0-9]+) failed/\1/' <<<"$line")))
}

# The Windows edition: both trees cross-built (build/win32 i686, build/win64 x86-64), then the i686
# tree's tests under Wine on a private prefix: ole/, automation/ and host/ from the same sources as above,
# and com/ across processes against the x86-64 test server. Wine missing is a failure, not a skip.
run_windows_suite() {
  local log="$scratch/ctest-windows.log"
  echo "== build (windows)"
  if ! scripts/build-windows.sh all; then
    status=1
    failed=$((failed + 1))
    return
  fi
  echo "== test (windows, under Wine)"
  # These tests need no screen: without DISPLAY the prefix gets Wine's null window driver, whatever
  # display the caller's session has.
  local display=${DISPLAY-}
  unset DISPLAY
  if ! wine_env_start "$scratch/wine"; then
    [[ -n $display ]] && export DISPLAY=$display
    status=1
    failed=$((failed + 1))
    return
  fi
  # Under load, Wine now and then fails to start a process at all (CreateProcess error 1359, seen once
  # in a two-core run, never twice in a row); the COM test server's start is tried again for that
  # (testsupport/com/server_process.cpp). Other Wine cases have failed once under load with no cause
  # found, so a case that fails is still run once more, and the retry shows in the log. A case that
  # fails twice fails the suite.
  if ! ctest --test-dir build/win32 --output-on-failure --parallel "$jobs" --timeout 600 --repeat until-pass:2 \
      2>&1 | tee "$log"; then
    status=1
  fi
  [[ -n $display ]] && export DISPLAY=$display
  tally "$log"
  run_win32_front_end build/win32
  run_win32_front_end build/win64
  run_windows_install
}

# What ships for Windows (tests/windows-install/run.sh): the release folder of `build-windows.sh
# release` (stripped programs, version resources, icons, the installer), then the installer's round
# trip under Wine: install, the installed programs attached, an upgrade, uninstall, nothing left.
# Adds its "N passed, N failed" to the totals.
run_windows_install() {
  local log="$scratch/windows-install.log"
  echo "== release and installer (Windows, under Wine)"
  if ! scripts/build-windows.sh release >"$scratch/windows-release.log" 2>&1; then
    tail -n 20 "$scratch/windows-release.log"
    status=1
    failed=$((failed + 1))
    return
  fi
  if ! tests/windows-install/run.sh build/windows build/win32 >"$log" 2>&1; then
    status=1
  fi
  grep -v '^ok: ' "$log" || true
  tally_checks "$log"
}

# The Win32 front end of a Windows tree under Wine on a display of its own (tests/win32/run.sh): the
# in-process tests, then drawlink.exe read from outside with winreader.exe. Adds its "N passed, N
# failed" to the totals.
run_win32_front_end() {
  local tree=$1 log="$scratch/win32-front-end-${1##*/}.log"
  echo "== test (Win32 front end of $tree, under Wine)"
  if ! tests/win32/run.sh "$tree" >"$log" 2>&1; then
    status=1
  fi
  grep -v '^ok: ' "$log" || true
  tally_checks "$log"
}

# What a user installs and the .deb, made from the normal tree (scripts/package-check.sh: an install
# into a scratch prefix, an attach through the installed registration, the validators, cpack, lintian).
# Adds its "N passed, N failed" to the totals.
run_package_check() {
  local log="$scratch/package-check.log"
  echo "== package (install, desktop files, .deb)"
  if ! scripts/package-check.sh build/normal 2>&1 | tee "$log"; then
    status=1
  fi
  tally_checks "$log"
}

# The C++ client libraries as someone else's program uses them (tests/install/run.sh: installed into a
# scratch prefix, a client built outside the tree with find_package and with pkg-config, each run once
# against drawhost). Adds its "N passed, N failed" to the totals.
run_install_client() {
  local log="$scratch/install-client.log"
  echo "== client libraries (installed, a client built outside the tree)"
  if ! tests/install/run.sh build/normal 2>&1 | tee "$log"; then
    status=1
  fi
  tally_checks "$log"
}

# A drawhost on another machine, reached over SSH (tests/remote/run.sh): two network namespaces, an sshd
# and throwaway users made for the run, the normal tree's drawhost on the far side. Needs root; without
# it, or when the rig cannot start, the step fails. Adds its "N passed, N failed" to the totals.
run_remote_suite() {
  local log="$scratch/remote.log"
  echo "== remote suite (a drawhost over SSH, in network namespaces)"
  if ! tests/remote/run.sh build/normal 2>&1 | tee "$log"; then
    status=1
  fi
  tally_checks "$log"
}

# The benchmarks are built in their own Release tree (-O3 warns where -O2 does not), not run: their
# figures come from scripts and machines reserved for them.
run_bench_build() {
  echo "== build (benchmarks, not run)"
  timed "build (benchmarks, not run)" scripts/build.sh build/bench --target benchmarks --preset benchmarks
}

format_check() {
  local sources
  mapfile -t sources < <(git ls-files '*.h' '*.cpp' | grep -v '^samples/')
  if ((${#sources[@]} == 0)); then
    echo "test.sh: git lists no C++ sources to check (is this a clone?)"
    return 1
  fi
  if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "test.sh: files above are not formatted (clang-format -i FILE)"
    return 1
  fi
  echo "format check: ${#sources[@]} files formatted"
}

echo "== format check"
timed "format check" format_check
# Folders depend on each other only downward, and only the seam header asks for the platform.
echo "== include layers"
timed "include layers" scripts/layers.py
# Every relative link of the README and docs/ leads to a file.
echo "== doc links"
timed "doc links" scripts/doc_links.py
# The trees of CMakePresets.json: normal (RelWithDebInfo) and sanitizers (ASan+UBSan, Debug, no benchmarks).
run_suite normal build/normal --preset normal
# clang-tidy with the checks of .clang-tidy over the normal tree's sources (63-124 s on 15 cores, 287-313 s
# on two).
echo "== clang-tidy"
timed "clang-tidy" scripts/tidy.sh build/normal
clocked "package check" run_package_check
clocked "installed client libraries" run_install_client
clocked "remote suite (over SSH)" run_remote_suite
run_suite sanitizers build/asan --preset sanitizers
run_bench_build
windows_start=$SECONDS
run_windows_suite
record "Windows part (build and tests)" $((SECONDS - windows_start))

# The wire decoder, the DXF reader, the command language and the selection filters under libFuzzer,
# starting from the committed corpora (which hold every earlier finding): a fixed number of inputs from a
# fixed seed, so this gate gives the same answer on every run; `scripts/fuzz.sh SECONDS` explores.
timed "fuzz targets (150,000 runs each)" env FUZZ_RUNS=150000 scripts/fuzz.sh

echo "== time per step"
printf '%s\n' "${timings[@]}"
echo "== all steps took $SECONDS s"
if ((status)); then
  echo "test.sh: FAILED"
else
  echo "test.sh: all suites passed"
fi
echo "$passed passed, $failed failed"
exit "$status"
