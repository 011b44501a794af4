#!/usr/bin/env bash
# Runs the DLL-level test (tests/dll/dll_call_test.c) under Wine against the
# real SMTP and POP3 servers on loopback, for each build directory named
# (default: build/win64, and build/win32 when 32-bit Wine is installed).
# Build them first with scripts/windows/build-windows.sh.
#
#   bash scripts/windows/dll-test-wine.sh [BUILD_DIR...]
#
# The Wine prefix lives in build/wine (made on first use), never in the home
# directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
  dirs=(build/win64)
  if dpkg -s wine32 >/dev/null 2>&1; then
    dirs+=(build/win32)
  else
    echo "32-bit Wine (wine32) is not installed: the 32-bit DLL is not run"
  fi
fi
for d in "${dirs[@]}"; do
  [ -f "$d/dll_call_test.exe" ] || {
    echo "dll-test-wine.sh: $d/dll_call_test.exe is missing" \
      "(bash scripts/windows/build-windows.sh)" >&2
    exit 1
  }
done

source "$root/scripts/windows/wine-prefix.sh"
wineserver -p
trap 'wineserver -k || true
  bash tests/servers/mail/stop.sh "$servers" >/dev/null 2>&1 || true' EXIT

servers=$root/build/wine-servers
bash tests/servers/mail/start.sh "$servers"
set -a
# shellcheck disable=SC1091
. "$servers/servers.env"
set +a

failed=0
for d in "${dirs[@]}"; do
  work=$root/$d/dll-test-work
  rm -rf "$work"
  mkdir -p "$work"
  echo "== $d"
  # The Unix root is drive Z: for the Windows program.
  if (cd "$d" && wine dll_call_test.exe "Z:${work//\//\\}"); then
    echo "$d: DLL-level test passed"
  else
    echo "$d: DLL-level test FAILED"
    failed=1
  fi
done
exit $failed
