#!/usr/bin/env bash
# The cost of DKIM signing: pelmail sends one message with a 10 MiB
# attachment to bench_server's SMTP sink on loopback, unsigned, signed with
# an RSA key of 2048 bits, with an Ed25519 key, and with both, RUNS times
# each in turn, under bench/measure; prints the medians of the processor
# time (user + system) and the wall time of each, and the signed runs'
# processor time over the unsigned one's.
#
#   bash bench/dkim.sh [RUNS]     (default 5; a Release build in build/,
#                                  or PEL32_BUILD_DIR, made when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PEL32_BUILD_DIR:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
RUNS=${1:-5}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPEL32_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target pelmail measure bench_server >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/att.bin"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.pem" 2>/dev/null
openssl genpkey -algorithm ED25519 -out "$work/ed.pem"
"$BUILD/bench/bench_server" --smtp 0 >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*smtp=\([0-9]*\).*/\1/p' "$work/server.out")
[ -n "$port" ] || { echo "bench_server did not start" >&2; exit 1; }

rsa=(--dkim-selector rsa --dkim-key "$work/rsa.pem")
ed=(--dkim-selector ed --dkim-key "$work/ed.pem")
run() { # NAME ARGS...
  local name=$1
  shift
  "$BUILD/bench/measure" "$work/$name.times" "$BUILD/pelmail" send --server "127.0.0.1:$port" \
    --plain --from a@example.org --to b@example.org --subject bench --text "ten MiB" \
    --attach "$work/att.bin" --quiet "$@"
  cat "$work/$name.times" >>"$work/$name.all"
}
for _ in $(seq "$RUNS"); do
  run unsigned
  run rsa --dkim-domain example.org "${rsa[@]}"
  run ed25519 --dkim-domain example.org "${ed[@]}"
  run both --dkim-domain example.org "${rsa[@]}" "${ed[@]}"
done

/usr/bin/python3 - "$work" <<'EOF'
import statistics
import sys

work = sys.argv[1]
rows = {}
for name in ("unsigned", "rsa", "ed25519", "both"):
    lines = [l.split() for l in open(f"{work}/{name}.all") if l.strip()]
    cpu = statistics.median(float(l[1]) + float(l[2]) for l in lines)
    wall = statistics.median(float(l[0]) for l in lines)
    rows[name] = (cpu, wall, len(lines))
base = rows["unsigned"][0]
print("| send of 10 MiB | CPU s (median) | wall s (median) | CPU / unsigned | runs |")
print("|---|---|---|---|---|")
for name, (cpu, wall, n) in rows.items():
    print(f"| {name} | {cpu:.3f} | {wall:.3f} | {cpu / base:.2f} | {n} |")
EOF
