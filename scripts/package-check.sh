#!/usr/bin/env bash
# package-check.sh BUILD_DIR: what a user and a packager get from a built tree. Installs it into a
# scratch prefix and checks the files; attaches to the installed drawhost through the installed class
# registration on a private bus; validates the desktop entries, the AppStream metadata and the icons;
# makes the .deb with CPack and checks its files, its dependencies (resolved by apt for a minimal
# Debian 12), lintian and an install into a scratch dpkg root. Prints "ok: WHAT" or "FAIL: WHAT" per
# check (a failure with its output), then "N passed, N failed"; exits 1 when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The attach, run by the script itself inside dbus-run-session (attach_to_installed_host below).
if [[ ${1-} == --attach ]]; then
  prefix=$2 client=$3 home=$4
  export XDG_DATA_DIRS=$prefix/share XDG_DATA_HOME=$home
  "$prefix/bin/drawhost" --headless --wait-input &
  host=$!
  trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null' EXIT
  "$prefix/bin/drawhost" --wait-running 30 || exit 1
  coproc CLIENT { "$client" input 0; }
  # bash unsets CLIENT when the client ends, which it may do before its last line is read: read a
  # copy of its output.
  exec {client_out}<&"${CLIENT[0]}"
  IFS= read -r -t 30 line <&"$client_out" || { echo "the client said nothing"; exit 1; }
  [[ $line == calling ]] || { echo "client: $line"; exit 1; }
  busctl --user call org.drawlink.Host /org/drawlink/console org.drawlink.Console1 Enqueue s "10,20" || exit 1
  IFS= read -r -t 30 line <&"$client_out" || { echo "no answer to GetPoint"; exit 1; }
  echo "client: $line"
  [[ $line == "status 00000000" ]] || exit 1
  # The installed Python client too, through the same registration.
  count=$("$prefix/bin/drawlink-call" ActiveDocument.ModelSpace.Count) || { echo "drawlink-call: $count"; exit 1; }
  echo "drawlink-call: ModelSpace.Count = $count"
  [[ $count =~ ^[1-9][0-9]*$ ]] || exit 1
  # drawhost writes a registration of its own only when it finds none: none may be needed here.
  if [[ -e $home/drawlink/classes ]]; then
    echo "drawhost registered itself in the data home: the installed registration was not found"
    exit 1
  fi
  exit 0
fi

# drawhost started as a desktop launches it for a file (drawhost.desktop's Exec, %f the file), inside
# dbus-run-session (desktop_entry_opens_a_file below); the installed drawlink-call reads the name.
if [[ ${1-} == --open-from-desktop ]]; then
  prefix=$2 drawing=$3
  export XDG_DATA_DIRS=$prefix/share XDG_DATA_HOME=$4 PATH=$prefix/bin:$PATH QT_QPA_PLATFORM=offscreen
  command=$(sed -n 's/^Exec=//p' "$prefix/share/applications/drawhost.desktop")
  [[ $command == *%f* ]] || { echo "Exec has no %f: $command"; exit 1; }
  read -r -a argv <<<"${command/\%f/$drawing}"
  "${argv[@]}" &
  host=$!
  trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null' EXIT
  drawhost --wait-running 30 || exit 1
  name=$(drawlink-call ActiveDocument.Name) || exit 1
  echo "Exec=$command; ActiveDocument.Name = $name"
  [[ $name == "\"${drawing##*/}\"" ]]
  exit
fi

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime
prefix=$scratch/prefix
deb=$scratch/deb/none.deb
passed=0
failed=0

# check WHAT COMMAND...: one check; COMMAND's output is shown only when it fails.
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

# What the "programs" component installs, relative to the prefix.
expected_files() {
  local size name
  printf '%s\n' bin/drawhost bin/drawlink \
    bin/drawlink-call share/man/man1/drawlink-call.1.gz \
    share/applications/drawhost.desktop share/applications/drawlink.desktop \
    share/doc/drawlink/changelog.gz share/doc/drawlink/copyright \
    share/drawlink/classes/AutoCAD.Application \
    share/icons/hicolor/scalable/apps/drawhost.svg share/icons/hicolor/scalable/apps/drawlink.svg \
    share/metainfo/org.drawlink.drawhost.metainfo.xml share/metainfo/org.drawlink.drawlink.metainfo.xml \
    share/man/man1/drawhost.1.gz share/man/man1/drawlink.1.gz
  # The Python module: every source file of python/drawlink/, and nothing else (no caches, no tests).
  for name in "$root"/python/drawlink/*.py; do
    echo "lib/python3/dist-packages/drawlink/${name##*/}"
  done
  for size in 16 22 24 32 48 64 128 256; do
    for name in drawhost drawlink; do
      echo "share/icons/hicolor/${size}x$size/apps/$name.png"
    done
  done
}

