#!/usr/bin/env bash
# Installs what the build and the tests need, runs the demo as the README
# gives it in a clean clone of the repository, then builds and runs the whole
# test suite twice: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build; then the Windows stage
# (scripts/windows/test-windows.sh: the suite built for Windows, run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

# libpython3.11-testsuite, s-nail and mpack give the real-world message
# corpus of the modern-fetching test (tests/mime/corpus_realserver_test.cpp).
# python3-venv: the README's Python steps make a virtual environment
# (tests/bindings/python_readme_steps.sh runs them as written).
# procmail gives formail, which reads back the mbox that pelmail fetch --mbox
# delivers to (tests/tools/pelmail_realserver_test.cpp).
# libgmime-3.0-dev: the message shapes test reads what it sent back with
# GMime too (tests/smtp/shapes_realserver_test.cpp).
# python3-dkim (with python3-nacl for Ed25519) and libmail-dkim-perl (with
# libnet-dns-perl) verify the signed messages (tests/smtp/dkim_verify.*).
packages=(cmake g++ make googletest libgtest-dev python3-aiosmtpd dovecot-pop3d dovecot-imapd curl clang libclang-rt-14-dev
  pkg-config python3-build python3-setuptools python3-wheel python3-pip python3-venv mono-mcs mono-runtime libssl-dev openssl
  libpython3.11-testsuite s-nail mpack git ccache libgmime-3.0-dev procmail python3-dkim python3-nacl libmail-dkim-perl libnet-dns-perl)
# jq reads pelmail fetch --json's lines (tests/tools/pelmail_json_realserver_test.cpp).
packages+=(jq)
# git-email hands a patch to pelmail sendmail (tests/tools/pelmail_realserver_test.cpp).
packages+=(git-email)
source scripts/packages.sh
ensure_packages "${packages[@]}"

jobs=$(nproc)

# The README's first command, exactly as a newcomer runs it: `bash
# scripts/demo.sh` in a fresh clone of what is committed, so that it builds
# into a build/ of its own and nothing left here by earlier builds helps it.
#
# The demo's Release build and the normal build's test of the README's
# Install steps (tests/install/without_gtest_test.sh) compile the same
# objects, each in a folder of its own under /tmp: ccache, which CMake takes
# from these variables, compiles them once.
release_cache=(CCACHE_BASEDIR=/tmp CCACHE_NOHASHDIR=1 CMAKE_C_COMPILER_LAUNCHER=ccache
  CMAKE_CXX_COMPILER_LAUNCHER=ccache)
echo "== the demo, in a clean clone"
demo_dir=$(mktemp -d /tmp/pel32-demo.XXXXXX)
git clone -q "$PWD" "$demo_dir/pel32"
(cd "$demo_dir/pel32" && env "${release_cache[@]}" bash scripts/demo.sh)
rm -rf "$demo_dir"
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPEL32_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # Most tests spend their time waiting on sockets, not computing: twice as
  # many at once as there are cores (the real-server tests still run one at
  # a time, under their resource lock).
  (cd "$dir" && ctest -j"$((2 * jobs))" --output-on-failure --timeout 300)
}

echo "== normal build"
export "${release_cache[@]}"
run_suite build/test-normal -DPEL32_SANITIZE=OFF
unset CCACHE_BASEDIR CCACHE_NOHASHDIR CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
echo "== sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/test-sanitize -DPEL32_SANITIZE=ON -DPEL32_BENCH=OFF
# The normal build has compiled the benchmarks already. Each fuzz target runs
# 10 s here, two at a time: its seed corpus replays in well under a second,
# so a regression on it shows; a longer search is `bash scripts/fuzz.sh SECONDS`.
echo "== fuzz targets, a short run of each"
bash scripts/fuzz.sh 10
echo "== Windows stage (mingw-w64 and Wine)"
# The test command runs the DLL-level test on the 32-bit DLL too, installing
# 32-bit Wine for it (about a minute and 1.5 GB on a fresh machine).
PEL32_WINE32=${PEL32_WINE32:-1} bash scripts/windows/test-windows.sh
