#!/usr/bin/env bash
# Runs the README's Python steps as they are written (the first ```sh block
# of its "## Python" section) in a fresh home directory, from a copy of the
# sources that has a build/ directory beside the bindings, as a CMake build
# leaves one; then the environment they made loads the built library.
#
#   python_readme_steps.sh SOURCE_DIR LIBRARY [PRELOAD]
#
# The packages the steps install as root (apt-get) are the test command's
# own; a missing one fails the test instead of being installed here.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: python_readme_steps.sh SOURCE_DIR LIBRARY [PRELOAD]" >&2; exit 2; }
source_dir=$1
library=$(readlink -f "$2")
preload=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

steps=$(awk '/^## Python$/ { section = 1; next }
             /^## / { section = 0 }
             section && /^```sh$/ { block = 1; next }
             block && /^```$/ { exit }
             block { print }' "$source_dir/README.md")
[ -n "$steps" ] || { echo "FAIL: no sh block in the README's Python section" >&2; exit 1; }

mkdir -p "$work/home" "$work/src/build"
cp -r "$source_dir/bindings" "$work/src/"
cd "$work/src"
while IFS= read -r step; do
  if [[ $step == apt-get\ install* ]]; then
    packages=${step#apt-get install }
    packages=${packages%%#*}
    for package in $packages; do
      dpkg -s "$package" >/dev/null 2>&1 || { echo "FAIL: $package is not installed" >&2; exit 1; }
    done
    continue
  fi
  echo "+ $step"
  # Debian's interpreters, as on a fresh machine: no other python3 first.
  HOME=$work/home PATH=/usr/bin:/bin bash -euo pipefail -c "$step" >"$work/step.log" 2>&1 ||
    { cat "$work/step.log" >&2; echo "FAIL: the step failed: $step" >&2; exit 1; }
  tail -n 1 "$work/step.log"
done <<<"$steps"

python=$work/home/.venvs/pel32/bin/python
[ -x "$python" ] || { echo "FAIL: the steps made no environment at ~/.venvs/pel32" >&2; exit 1; }
got=$(cd "$work" && PEL32_LIBRARY="$library" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$python" -c '
import pel32
with pel32.Library(channels=1) as lib:
    pel32.verify_format("Name <user@example.org>")
    print(pel32.__file__.startswith("'"$work"'/home/.venvs/"), lib.channels)
')
[ "$got" = "True 1" ] || { echo "FAIL: the environment's package printed '$got'" >&2; exit 1; }
ls "$work/src/dist/"pel32-*-py3-none-any.whl >/dev/null ||
  { echo "FAIL: the steps made no wheel in dist/" >&2; exit 1; }
echo "ok: the README's Python steps work as written, with a build/ directory beside them"
