#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (only what is
# missing), then configures the given CMake preset (default: "default").
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config ccache
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
          libsgutils2-dev libssl-dev dosfstools mtools fdisk nasm
          libudev-dev umockdev libumockdev-dev
          python3 qemu-system-x86 busybox-static
          dpkg-dev help2man lintian libcap2-bin adduser strace
          clang libclang-rt-14-dev
          libpqxx-dev libpq-dev postgresql
          qt6-base-dev xvfb xauth)
preset=${1:-default}
# The Windows cross build: mingw-w64 (posix threads), GoogleTest's sources to build for it,
# wine to run its tests and programs, NSIS for the installer.
if [ "$preset" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64 nsis)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

cmake --preset "$preset" >/dev/null
