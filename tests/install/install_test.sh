#!/usr/bin/env bash
# Installs the built library into a temporary prefix, as a user would with
# `cmake --install`, and builds a small C program against the installed files
# twice: with `pkg-config --cflags --libs pel32` and with a CMake project that
# uses find_package(pel32). Both programs must run and print what the library
# answers; the installed pelmail must run and its man page be there.
#
#   install_test.sh BUILD_DIR C_COMPILER [EXTRA_C_FLAGS]
#
# EXTRA_C_FLAGS carries the sanitizer flags of a sanitizer build, which the
# programs linking its library need too.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: install_test.sh BUILD_DIR C_COMPILER [EXTRA_C_FLAGS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
cc=$2
read -r -a extra <<<"${3:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# The shared library: the real file, libpel32.so.1 naming it, and its SONAME.
lib=$(dirname "$(find "$prefix" -name 'libpel32.so.1')")
[ -n "$lib" ] || fail "libpel32.so.1 is not installed"
real=$(readlink -f "$lib/libpel32.so.1")
[ -f "$real" ] && [ "$real" != "$lib/libpel32.so.1" ] || fail "libpel32.so.1 is not a link to the library file"
readelf -d "$real" | grep -q 'SONAME.*\[libpel32\.so\.1\]' || fail "the library's SONAME is not libpel32.so.1"
[ -f "$prefix/include/pel32.h" ] || fail "pel32.h is not installed"

cat >"$work/hello.c" <<'C'
#include <pel32.h>
#include <stdio.h>

int main(void) {
  char text[128];
  if (pelAttach(1) != 1) return 1;
  pelErrorText(0, PEL_ERR_BAD_CHANNEL, text, (int32_t)sizeof text);
  printf("version %x, form %d, %s\n", (unsigned)pelStatistics(0, STAT_VERSION),
         (int)pelVerifyFormat("<user@example.org>"), text);
  return pelRelease() == 1 ? 0 : 1;
}
C
expected="version 332, form 1, Channel out of range."

check_program() {
  local program=$1 how=$2
  readelf -d "$program" | grep -q 'NEEDED.*\[libpel32\.so\.1\]' ||
    fail "$how: the program does not need libpel32.so.1"
  local got
  got=$("${@:3}" "$program") || fail "$how: the program failed"
  [ "$got" = "$expected" ] || fail "$how: printed '$got', expected '$expected'"
  echo "ok: $how"
}

# pkg-config, with the installed header held to strict C99.
pc_dir=$(dirname "$(find "$prefix" -name pel32.pc)")
export PKG_CONFIG_PATH=$pc_dir
read -r -a pc_flags <<<"$(pkg-config --cflags --libs pel32)"
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror "${extra[@]}" "$work/hello.c" "${pc_flags[@]}" \
  -o "$work/hello-pc"
check_program "$work/hello-pc" "pkg-config" env LD_LIBRARY_PATH="$(pkg-config --variable=libdir pel32)"

# find_package, in a CMake project of its own; the built program finds the
# installed library through the run path CMake gives it.
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(hello C)
find_package(pel32 3.3 REQUIRED)
add_executable(hello ${CMAKE_CURRENT_LIST_DIR}/../hello.c)
target_link_libraries(hello PRIVATE pel32::pel32)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${extra[*]}" >/dev/null
cmake --build "$work/project/build" >/dev/null
check_program "$work/project/build/hello" "find_package" env

# A version the package does not offer is refused.
mkdir "$work/newer"
sed 's/find_package(pel32 3.3 REQUIRED)/find_package(pel32 4 REQUIRED)/' \
  "$work/project/CMakeLists.txt" >"$work/newer/CMakeLists.txt"
grep -q 'pel32 4 REQUIRED' "$work/newer/CMakeLists.txt" || fail "the newer project was not made"
if refusal=$(cmake -S "$work/newer" -B "$work/newer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" 2>&1); then
  fail "find_package(pel32 4) was accepted"
fi
[[ "$refusal" == *"version: 3.3.2"* ]] || fail "find_package(pel32 4) failed for another reason: $refusal"
echo "ok: find_package(pel32 4) is refused"

# The tool, run from its installed place, and its man page.
usage=$("$prefix/bin/pelmail" --help) || fail "the installed pelmail does not run"
[[ "$usage" == usage:* ]] || fail "the installed pelmail printed no usage"
[ -f "$prefix/share/man/man1/pelmail.1" ] || fail "the man page of pelmail is not installed"
echo "ok: pelmail and its man page"
