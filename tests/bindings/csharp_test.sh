#!/usr/bin/env bash
# Compiles the C# declarations (bindings/csharp/Pel32.cs) with mcs, warnings
# as errors, together with a small program that calls the library through
# them, and runs that program with Mono against the built shared library
# (PEL32.dll mapped to it), so that each declaration is tried on the real
# functions.
#
#   csharp_test.sh SOURCE_DIR LIBRARY [PRELOAD]
#
# PRELOAD: the sanitizer runtimes a sanitizer build's library needs loaded
# first.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: csharp_test.sh SOURCE_DIR LIBRARY [PRELOAD]" >&2; exit 2; }
source_dir=$1
library=$(readlink -f "$2")
preload=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/Smoke.cs" <<'CS'
using System;
using System.Text;
using Pel32Library;

static class Smoke
{
    static int Main()
    {
        if (Pel32.pelAttach(1) != 1) return 1;
        // The profile of the declarations' example: a known code.
        if (Pel32.pelIntegerParam(0, Pel32.PARAM_PROFILE, Pel32.PEL_PROFILE_CURRENT) != 1) return 1;
        if (Pel32.pelIntegerParam(0, Pel32.PARAM_PROFILE, Pel32.PEL_PROFILE_DESIGNED) != 1) return 1;
        var text = new byte[128];
        int placed = Pel32.pelErrorText(0, Pel32.PEL_ERR_BAD_CHANNEL, text, text.Length);
        var encoded = new byte[16];
        int length = Pel32.pelEncodeBuffer(Encoding.ASCII.GetBytes("pel"), encoded, 3);
        var line = new byte[64];
        int copied = Pel32.pelExtractLine("one\r\ntwo\r\n", 2, line, line.Length);
        Console.WriteLine("{0:x}|{1}|{2}|{3}|{4}|{5}", Pel32.pelStatistics(0, Pel32.STAT_VERSION),
                          Pel32.pelVerifyFormat("<a@b.example>"),
                          Pel32.pelIntegerParam(0, Pel32.PARAM_FAST_MODE, 1),
                          Encoding.ASCII.GetString(text, 0, placed),
                          Encoding.ASCII.GetString(encoded, 0, length).TrimEnd(),
                          Encoding.ASCII.GetString(line, 0, copied).TrimEnd());
        return Pel32.pelRelease() == 1 ? 0 : 1;
    }
}
CS
mcs -warnaserror+ -target:exe -out:"$work/Smoke.exe" "$source_dir/bindings/csharp/Pel32.cs" \
  "$work/Smoke.cs"
echo "ok: Pel32.cs compiles"

cat >"$work/Smoke.exe.config" <<CONFIG
<configuration>
  <dllmap dll="PEL32.dll" target="$library"/>
</configuration>
CONFIG
# The runtime's own allocations are not the library's: no leak report.
got=$(LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  mono "$work/Smoke.exe")
expected="332|1|1|Channel out of range.|cGVs|two"
if [ "$got" != "$expected" ]; then
  echo "FAIL: the C# program printed '$got', expected '$expected'" >&2
  exit 1
fi
echo "ok: the C# declarations call the library"
