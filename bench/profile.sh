#!/usr/bin/env bash
# Where the processor time goes, for the tuning of the readers and the
# transport (Debian, as root; after bench/run.sh has built the programs):
#
#   bash bench/profile.sh [OUTDIR]
#
# Samples with `perf record -e cpu-clock` (a software clock: it works where
# the hardware counters are not offered, as in most virtual machines):
#   readers-mime-big, readers-designed-big, readers-gmime-big
#                    readbench and gmime_read on the 100 MiB message
#   readers-mime-parts, readers-designed-parts, readers-gmime-parts
#                    the same on the message of 1,000 small parts, 15 times
#   fetch, fetch-tls pelmail fetch --fast of the 100 MiB message from
#                    bench_server, plain and over implicit TLS
#   send, send-tls   pelmail send --fast of its attachment, plain and over
#                    STARTTLS
#   curl-fetch, curl-fetch-tls, curl-send-tls   curl doing the same
# and writes each profile's top functions (perf report --stdio, by shared
# object and symbol) to OUTDIR/NAME.txt (default build/bench-profile), with a
# summary of the top ten of each in OUTDIR/summary.txt. The library is the
# Release build of bench/run.sh (PEL32_BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${PEL32_BUILD_DIR:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=${1:-$BUILD/bench-profile}
case $OUT in /*) ;; *) OUT=$ROOT/$OUT ;; esac
PYTHON=/usr/bin/python3

# shellcheck disable=SC1091
source "$ROOT/scripts/packages.sh"
ensure_packages linux-perf curl openssl
for program in pelmail bench/readbench bench/gmime_read bench/bench_server; do
  [ -x "$BUILD/$program" ] || {
    echo "profile.sh: $BUILD/$program is missing: run bench/run.sh first" >&2
    exit 1
  }
done
perf record -e cpu-clock -o /dev/null -- true >/dev/null 2>&1 || {
  echo "profile.sh: perf record does not work here (kernel.perf_event_paranoid?)" >&2
  exit 1
}

rm -rf "$OUT"
mkdir -p "$OUT/data" "$OUT/certs"
TMP=/dev/shm/pel32-profile-$$
mkdir -p "$TMP"
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$TMP"
}
trap cleanup EXIT

# The messages of bench.py: 100 MiB with one base64 attachment, and 1,000
# small parts.
"$PYTHON" - "$OUT/data" <<'PY'
import os, sys
sys.path.insert(0, "bench")
import bench
folder = sys.argv[1]
bench.message_of_size(os.path.join(folder, "big.eml"), os.path.join(folder, "big.bin"),
                      "big.bin", 100 * bench.MIB)
bench.mime_message(os.path.join(folder, "send.eml"), os.path.join(folder, "big.bin"), "big.bin",
                   "One large attachment.")
bench.parts_message(os.path.join(folder, "parts.eml"))
PY
bash tests/servers/make_certificates.sh "$OUT/certs" >/dev/null <<'EOF'
ca      ca     pel32 profile ca
server  valid  ca     IP:127.0.0.1,DNS:localhost  current
EOF
CA=$OUT/certs/ca.pem

"$BUILD/bench/bench_server" --message "$OUT/data/big.eml" --cert "$OUT/certs/valid.pem" \
  --key "$OUT/certs/valid.key" --pop3 0 --pop3s 0 --smtp 0 >"$OUT/server.txt" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do
  grep -q ready "$OUT/server.txt" && break
  sleep 0.1
done
read -r _ POP3 POP3S SMTP < <(sed 's/[a-z0-9]*=//g' "$OUT/server.txt")

profile() {
  local name=$1
  shift
  rm -rf "${TMP:?}"/*
  (cd "$TMP" && perf record -q -e cpu-clock -o "$OUT/$name.data" -- "$@" >/dev/null 2>&1)
  perf report -i "$OUT/$name.data" --stdio --sort dso,symbol >"$OUT/$name.report" 2>/dev/null
  grep -v -e '^#' -e '^$' "$OUT/$name.report" | head -40 >"$OUT/$name.txt" || true
  {
    echo "== $name: $*"
    head -10 "$OUT/$name.txt"
    echo
  } >>"$OUT/summary.txt"
}

big=$OUT/data/big.eml
parts=$OUT/data/parts.eml
profile readers-mime-big "$BUILD/bench/readbench" --reader mime --out "$TMP/o" "$big"
profile readers-designed-big "$BUILD/bench/readbench" --reader designed --out "$TMP/o" "$big"
profile readers-gmime-big "$BUILD/bench/gmime_read" --out "$TMP/o" "$big"
profile readers-mime-parts "$BUILD/bench/readbench" --reader mime --out "$TMP/o" --repeat 15 "$parts"
profile readers-designed-parts "$BUILD/bench/readbench" --reader designed --out "$TMP/o" \
  --repeat 15 "$parts"
profile readers-gmime-parts "$BUILD/bench/gmime_read" --out "$TMP/o" --repeat 15 "$parts"
login=(--user bench --password bench --message 1 --dir f)
profile fetch "$BUILD/pelmail" fetch --quiet --fast --plain --server "127.0.0.1:$POP3" "${login[@]}"
profile fetch-tls "$BUILD/pelmail" fetch --quiet --fast --tls --ca-file "$CA" \
  --server "127.0.0.1:$POP3S" "${login[@]}"
mail=(--from "<bench@example.org>" --to "<sink@example.org>" --subject profile
  --text "One large attachment." --attach "$OUT/data/big.bin")
profile send "$BUILD/pelmail" send --quiet --fast --server "127.0.0.1:$SMTP" "${mail[@]}"
profile send-tls "$BUILD/pelmail" send --quiet --fast --starttls --ca-file "$CA" \
  --server "127.0.0.1:$SMTP" "${mail[@]}"
profile curl-fetch curl -sS "pop3://bench:bench@127.0.0.1:$POP3/1" -o c.eml
profile curl-fetch-tls curl -sS --cacert "$CA" "pop3s://bench:bench@127.0.0.1:$POP3S/1" -o c.eml
profile curl-send-tls curl -sS --ssl-reqd --cacert "$CA" "smtp://127.0.0.1:$SMTP" \
  --mail-from bench@example.org --mail-rcpt sink@example.org -T "$OUT/data/send.eml"
echo "== profiles in $OUT (summary.txt; perf report -i $OUT/NAME.data for more)"
