#!/usr/bin/env bash
# deb-install-check.sh BUILD_DIR: a real `apt-get install` of the tree's .debs, with the machine left
# as it was. Makes the packages with CPack, then, as root in a mount namespace of its own, lays a
# throwaway overlay over / and chroots into it: there it purges Qt, python3-jeepney and
# libsystemd-dev (and what needs them), so apt has to fetch them from the archive, installs both
# .debs, runs what they installed, and removes them again. Needs root, overlayfs and the network;
# scripts/package-check.sh is the offline check that scripts/test.sh runs.
set -euo pipefail

if [[ ${1-} == --inside ]]; then
  top=$2
  mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
  mount --bind /proc "$top/root/proc"
  mount --bind /dev "$top/root/dev"
  mount -t tmpfs tmpfs "$top/root/run"
  mkdir -p "$top/root/root/debs"
  cp "$top"/debs/*.deb "$top/root/root/debs/"
  exec chroot "$top/root" /bin/bash -c '
    set -euo pipefail
    export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
    apt-get purge -y -qq libqt6core6 python3-jeepney libsystemd-dev >/dev/null 2>&1
    for p in libqt6widgets6 python3-jeepney libsystemd-dev; do
      ! dpkg-query -W -f="\${Status}" "$p" 2>/dev/null | grep -q "ok installed" || { echo "FAIL: $p still there"; exit 1; }
    done
    apt-get install -y --no-install-recommends /root/debs/drawlink_*.deb /root/debs/drawlink-dev_*.deb >/root/apt.log 2>&1 ||
      { cat /root/apt.log; echo "FAIL: apt-get install"; exit 1; }
    grep "newly installed" /root/apt.log
    for p in libqt6widgets6 python3-jeepney libsystemd-dev drawlink drawlink-dev; do
      grep -q "^Setting up $p[: ]" /root/apt.log || { cat /root/apt.log; echo "FAIL: apt did not set up $p"; exit 1; }
    done
    echo "ok: apt-get install fetched the dependencies and installed both packages"
    # need CONDITION-COMMAND... WHAT: one check inside; the first that fails ends the run.
    need() { local what=${*: -1}; if "${@:1:$#-1}" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAIL: $what"; exit 1; fi; }
    need grep -q "^drawhost " <(drawhost --version) "drawhost --version"
    need grep -qE "^\{[0-9A-F-]{36}\}$" /usr/share/drawlink/classes/AutoCAD.Application "the class registration"
    need /usr/bin/python3 -c "import drawlink" "the Python module imports"
    need drawlink-call --help "drawlink-call runs"
    need pkg-config --exists drawlink "pkg-config finds drawlink"
    apt-get remove -y -qq drawlink drawlink-dev >/dev/null 2>&1
    need test ! -e /usr/bin/drawhost -a ! -e /usr/share/drawlink/classes/AutoCAD.Application "apt-get remove took the files away"
  '
fi

build=$(cd "$1" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "deb-install-check: needs root (for the mount namespace and the chroot)" >&2
  exit 1
fi
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top"/{upper,work,root,debs}
(cd "$build" && cpack -G DEB -B "$top/debs" >/dev/null)
# Everything mounted inside goes away with the namespace; the machine's own root is never written.
unshare --mount --propagation private "$0" --inside "$top"