# same_lists EXPECTED ACTUAL: succeeds when the two lists hold the same lines; shows the difference.
same_lists() {
  diff -u <(sort "$1") <(sort "$2")
}

# ---- the install

install_component() {
  cmake --install "$build" --prefix "$scratch/component" --component programs >/dev/null &&
    (cd "$scratch/component" && find . \( -type f -o -type l \) -printf '%P\n') >"$scratch/installed"
}
installed_files_are_expected() {
  expected_files >"$scratch/expected"
  same_lists "$scratch/expected" "$scratch/installed"
}
install_all() {
  cmake --install "$build" --prefix "$prefix" >/dev/null || return 1
  # Nothing built for the tests belongs here.
  ! find "$prefix/bin" -mindepth 1 -printf '%P\n' | grep -vxE 'drawhost|drawlink|drawlink-call'
}
libraries_found() {
  ! ldd "$prefix/bin/drawhost" "$prefix/bin/drawlink" | grep 'not found'
}
registration_holds_a_class_id() {
  grep -xE '\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}' "$prefix/share/drawlink/classes/AutoCAD.Application"
}
attach_to_installed_host() {
  local client=$build/tests/faults/faults_client
  if [[ ! -x $client ]]; then
    echo "$client is missing: build the tree's tests"
    return 1
  fi
  mkdir -p "$scratch/home"
  dbus-run-session -- "$0" --attach "$prefix" "$client" "$scratch/home"
}
manual_pages_render() {
  local page
  for page in "$prefix"/share/man/man1/{drawhost,drawlink,drawlink-call}.1.gz; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page" 2>"$scratch/warnings" || return 1
    if [[ -s $scratch/warnings ]] || ! grep -q '^NAME' "$scratch/page"; then
      echo "$page:"
      cat "$scratch/warnings"
      return 1
    fi
  done
}
# The options drawhost --help lists and those drawhost(1) describes (the tags of its OPTIONS section)
# are the same, so the page can neither fall behind the program nor describe an option it dropped.
manual_page_has_every_option() {
  "$prefix/bin/drawhost" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u >"$scratch/help-options" || return 1
  zcat "$prefix/share/man/man1/drawhost.1.gz" |
    awk '/^\.SH / {in_options = ($2 == "OPTIONS")} in_options && tagged {print} {tagged = ($0 == ".TP")}' |
    grep -oE -- '\\-\\-[a-z][a-z\\-]*' | sed 's/\\//g' | sort -u >"$scratch/page-options"
  same_lists "$scratch/help-options" "$scratch/page-options"
}
desktop_entry_opens_a_file() {
  cp "$root/samples/sample.dxf" "$scratch/plan.dxf" && mkdir -p "$scratch/home-open" &&
    dbus-run-session -- "$0" --open-from-desktop "$prefix" "$scratch/plan.dxf" "$scratch/home-open"
}
icons_up_to_date() {
  "$root/data/icons/render.sh" "$scratch/icons" && diff -r "$root/data/icons/hicolor" "$scratch/icons"
}

check "cmake --install --component programs installs into a scratch prefix" install_component
check "the installed files are exactly the programs and their data" installed_files_are_expected
check "a full install puts no test or benchmark program into bin/" install_all
check "the installed programs find every library they need" libraries_found
check "the installed class registration holds a class id" registration_holds_a_class_id
check "a client and the installed drawlink-call attach to the installed drawhost through XDG_DATA_DIRS alone" \
  attach_to_installed_host
check "drawhost.desktop's Exec line opens the file it is given" desktop_entry_opens_a_file
check "desktop-file-validate accepts both desktop entries" \
  desktop-file-validate "$prefix/share/applications/drawhost.desktop" "$prefix/share/applications/drawlink.desktop"
check "appstreamcli validate accepts both metainfo files" \
  appstreamcli validate --no-net "$prefix/share/metainfo/org.drawlink.drawhost.metainfo.xml" \
  "$prefix/share/metainfo/org.drawlink.drawlink.metainfo.xml"
check "man -l renders the three manual pages without a warning" manual_pages_render
check "drawhost(1) describes exactly the options drawhost --help lists" manual_page_has_every_option
check "the committed PNG icons are the SVGs rendered afresh" icons_up_to_date

# ---- the .debs: drawlink (the programs and the Python client), drawlink-dev (the C++ libraries)

