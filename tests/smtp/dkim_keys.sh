#!/bin/bash
# Makes the DKIM keys of the signing tests into DIR, anew for each run:
# rsa.pem (RSA, 2048 bits), ed.pem (Ed25519), ec.pem (EC P-256, a type no
# signature takes) and small.pem (RSA, 512 bits, too small to sign).
#
#   dkim_keys.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: dkim_keys.sh DIR" >&2; exit 2; }
rm -rf "$1"
mkdir -p "$1"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1/rsa.pem" 2>/dev/null
openssl genpkey -algorithm ED25519 -out "$1/ed.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1/ec.pem"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out "$1/small.pem" 2>/dev/null
