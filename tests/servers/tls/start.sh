#!/bin/bash
# Starts the platform TLS test's server (tls_server.py) on loopback with
# certificates made for this run: a test CA, another CA, and server
# certificates that are valid, for a wrong name, expired, from the other CA,
# or for a wildcard name, whole ("*.example.test") or partial
# ("f*.example.test"). stop.sh DIR stops it and removes DIR.
#
#   start.sh DIR
#
# DIR receives the certificates, the server's log and pid, and
# tls-servers.env (the ports and CA files, read by the test).
set -euo pipefail

die() {
  echo "start.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: start.sh DIR"
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=/usr/bin/python3 # the system interpreter and its ssl module
[ -x "$PYTHON" ] || die "$PYTHON is missing"

bash "$HERE/stop.sh" "$1"
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
trap 'bash "$HERE/stop.sh" "$DIR" >/dev/null 2>&1 || true' EXIT

bash "$HERE/../make_certificates.sh" "$DIR" <<'EOF' || die "could not make the test certificates"
ca      ca         pel32 Test CA
ca      other-ca   pel32 Other CA
server  good       ca        DNS:localhost,IP:127.0.0.1      current
server  wrongname  ca        DNS:wrong.example,IP:10.9.9.9   current
server  expired    ca        DNS:localhost,IP:127.0.0.1      expired
server  unknownca  other-ca  DNS:localhost,IP:127.0.0.1      current
server  wildcard   ca        DNS:*.example.test              current
server  partialwild ca       DNS:f*.example.test             current
EOF
# Both CAs in one file, the test CA second, with the line ends of a file
# written on Windows.
cat "$DIR/other-ca.pem" "$DIR/ca.pem" | sed 's/$/\r/' >"$DIR/bundle.pem"

rm -f "$DIR/tls-servers.env"
setsid "$PYTHON" "$HERE/tls_server.py" "$DIR" >"$DIR/tls_server.log" 2>&1 </dev/null &
echo $! >"$DIR/tls_server.pid"
# Until it listens, or ends: a busy machine may take long to start it, and a
# server that hangs is the caller's time limit's to end.
until [ -f "$DIR/tls-servers.env" ]; do
  kill -0 "$(cat "$DIR/tls_server.pid")" 2>/dev/null || die "the server ended: $(cat "$DIR/tls_server.log")"
  sleep 0.1
done
trap - EXIT
echo "TLS test server: $DIR/tls-servers.env"
