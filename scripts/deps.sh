#!/usr/bin/env bash
# deps.sh [demo|test]: installs the Debian 12 packages that one use of this tree needs, on a minimal
# Debian 12 as much as on a desktop. Idempotent: packages already installed are left alone, and apt is
# not touched when nothing is missing.
#   demo   building drawhost and drawlink and running them, also on a virtual display (scripts/demo.sh)
#   test   the demo's set and what the tests add: the Windows edition, the checkers, the packaging tools
#          (scripts/test.sh; the default)
# `deps.sh --list SET` prints the set's packages, one a line, and installs nothing.
set -euo pipefail

demo_packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  qt6-base-dev libqt6opengl6-dev libgl-dev
  # Qt's own texts (standard buttons, file dialogs) in the user's language.
  qt6-translations-l10n
  libsystemd-dev libboost-dev
  # The tree configures its tests and benchmarks even when only the two programs are built.
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus-daemon dbus-x11
  # Without a font Qt draws empty boxes; Liberation Sans stands in for the window's MS Sans Serif.
  fonts-dejavu-core fonts-liberation2
  # The virtual display: Xvfb with an auth file of its own (xauth), xdpyinfo to see that it answers,
  # ImageMagick's import for a screenshot and x11vnc to watch it live.
  xvfb xauth x11-utils imagemagick x11vnc
)

test_packages=(
  "${demo_packages[@]}"
  # glibc's locale sources (a decimal-comma locale is built from them) and busctl.
  locales systemd
  clang libclang-rt-14-dev clang-format clang-tidy
  xdotool
  python3 python3-ezdxf python3-pyatspi gir1.2-atspi-2.0 at-spi2-core
  # The Python client and its tests; building its wheel offline needs setuptools beside build and wheel.
  python3-jeepney python3-pytest python3-build python3-wheel python3-setuptools python3-venv
  # Other D-Bus libraries, whose reading of drawhost's error replies the tests check.
  python3-dbus python3-gi
  librecad-data
  # Packaging: the .deb's checks, the desktop entries' and AppStream validators, the icons' renderer,
  # the manual pages' reader.
  lintian desktop-file-utils appstream librsvg2-bin man-db
  # The Windows edition: cross compilers, Wine for 32- and 64-bit programs and its fonts (Marlett for
  # the caption buttons, copied into each prefix by scripts/wine-env.sh), googletest's source, and
  # wixl, which builds the installer (scripts/build-windows.sh release).
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 fonts-wine googletest wixl
  # A drawhost on "another machine" (tests/remote): network namespaces joined by a veth pair, and an
  # sshd of the test's own on one side (the system's sshd is not started; see below).
  iproute2 openssh-client openssh-server
)

list_only=0
if [[ ${1:-} == --list ]]; then
  list_only=1
  shift
fi
case ${1:-test} in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *)
    echo "usage: deps.sh [--list] [demo|test]" >&2
    exit 2
    ;;
esac

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 is an i386 package; apt sees it only once the architecture is known (the update below).
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
# The tests start an sshd of their own; the package would start and enable the machine's, listening on
# every address. Debian's own switch keeps it off (its init script and its systemd unit both honour it);
# remove /etc/ssh/sshd_not_to_be_run to serve ssh logins here.
if [[ " ${missing[*]} " == *" openssh-server "* && ! -e /etc/ssh/sshd_config ]]; then
  "${sudo[@]}" mkdir -p /etc/ssh
  "${sudo[@]}" touch /etc/ssh/sshd_not_to_be_run
  echo "deps: the system's sshd stays off (/etc/ssh/sshd_not_to_be_run)"
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