make_debs() {
  (cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null) || return 1
  local name
  for name in drawlink_ drawlink-dev_; do
    find "$scratch/deb" -maxdepth 1 -name "$name*.deb" | grep . || { echo "no $name*.deb"; return 1; }
  done
}
deb_holds_the_installed_files() {
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' >"$scratch/in-deb" &&
    same_lists "$scratch/expected" "$scratch/in-deb"
}
depends_found_by_shlibdeps() {
  local depends
  depends=$(dpkg-deb --field "$deb" Depends) || return 1
  echo "Depends: $depends"
  grep -q libqt6widgets6 <<<"$depends" && grep -q libsystemd0 <<<"$depends"
}
lintian_has_no_error() {
  local code=0
  lintian --fail-on error "${debs[@]}" >"$scratch/lintian" 2>&1 || code=$?
  grep -v 'running with root privileges' "$scratch/lintian"
  return "$code"
}
# A minimal Debian 12's package state: the essential and required packages with everything they depend
# on, taken from this machine's own dpkg status. apt resolves the .deb against it as on a new system.
minimal_status() {
  /usr/bin/python3 -c '
import re

installed = {}
for para in open("/var/lib/dpkg/status").read().split("\n\n"):
    name = re.search(r"^Package: (\S+)", para, re.M)
    arch = re.search(r"^Architecture: (\S+)", para, re.M)
    if name and "Status: install ok installed" in para and (not arch or arch.group(1) in ("amd64", "all")):
        installed[name.group(1)] = para
wanted = [n for n, p in installed.items() if re.search(r"^(Priority: required|Essential: yes)$", p, re.M)]
kept = set()
while wanted:
    name = wanted.pop()
    if name in kept or name not in installed:
        continue
    kept.add(name)
    for field in re.findall(r"^(?:Pre-Depends|Depends): (.*)$", installed[name], re.M):
        for alternatives in field.split(","):
            names = [re.sub(r"[ (].*", "", a.strip()).split(":")[0] for a in alternatives.split("|")]
            present = [n for n in names if n in installed]
            if present:
                wanted.append(present[0])
print("\n\n".join(installed[n] for n in sorted(kept)))
'
}
apt_resolves_on_a_minimal_system() {
  minimal_status >"$scratch/minimal-status" || return 1
  if ! apt-get install --simulate -o Dir::State::status="$scratch/minimal-status" "${debs[@]}" \
      >"$scratch/apt" 2>&1; then
    cat "$scratch/apt"
    return 1
  fi
  # None of Qt, jeepney and sd-bus's headers is part of a minimal system: apt must bring them.
  local package
  for package in drawlink drawlink-dev libqt6widgets6 python3-jeepney libsystemd-dev; do
    if ! grep -q "^Inst $package " "$scratch/apt"; then
      echo "apt would not install $package:"
      cat "$scratch/apt"
      return 1
    fi
  done
  grep 'newly installed' "$scratch/apt"
}
# dpkg itself, on a root of its own: the packages unpack there and are purged again without a trace.
dpkg_installs_and_purges() {
  local r=$scratch/dpkg-root left
  mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" && touch "$r/var/lib/dpkg/status" || return 1
  local dpkg=(dpkg --root="$r" --log=/dev/null --force-depends --force-script-chrootless)
  "${dpkg[@]}" --install "${debs[@]}" || return 1
  [[ -x $r/usr/bin/drawhost && -s $r/usr/share/drawlink/classes/AutoCAD.Application ]] || return 1
  [[ -x $r/usr/bin/drawlink-call && -s $r/usr/share/doc/drawlink-dev/copyright ]] || return 1
  [[ -n $(find "$r/usr/lib" -name drawlink.pc) ]] || return 1
  "${dpkg[@]}" --purge drawlink drawlink-dev || return 1
  left=$(find "$r" -path "$r/var" -prune -o -type f -print)
  [[ -z $left ]] || { echo "left behind: $left"; return 1; }
}

check "cpack -G DEB makes drawlink and drawlink-dev" make_debs
deb=$(find "$scratch/deb" -maxdepth 1 -name 'drawlink_*.deb' 2>/dev/null | head -n 1)
deb=${deb:-$scratch/deb/none.deb}
mapfile -t debs < <(find "$scratch/deb" -maxdepth 1 -name '*.deb' 2>/dev/null | sort)
((${#debs[@]})) || debs=("$deb")
check "the .deb holds exactly the installed files, under /usr" deb_holds_the_installed_files
check "its Depends name the Qt and libsystemd packages (dpkg-shlibdeps ran)" depends_found_by_shlibdeps
check "lintian reports no error in any of them" lintian_has_no_error
grep -v 'running with root privileges' "$scratch/lintian" 2>/dev/null | sed 's/^/    lintian: /'
check "apt resolves the .debs' dependencies on a minimal Debian 12 (apt-get install --simulate)" \
  apt_resolves_on_a_minimal_system
check "dpkg installs the .debs into a scratch root and purges them cleanly" dpkg_installs_and_purges

echo "$passed passed, $failed failed"
((failed == 0))
