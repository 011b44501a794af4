#!/usr/bin/env bash
# The pel32 benchmarks, in one command (Debian, as root):
#
#   bash bench/run.sh [--runs N] [--multi-runs N] [--silent-seconds S]
#                      [--cases send,fetch,tls,multi,silent,readers,server,imap]
#   bash bench/run.sh peer [--quick] [--total N] [--record bench/RESULTS.md] ...
#
# `peer` runs the many-transfers case against libcurl's multi interface
# instead (bench/peer.sh, which documents its options); the rest of this
# comment is about the other cases.
#
# Installs what is missing (postfix for its smtp-sink, curl, strace, the
# servers of the tests, GMime 3 and the message corpus of the tests), builds
# pelmail, pelbench and the programs of the reader and server cases (Release,
# into build/, or PEL32_BUILD_DIR), starts smtp-sink, an SMTP sink with
# STARTTLS (bench/tls_sink.py, on the certificate start.sh makes) and the test
# servers (aiosmtpd and Dovecot, tests/servers/mail/start.sh) on loopback
# ports, and runs bench/bench.py, which prints one table of medians per case:
# the library in its default mode and in fast mode beside its peers (curl,
# and Python's smtplib for the small messages), each with its ratio to the
# peer, the processor time of a wait on a silent server, the readers fed
# from memory beside GMime and Python's email (readers), the library and
# curl against bench/bench_server beside the loopback's own copy rate
# (server; bench.py starts that server itself), pelmail fetch --imap beside
# Python's imaplib and curl for one 10 MiB message and 1,000 small ones over
# one connection from bench_server (imap), and the figures against the
# targets. The files of the reader and server cases go to a tmpfs (/dev/shm,
# or one mounted for the run; PEL32_BENCH_TMPFS names another folder). The
# tables are also written to build/bench-run/tables.md. Everything started is
# stopped at the end, also when a step fails. Not part of the test command; it
# takes about half an hour (`--runs 1` for a quick look).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = peer ]; then
  shift
  exec bash bench/peer.sh "$@"
fi
ROOT=$(pwd)
BUILD=${PEL32_BUILD_DIR:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
PYTHON=/usr/bin/python3

# libgmime-3.0-dev and pkg-config: the GMime program of the reader case
# (bench/gmime_read.c); libpython3.11-testsuite, s-nail and mpack: the
# real-world message corpus it reads (tests/mime/make_corpus.sh).
packages=(cmake g++ make libssl-dev openssl python3-aiosmtpd dovecot-pop3d postfix curl strace time
  pkg-config libgmime-3.0-dev libpython3.11-testsuite s-nail mpack)
source "$ROOT/scripts/packages.sh"
# Postfix is wanted for its smtp-sink only: no mail system is set up.
PACKAGES_BEFORE_INSTALL='echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections' \
  ensure_packages "${packages[@]}"
SINK=$(PATH=$PATH:/usr/sbin:/sbin command -v smtp-sink) || {
  echo "run.sh: smtp-sink not found (Debian package postfix)" >&2
  exit 1
}

echo "== building (Release, into ${BUILD#"$ROOT"/}/)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPEL32_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pelmail pelbench readbench gmime_read bench_server measure \
  -j"$(nproc)" >/dev/null

WORK=$BUILD/bench-run
SERVERS=$WORK/servers
rm -rf "$WORK"
mkdir -p "$WORK"
SINK_PID=
TLS_SINK_PID=
MOUNTED=
# The attachments of the reader and server cases are written to a tmpfs, so
# that no disk sets their pace.
if [ -n "${PEL32_BENCH_TMPFS:-}" ]; then
  TMPFS=$PEL32_BENCH_TMPFS
elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  TMPFS=/dev/shm/pel32-bench-$$
else
  TMPFS=$WORK/tmpfs
  mkdir -p "$TMPFS"
  mount -t tmpfs -o size=4g pel32-bench "$TMPFS"
  MOUNTED=1
fi
cleanup() {
  if [ -n "$SINK_PID" ]; then kill "$SINK_PID" 2>/dev/null || true; fi
  if [ -n "$TLS_SINK_PID" ]; then kill "$TLS_SINK_PID" 2>/dev/null || true; fi
  bash "$ROOT/tests/servers/mail/stop.sh" "$SERVERS" || true
  if [ -n "$MOUNTED" ]; then umount "$TMPFS" || true; else rm -rf "$TMPFS"; fi
}
trap cleanup EXIT

echo "== starting the servers"
bash tests/servers/mail/start.sh "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/servers.env"

read -r SINK_PORT TLS_SINK_PORT < <("$PYTHON" -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
')
# smtp-sink accepts and drops every message; as root it must drop to a user.
"$SINK" -u nobody "127.0.0.1:$SINK_PORT" 256 </dev/null >"$WORK/smtp-sink.log" 2>&1 &
SINK_PID=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$SINK_PORT") 2>/dev/null && break
  sleep 0.1
done
(exec 3<>"/dev/tcp/127.0.0.1/$SINK_PORT") 2>/dev/null || {
  echo "run.sh: smtp-sink did not start:" >&2
  cat "$WORK/smtp-sink.log" >&2
  exit 1
}
echo "smtp-sink on 127.0.0.1:$SINK_PORT"

"$PYTHON" bench/tls_sink.py "$TLS_SINK_PORT" "$SERVERS/tls/valid.pem" "$SERVERS/tls/valid.key" \
  </dev/null >"$WORK/tls-sink.log" 2>&1 &
TLS_SINK_PID=$!
for _ in $(seq 50); do
  grep -q ready "$WORK/tls-sink.log" && break
  sleep 0.1
done
grep -q ready "$WORK/tls-sink.log" || {
  echo "run.sh: the STARTTLS sink did not start:" >&2
  cat "$WORK/tls-sink.log" >&2
  exit 1
}
echo "STARTTLS sink on 127.0.0.1:$TLS_SINK_PORT"

echo "== machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)," \
  "$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$PYTHON" bench/bench.py --pelmail "$BUILD/pelmail" --pelbench "$BUILD/bench/pelbench" \
  --work "$WORK/run" --sink-port "$SINK_PORT" --pop3-port "$POP3_PORT" \
  --user "$POP3_USER" --password "$POP3_PASSWORD" --maildir "$MAILDIR" \
  --tls-sink-port "$TLS_SINK_PORT" --pop3s-port "$POP3S_PORT" --ca-file "$CA_FILE" \
  --measure "$BUILD/bench/measure" --readbench "$BUILD/bench/readbench" \
  --gmime-read "$BUILD/bench/gmime_read" --bench-server "$BUILD/bench/bench_server" \
  --cert "$SERVERS/tls/valid.pem" --key "$SERVERS/tls/valid.key" --tmpfs "$TMPFS" \
  --output "$WORK/tables.md" "$@"
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== tables written to $WORK/tables.md"
