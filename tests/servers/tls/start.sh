#!/bin/bash
# Starts the platform TLS test's server (tls_server.py) on loopback with
# certificates made for this run: a test CA, another CA, and server
# certificates that are valid, for a wrong name, expired, or from the other
# CA. stop.sh DIR stops it and removes DIR.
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
command -v openssl >/dev/null || die "the openssl command is missing"
[ -x "$PYTHON" ] || die "$PYTHON is missing"

bash "$HERE/stop.sh" "$1"
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
trap 'bash "$HERE/stop.sh" "$DIR" >/dev/null 2>&1 || true' EXIT

# A CA made for this run and valid for two days.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$DIR/$1.key" -out "$DIR/$1.pem" \
    -days 2 -subj "/CN=$2" 2>/dev/null
  mkdir -p "$DIR/$1.db"
  : >"$DIR/$1.db/index.txt"
  echo 1000 >"$DIR/$1.db/serial"
  cat >"$DIR/$1.cnf" <<CONF
[ca]
default_ca = this
[this]
database = $DIR/$1.db/index.txt
new_certs_dir = $DIR/$1.db
serial = $DIR/$1.db/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CONF
}

# A server certificate: NAME CA SUBJECT-ALT-NAMES START END (dates as
# YYYYMMDDHHMMSSZ), on the one server key.
make_server() {
  local name=$1 ca=$2 names=$3 start=$4 end=$5
  openssl req -new -key "$DIR/server.key" -out "$DIR/$name.csr" -subj "/CN=${names#*:}" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$names" >"$DIR/$name.ext"
  openssl ca -batch -notext -config "$DIR/$ca.cnf" -keyfile "$DIR/$ca.key" -cert "$DIR/$ca.pem" \
    -in "$DIR/$name.csr" -out "$DIR/$name.pem" -extfile "$DIR/$name.ext" \
    -startdate "$start" -enddate "$end" 2>/dev/null || die "could not make the $name certificate"
}

make_ca ca "pel32 Test CA"
make_ca other-ca "pel32 Other CA"
openssl genrsa -out "$DIR/server.key" 2048 2>/dev/null
now=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+1 day' +%Y%m%d%H%M%SZ)
here_names="DNS:localhost,IP:127.0.0.1"
make_server good ca "$here_names" "$now" "$later"
make_server wrongname ca "DNS:wrong.example,IP:10.9.9.9" "$now" "$later"
make_server expired ca "$here_names" 20200101000000Z 20200201000000Z
make_server unknownca other-ca "$here_names" "$now" "$later"
# Both CAs in one file, the test CA second, with the line ends of a file
# written on Windows.
cat "$DIR/other-ca.pem" "$DIR/ca.pem" | sed 's/$/\r/' >"$DIR/bundle.pem"

rm -f "$DIR/tls-servers.env"
setsid "$PYTHON" "$HERE/tls_server.py" "$DIR" >"$DIR/tls_server.log" 2>&1 </dev/null &
echo $! >"$DIR/tls_server.pid"
for _ in $(seq 100); do
  [ -f "$DIR/tls-servers.env" ] && break
  kill -0 "$(cat "$DIR/tls_server.pid")" 2>/dev/null || die "the server ended: $(cat "$DIR/tls_server.log")"
  sleep 0.1
done
[ -f "$DIR/tls-servers.env" ] || die "the server did not start listening"
trap - EXIT
echo "TLS test server: $DIR/tls-servers.env"
