#!/bin/bash
# Makes the certificates of one test run into DIR, one per line of standard
# input, in the order given (a CA before the certificates it signs):
#
#   ca NAME COMMON NAME...          a CA of its own, valid for two days
#   server NAME CA NAMES VALIDITY   a server certificate that CA signs for the
#                                   subject alternative names NAMES (such as
#                                   DNS:localhost,IP:127.0.0.1), VALIDITY being
#                                   "current" (from an hour ago for one day)
#                                   or "expired" (January 2020)
#
#   make_certificates.sh DIR <LIST
#
# Blank lines and lines starting with # are skipped. Each certificate goes to
# DIR/NAME.pem and its key to DIR/NAME.key; a CA keeps the records of what it
# signed beside them (DIR/NAME.cnf, DIR/NAME.db). A server certificate's
# common name is its first name. The keys are readable by every user: the
# servers may read them as an unprivileged user, and they guard nothing.
#
# Needs the Debian package openssl.
set -euo pipefail

die() {
  echo "make_certificates.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: make_certificates.sh DIR <LIST"
command -v openssl >/dev/null || die "the openssl command is missing (Debian package openssl)"
mkdir -p "$1"
DIR=$(cd "$1" && pwd)

make_ca() { # NAME COMMON-NAME
  local name=$1 common_name=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$common_name" \
    -keyout "$DIR/$name.key" -out "$DIR/$name.pem" 2>/dev/null ||
    die "could not make the CA $name"
  rm -rf "$DIR/$name.db"
  mkdir -p "$DIR/$name.db"
  : >"$DIR/$name.db/index.txt"
  echo 1000 >"$DIR/$name.db/serial"
  cat >"$DIR/$name.cnf" <<CONF
[ca]
default_ca = this
[this]
database = $DIR/$name.db/index.txt
new_certs_dir = $DIR/$name.db
serial = $DIR/$name.db/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CONF
}

make_server() { # NAME CA NAMES VALIDITY
  local name=$1 ca=$2 names=$3 validity=$4 start end common_name
  [ -f "$DIR/$ca.cnf" ] || die "$name: the CA $ca is not made before it"
  case $validity in
    current)
      start=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
      end=$(date -u -d '+1 day' +%Y%m%d%H%M%SZ)
      ;;
    expired)
      start=20200101000000Z
      end=20200201000000Z
      ;;
    *) die "$name: validity \"$validity\" is neither current nor expired" ;;
  esac
  common_name=${names%%,*}
  common_name=${common_name#*:}
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$common_name" \
    -keyout "$DIR/$name.key" -out "$DIR/$name.csr" 2>/dev/null ||
    die "could not make the key of $name"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$names" >"$DIR/$name.ext"
  openssl ca -batch -notext -config "$DIR/$ca.cnf" -keyfile "$DIR/$ca.key" -cert "$DIR/$ca.pem" \
    -in "$DIR/$name.csr" -out "$DIR/$name.pem" -extfile "$DIR/$name.ext" \
    -startdate "$start" -enddate "$end" 2>/dev/null || die "could not make the certificate $name"
}

mapfile -t lines
for line in "${lines[@]}"; do
  read -r kind name rest <<<"$line"
  case ${kind:-#} in
    \#*) ;;
    ca)
      [ -n "$rest" ] || die "ca $name: the common name is missing"
      make_ca "$name" "$rest"
      ;;
    server)
      read -r ca names validity extra <<<"$rest"
      if [ -z "$validity" ] || [ -n "$extra" ]; then
        die "server $name: expected CA NAMES VALIDITY"
      fi
      make_server "$name" "$ca" "$names" "$validity"
      ;;
    *) die "unknown line: $line" ;;
  esac
done
chmod 0644 "$DIR"/*.key
