#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running drawlink need. Idempotent:
# packages already installed are left alone, and apt is not touched when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev libqt6opengl6-dev libgl-dev
  # Qt's own texts (standard buttons, file dialogs) in the user's language.
  qt6-translations-l10n
  libsystemd-dev libboost-dev
  dbus-daemon dbus-x11
  # For tests: glibc's locale sources (a decimal-comma locale is built from them) and busctl.
  locales systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  fonts-dejavu-core fonts-liberation2
  # xvfb-run needs xauth, which xvfb does not pull in; x11vnc shows a demo on a virtual display.
  xvfb xauth xdotool x11-utils imagemagick x11vnc
  python3 python3-ezdxf python3-pyatspi gir1.2-atspi-2.0 at-spi2-core
  # The Python client and its tests.
  python3-jeepney python3-pytest python3-build python3-wheel python3-venv
  # Other D-Bus libraries, whose reading of drawhost's error replies the tests check.
  python3-dbus python3-gi
  librecad-data
  # Packaging: the .deb's checks, the desktop entries' and AppStream validators, the icons' renderer,
  # the manual pages' reader.
  lintian desktop-file-utils appstream librsvg2-bin man-db
  # The Windows edition: cross compilers, Wine for 32- and 64-bit programs and its fonts (Marlett for
  # the caption buttons, copied into each prefix by scripts/wine-env.sh), googletest's source.
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 fonts-wine googletest
)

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
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
