#!/usr/bin/env bash
# Builds the Python package's wheel (bindings/python) with the system's
# Python, installs it into a temporary target directory, and with it sends a
# message with a binary attachment through the real SMTP server and fetches
# it back from the real POP3 server (the ctest real_servers fixture); then
# reads, searches, flags, moves, appends to and waits on IMAP folders; last
# it runs the README's program that routes messages by sender and subject.
#
#   python_realserver_test.sh SOURCE_DIR LIBRARY [PRELOAD]
#
# PRELOAD: the sanitizer runtimes a sanitizer build's library needs loaded
# first.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: python_realserver_test.sh SOURCE_DIR LIBRARY [PRELOAD]" >&2; exit 2; }
source_dir=$1
library=$(readlink -f "$2")
preload=${3:-}
: "${PEL32_SERVERS_ENV:?the real servers are not running (PEL32_SERVERS_ENV is unset)}"
python=/usr/bin/python3 # Debian's, with python3-build, python3-setuptools and pip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build writes beside its sources: it works on a copy.
cp -r "$source_dir/bindings/python" "$work/src"
"$python" -m build --wheel --no-isolation --outdir "$work/dist" "$work/src" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }
wheel=$(ls "$work"/dist/pel32-*-py3-none-any.whl)
PIP_ROOT_USER_ACTION=ignore "$python" -m pip install --quiet --disable-pip-version-check --no-deps --no-index --target "$work/site" "$wheel"
[ -f "$work/site/pel32/py.typed" ] || { echo "FAIL: the wheel lacks py.typed" >&2; exit 1; }
echo "ok: built and installed $(basename "$wheel")"

cd "$work"
# The interpreter's own allocations are not the library's: no leak report.
PYTHONPATH="$work/site" PEL32_LIBRARY="$library" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$python" "$source_dir/tests/bindings/python_realserver_check.py" "$PEL32_SERVERS_ENV" "$work"
# The IMAP side, on the same servers.
PYTHONPATH="$work/site" PEL32_LIBRARY="$library" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$python" "$source_dir/tests/bindings/python_imap_check.py" "$PEL32_SERVERS_ENV" "$work"
# The README's program that routes messages by their decoded sender and
# subject, as written.
PYTHONPATH="$work/site" PEL32_LIBRARY="$library" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$python" "$source_dir/tests/bindings/python_readme_router_check.py" "$source_dir" "$PEL32_SERVERS_ENV" "$work"
