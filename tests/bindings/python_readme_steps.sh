#!/usr/bin/env bash
# Runs the README's Python steps as they are written (the first ```sh block
# of its "## Python" section) in a fresh home directory, from a copy of the
# sources that has a build/ directory beside the bindings, as a CMake build
# leaves one; then the environment they made loads the built library.
#
# The steps run once with Debian's interpreter first on the PATH, and once
# more with the python3 that the caller's PATH finds first when that is
# another one (a pyenv or hand-built Python, say). Either way the virtual
# environment the steps make sees no site-packages but its own, so no
# setuptools, wheel or build module: what the steps need must come with pip
# and the package itself.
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

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

steps=$(awk '/^## Python$/ { section = 1; next }
             /^## / { section = 0 }
             section && /^```sh$/ { block = 1; next }
             block && /^```$/ { exit }
             block { print }' "$source_dir/README.md")
[ -n "$steps" ] || fail "no sh block in the README's Python section"

# The interpreters to run the steps with: a folder to put first on the PATH
# for each.
paths=(/usr/bin:/bin)
other=$(command -v python3 || true)
if [ -n "$other" ] && [ "$(readlink -f "$other")" != "$(readlink -f /usr/bin/python3)" ] &&
  "$other" -c 'import sys; sys.exit(sys.version_info < (3, 9))' 2>/dev/null; then
  paths+=("$(dirname "$other"):/usr/bin:/bin")
fi

for path in "${paths[@]}"; do
  run=$work/run
  rm -rf "$run"
  mkdir -p "$run/home" "$run/src/build"
  cp -r "$source_dir/bindings" "$run/src/"
  interpreter=$(PATH=$path command -v python3)
  echo "== with $interpreter ($(PATH=$path python3 --version 2>&1))"
  while IFS= read -r step; do
    if [[ $step == apt-get\ install* ]]; then
      packages=${step#apt-get install }
      packages=${packages%%#*}
      for package in $packages; do
        dpkg -s "$package" >/dev/null 2>&1 || fail "$package is not installed"
      done
      continue
    fi
    echo "+ $step"
    # Nothing from the caller's Python setup leaks in, and pip has no
    # index to download from: the steps must work offline.
    (cd "$run/src" && env -u PYTHONPATH -u PYTHONHOME -u VIRTUAL_ENV HOME="$run/home" PATH="$path" \
      PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore \
      bash -euo pipefail -c "$step") >"$work/step.log" 2>&1 ||
      { cat "$work/step.log" >&2; fail "the step failed with $interpreter: $step"; }
    tail -n 1 "$work/step.log"
  done <<<"$steps"

  python=$run/home/.venvs/pel32/bin/python
  [ -x "$python" ] || fail "the steps made no environment at ~/.venvs/pel32"
  "$python" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)' ||
    fail "~/.venvs/pel32 is not a virtual environment"
  got=$(cd "$run" && PEL32_LIBRARY="$library" LD_PRELOAD="$preload" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$python" -c '
import pel32
with pel32.Library(channels=1) as lib:
    pel32.verify_format("Name <user@example.org>")
    print(pel32.__file__.startswith("'"$run"'/home/.venvs/"), lib.channels)
')
  [ "$got" = "True 1" ] || fail "the environment's package printed '$got'"
  wheel=$(ls "$run/src/dist/"pel32-*-py3-none-any.whl 2>/dev/null) || fail "the steps made no wheel in dist/"
  # The wheel holds the package whole, the type marker included.
  "$python" - "$wheel" <<'PY' || fail "the wheel is incomplete"
import sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
wanted = {"pel32/__init__.py", "pel32/api.py", "pel32/_native.py", "pel32/constants.py",
          "pel32/py.typed"}
missing = wanted - names
if missing or not any(n.endswith(".dist-info/RECORD") for n in names):
    sys.exit("missing: %s" % sorted(missing))
PY
  echo "ok: the README's Python steps work as written with $interpreter"
done
