#!/usr/bin/env bash
# The README's Install steps on a machine without GoogleTest: the commands of
# its Install section, run as written on a copy of the source tree, with
# GoogleTest hidden from CMake and the install sent to a temporary prefix.
# The library, its header and pelmail must be installed and pelmail must run.
# Then asking for the tests (-DPEL32_TESTS=ON) without GoogleTest must stop
# the configuration with a message that says what is missing and how to go on.
#
#   without_gtest_test.sh SOURCE_DIR [COMPILER_LAUNCHER]
#
# COMPILER_LAUNCHER (ccache, say) is handed on to the build, as the build
# running the test uses it.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: without_gtest_test.sh SOURCE_DIR [COMPILER_LAUNCHER]" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
launcher=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir "$work/src"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

# The Install section's commands: its first indented block of cmake lines.
mapfile -t steps < <(awk '/^## Install$/ {on = 1; next} on && /^## / {exit}
  on && /^    cmake / {sub(/^    /, ""); sub(/ +#.*$/, ""); print; seen = 1; next}
  on && seen {exit}' "$source_dir/README.md")
[ ${#steps[@]} -ge 3 ] || fail "the README's Install section has no configure, build and install commands"

# What the machine lacks is GoogleTest; where the install goes is ours.
cmake() {
  local extra=()
  case " $* " in
  *" -S "*)
    extra=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
    [ -z "$launcher" ] || extra+=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")
    ;;
  *" --install "*) extra=(--prefix "$work/prefix") ;;
  esac
  command cmake "$@" "${extra[@]}"
}
prefix_was_given=0
for step in "${steps[@]}"; do
  echo "+ $step"
  # --prefix in the README's own line would send the install elsewhere.
  case $step in *--prefix*) prefix_was_given=1 ;; esac
  (cd "$work/src" && eval "$step") >"$work/step.log" 2>&1 || {
    cat "$work/step.log" >&2
    fail "'$step' failed without GoogleTest"
  }
done
[ $prefix_was_given -eq 0 ] || fail "the README's install line names a prefix of its own"

[ ! -e "$work/src/build/tests" ] || fail "the tests were configured without GoogleTest"
[ -f "$work/prefix/include/pel32.h" ] || fail "pel32.h is not installed"
lib=$(find "$work/prefix" -name 'libpel32.so.1' | head -n 1)
[ -n "$lib" ] || fail "libpel32.so.1 is not installed"
version=$("$work/prefix/bin/pelmail" --version) || fail "the installed pelmail does not run"
echo "ok: installed without GoogleTest ($version)"

# Tests asked for, GoogleTest missing: a clear error, not a half-made build.
if command cmake -S "$work/src" -B "$work/tests-on" -DPEL32_TESTS=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/on.log" 2>&1; then
  fail "-DPEL32_TESTS=ON configured without GoogleTest"
fi
grep -q "PEL32_TESTS is ON" "$work/on.log" || { cat "$work/on.log" >&2; fail "the error does not name PEL32_TESTS"; }
grep -q "GoogleTest" "$work/on.log" || { cat "$work/on.log" >&2; fail "the error does not name GoogleTest"; }
echo "ok: -DPEL32_TESTS=ON without GoogleTest stops with a clear error"
