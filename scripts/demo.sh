#!/usr/bin/env bash
# The pel32 demo, in one command on a fresh Debian machine (as root):
#
#   bash scripts/demo.sh
#
# Installs what is missing, builds the library and the pelmail tool (Release,
# into build/), starts a real SMTP server (aiosmtpd) and real POP3 and IMAP
# servers (Dovecot) on loopback ports with throw-away configuration and a
# test CA made for this run, sends a message with a text and two attachments
# with `pelmail send` over STARTTLS with a login, lists it over POP3 (STLS)
# and IMAP (STARTTLS), fetches it back with `pelmail fetch`, and shows that
# both attachments arrived byte-identical. Every connection is encrypted and
# its certificate checked against the test CA (--ca-file). The servers are
# stopped at the end, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
# The build directory; build/ unless PEL32_BUILD_DIR names another one.
BUILD=${PEL32_BUILD_DIR:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

step() { printf '\n== %s\n' "$*"; }

# ---------------------------------------------------------------- packages
# The mail servers' own packages are installed by the script that starts
# them (tests/servers/mail/start.sh).
packages=(cmake g++ make libssl-dev openssl)
source "$ROOT/scripts/packages.sh"
ensure_packages "${packages[@]}"

# ---------------------------------------------------------------- build
step "building (Release, into ${BUILD#"$ROOT"/}/)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPEL32_TESTS=OFF -DPEL32_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target pelmail -j"$(nproc)" >/dev/null
PELMAIL=$BUILD/pelmail
echo "built $PELMAIL"

# ---------------------------------------------------------------- servers
WORK=$BUILD/demo
SERVERS=$WORK/servers
rm -rf "$WORK"
mkdir -p "$WORK/files"
stop_servers() { bash "$ROOT/tests/servers/mail/stop.sh" "$SERVERS" || true; }
trap stop_servers EXIT

step "starting the mail servers on loopback"
bash tests/servers/mail/start.sh "$SERVERS"
# shellcheck disable=SC1091
source "$SERVERS/servers.env"

# The tool runs from the demo directory with short relative paths: the
# library keeps the paths it writes within 128 characters.
cd "$WORK"

# ---------------------------------------------------------------- send
step "making two attachments"
head -c 300000 /dev/urandom >files/random.bin
{
  echo "Quarterly figures"
  for i in $(seq 1 40); do echo "line $i: $((i * i)) units, all fine"; done
} >files/report.txt
ls -l files

# Every command checks the servers' certificate against the CA that start.sh
# made for this run, as it checks a real server's against the system's roots.
TLS=(--ca-file "$CA_FILE")

step "pelmail send (STARTTLS, with a login)"
"$PELMAIL" send --server "127.0.0.1:$STARTTLS_PORT" --starttls "${TLS[@]}" \
  --user "$POP3_USER" --password "$POP3_PASSWORD" \
  --from 'Demo Sender <sender@example.org>' \
  --to 'Demo Reader <reader@example.org>' \
  --subject 'pel32 demo: two attachments' \
  --text $'Hello,\n\nthis message was sent by pelmail and carries two attachments.\n' \
  --attach 'files/random.bin|data.bin,files/report.txt'

# ---------------------------------------------------------------- list, fetch
step "pelmail list (POP3, STLS)"
"$PELMAIL" list --server "127.0.0.1:$POP3_PORT" "${TLS[@]}" --user "$POP3_USER" --password "$POP3_PASSWORD"

step "pelmail list --imap (IMAP, STARTTLS)"
"$PELMAIL" list --imap --server "127.0.0.1:$IMAP_PORT" "${TLS[@]}" --user "$POP3_USER" \
  --password "$POP3_PASSWORD"

step "pelmail fetch (POP3, STLS)"
"$PELMAIL" fetch --server "127.0.0.1:$POP3_PORT" "${TLS[@]}" --user "$POP3_USER" \
  --password "$POP3_PASSWORD" --dir fetched

# ---------------------------------------------------------------- compare
step "checksums (MD5), sent and fetched side by side"
status=0
printf '%-51s   %s\n' "sent" "fetched"
compare() {
  local sent=$1 got=$2 a b verdict=identical
  a=$(md5sum <"$sent" | cut -d' ' -f1)
  b=$( (md5sum <"$got" | cut -d' ' -f1) 2>/dev/null || echo "(missing)")
  # The byte comparison decides; the checksums are there to be seen.
  if ! cmp -s "$sent" "$got"; then
    verdict=DIFFERENT
    status=1
  fi
  printf '%-18s %-32s   %-22s %-32s   %s\n' "$sent" "$a" "$got" "$b" "$verdict"
}
# fetch names the message by the unique id the server gave it.
message=$(ls fetched/*.eml)
compare files/random.bin "${message%.eml}/data.bin"
compare files/report.txt "${message%.eml}/report.txt"

step "the fetched message (first lines)"
head -n 12 "$message"

if [ $status -ne 0 ]; then
  echo "demo.sh: an attachment did not arrive intact" >&2
  exit 1
fi
printf '\nDemo finished: both attachments arrived byte-identical (files in %s).\n' "$WORK"
