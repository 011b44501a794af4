#!/usr/bin/env bash
# Many transfers from one thread, the library beside libcurl's multi
# interface (Debian, as root): `bash bench/run.sh peer [OPTIONS]` runs this.
#
#   bash bench/peer.sh [--quick] [--total N] [--concurrency 1,8,32,128]
#                      [--runs N] [--workloads NAME,...] [--record bench/RESULTS.md]
#
# Installs what is missing (the compilers, OpenSSL's and libcurl's
# development files), builds pelbench, curl_multi, bench_server and measure
# (Release, into build/, or PEL32_BUILD_DIR) and runs bench/multi.py, which
# starts bench_server itself and stops it at the end. The full setting
# (10,000 messages a case, 1, 8, 32 and 128 at once, every workload) takes
# about half an hour on 2 cores; --quick (1,000 messages, 1 and 128 at once,
# no 200 KiB sends) a few minutes. --record puts the tables and plots into
# bench/RESULTS.md (plots in bench/plots/), the previous ones into its history.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PEL32_BUILD_DIR:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

# shellcheck disable=SC1091
source "$ROOT/scripts/packages.sh"
ensure_packages cmake g++ make libssl-dev openssl libcurl4-openssl-dev curl python3

echo "== building (Release, into ${BUILD#"$ROOT"/}/)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPEL32_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelbench curl_multi bench_server measure -j"$(nproc)" >/dev/null
exec /usr/bin/python3 bench/multi.py --build "$BUILD" "$@"
