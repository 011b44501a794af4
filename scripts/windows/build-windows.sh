#!/usr/bin/env bash
# Builds PEL32.dll (with its import library and pelmail.exe) for 64-bit and
# 32-bit Windows with mingw-w64: build/win64 and build/win32. Installs the
# Debian package mingw-w64 when it is missing.
#
#   bash scripts/windows/build-windows.sh [CMAKE OPTION...]
#
# The options are passed to both configurations (the test suite is off
# unless one of them is -DPEL32_TESTS=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! dpkg -s mingw-w64 >/dev/null 2>&1; then
  echo "Installing: mingw-w64"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq mingw-w64
fi

jobs=$(nproc)
build() {
  local arch=$1 dir=$2
  shift 2
  echo "== $dir ($arch)"
  local start=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPEL32_WERROR=ON -DPEL32_TESTS=OFF -DPEL32_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "$dir: built in $((SECONDS - start)) s: $dir/PEL32.dll"
}

build x86_64 build/win64 "$@"
build i686 build/win32 "$@"
