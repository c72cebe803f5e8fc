#!/usr/bin/env bash
# benchmark-source.sh DIR: unpacks Debian's source of Google Benchmark (package "benchmark", the same
# version as libbenchmark-dev) into DIR/benchmark, for the Windows trees to build with the cross
# compiler: Debian packages the library for Linux only. Adds a deb-src line for bookworm main when apt
# has none. Does nothing when DIR/benchmark is there already.
set -euo pipefail
dir=$1
if [[ -f $dir/benchmark/CMakeLists.txt ]]; then
  exit 0
fi
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
list=/etc/apt/sources.list.d/drawlink-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  "${sudo[@]}" tee "$list" >/dev/null <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  "${sudo[@]}" apt-get update -qq
fi
mkdir -p "$dir"
work=$(mktemp -d "$dir/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq benchmark >/dev/null)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'benchmark-*' | head -n 1)
if [[ -z $unpacked || ! -f $unpacked/CMakeLists.txt ]]; then
  echo "benchmark-source.sh: apt-get source benchmark gave no source tree" >&2
  exit 1
fi
mv "$unpacked" "$dir/benchmark"
