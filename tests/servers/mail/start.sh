#!/bin/bash
# Starts an SMTP server (aiosmtpd) and a POP3 server (Dovecot) on free
# loopback ports for the integration tests, both on one Maildir: a message
# sent over SMTP can be fetched over POP3. Everything they need is made anew
# for each run; stop.sh DIR stops them and removes it. The SMTP servers with
# TLS (tls_smtp.py) and an OAuth token-introspection endpoint (token_server.py,
# which the POP3 server asks about XOAUTH2 tokens) run beside them.
#
#   start.sh DIR
#
# DIR receives servers.env (read by the tests), the logs, pid files and the
# raw DATA captures. The Maildir, the Dovecot configuration and its sockets
# live in a short directory under /tmp (named in DIR/rundir): the unprivileged
# mail user must reach the Maildir through every parent directory, which DIR
# cannot promise, and socket paths are limited to 108 bytes.
#
# Needs the Debian packages python3-aiosmtpd, dovecot-pop3d, dovecot-imapd
# and openssl, and installs those that are missing (as root).
set -euo pipefail

die() {
  echo "start.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: start.sh DIR"
HERE=$(cd "$(dirname "$0")" && pwd)
PYTHON=/usr/bin/python3 # aiosmtpd is installed for the system interpreter only
mkdir -p "$1"
DIR=$(cd "$1" && pwd)
POP3_USER=pel
POP3_PASSWORD=secret
# The tokens the SMTP servers (tls_smtp.py) and the POP3 server's
# introspection endpoint accept for XOAUTH2 and OAUTHBEARER: a short one,
# and one of 2,009 characters, as long as the providers' tokens are.
OAUTH_TOKEN=pel-test-token
OAUTH_LONG_TOKEN=pel-long-$(printf '0123456789abcdefghij%.0s' $(seq 100))

# shellcheck source=../../../scripts/packages.sh
source "$HERE/../../../scripts/packages.sh"
ensure_packages python3-aiosmtpd dovecot-pop3d dovecot-imapd openssl >&2
[ -x "$PYTHON" ] || die "$PYTHON is missing"
"$PYTHON" -c 'import aiosmtpd' 2>/dev/null ||
  die "aiosmtpd is not installed for $PYTHON (Debian package python3-aiosmtpd)"
DOVECOT=$(PATH=$PATH:/usr/sbin:/sbin command -v dovecot || true)
[ -n "$DOVECOT" ] || die "dovecot is not installed (Debian package dovecot-pop3d)"
[ -x /usr/lib/dovecot/pop3 ] || die "Dovecot's POP3 server is not installed (Debian package dovecot-pop3d)"
[ -x /usr/lib/dovecot/imap ] || die "Dovecot's IMAP server is not installed (Debian package dovecot-imapd)"
for account in nobody dovecot dovenull; do
  getent passwd "$account" >/dev/null || die "user $account does not exist"
done
getent group nogroup >/dev/null || die "group nogroup does not exist"

# A run left behind by an earlier start is stopped first.
bash "$HERE/stop.sh" "$DIR" || die "could not stop the servers of an earlier run"

# From here on, a failure stops whatever was started.
trap 'bash "$HERE/stop.sh" "$DIR" >/dev/null 2>&1 || true' EXIT

rm -rf "$DIR/smtp-capture"
rm -f "$DIR"/aiosmtpd.log "$DIR"/dovecot.log "$DIR"/dovecot.out
mkdir -p "$DIR/smtp-capture"

RUN=$(mktemp -d /tmp/pel32.XXXXXX)
chmod 0755 "$RUN"
echo "$RUN" >"$DIR/rundir"
MAILDIR=$RUN/Maildir
mkdir -p "$MAILDIR/new" "$MAILDIR/cur" "$MAILDIR/tmp" "$RUN/mail" "$RUN/home"
chown -R nobody:nogroup "$MAILDIR" "$RUN/mail" "$RUN/home"
chmod 0755 "$MAILDIR" "$MAILDIR/new" "$MAILDIR/cur" "$MAILDIR/tmp"

# Distinct ports that are free now (ephemeral ones, never 25 or 110): plain
# SMTP and POP3 first, then the encrypted servers.
# The SMTP server on ::1 and the POP3 and IMAP servers (which listen on
# 127.0.0.1 and ::1 alike) need their ports free on ::1 too.
read -r SMTP_PORT POP3_PORT STARTTLS_PORT SMTPS_PORT WRONGNAME_PORT EXPIRED_PORT UNKNOWNCA_PORT \
  POP3S_PORT INTROSPECT_PORT IMAP_PORT IMAPS_PORT SMTP6_PORT < <("$PYTHON" -c '
import socket
socks = []
while len(socks) < 12:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    try:
        v6 = socket.socket(socket.AF_INET6)
        v6.bind(("::1", port))
        v6.close()
    except OSError:
        continue
    socks.append(s)
print(*(s.getsockname()[1] for s in socks))
')
echo "$SMTP_PORT $POP3_PORT $STARTTLS_PORT $SMTPS_PORT $WRONGNAME_PORT $EXPIRED_PORT" \
  "$UNKNOWNCA_PORT $POP3S_PORT $INTROSPECT_PORT $IMAP_PORT $IMAPS_PORT $SMTP6_PORT" >"$DIR/ports"

# Certificates for this run: a test CA, a server certificate it signed for
# 127.0.0.1 and localhost, and the faulty ones (another name, out of date,
# signed by a CA the tests do not trust).
CERTS=$DIR/tls
rm -rf "$CERTS"
bash "$HERE/../make_certificates.sh" "$CERTS" <<'EOF' || die "could not make the test certificates"
ca      ca         pel32 ca
ca      otherca    pel32 otherca
server  valid      ca       IP:127.0.0.1,DNS:localhost  current
server  wrongname  ca       DNS:wrong.example           current
server  expired    ca       IP:127.0.0.1,DNS:localhost  expired
server  unknownca  otherca  IP:127.0.0.1,DNS:localhost  current
EOF

{
  echo "$POP3_USER:{PLAIN}$POP3_PASSWORD::::$RUN/home::"
  # The same mailbox under a second name whose POP3 unique ids are the
  # Maildir file names, which a test chooses ("%%" is a "%" there).
  echo "$POP3_USER-names:{PLAIN}$POP3_PASSWORD::::$RUN/home::userdb_pop3_uidl_format=%%f"
} >"$RUN/passwd"
chown root:dovecot "$RUN/passwd"
chmod 0640 "$RUN/passwd"

cat >"$RUN/dovecot.conf" <<EOF
# Throw-away POP3 server for the pel32 tests; its own names and directories
# keep it apart from any system instance.
instance_name = $(basename "$RUN")
base_dir = $RUN/run
state_dir = $RUN/state
log_path = $DIR/dovecot.log

protocols = pop3 imap
listen = 127.0.0.1, ::1
# STLS on the plain port (USER/PASS stay allowed there without it, as the
# plain tests need), implicit TLS on the pop3s port.
ssl = yes
ssl_cert = <$CERTS/valid.pem
ssl_key = <$CERTS/valid.key
disable_plaintext_auth = no
auth_mechanisms = plain xoauth2 oauthbearer
# A failed login is answered within half a second instead of after two.
auth_failure_delay = 0

# Dovecot refuses to read mail as root.
mail_uid = nobody
mail_gid = nogroup
mail_location = maildir:$MAILDIR:INDEX=$RUN/mail/index:CONTROL=$RUN/mail/control

# USER/PASS, LOGIN and AUTH PLAIN check the password file; XOAUTH2 and
# OAUTHBEARER ask the introspection endpoint (token_server.py) whether the
# token is active.
passdb {
  driver = passwd-file
  mechanisms = plain
  args = scheme=PLAIN $RUN/passwd
}
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $RUN/oauth2.conf
}
userdb {
  driver = passwd-file
  args = $RUN/passwd
}

# Without access to this socket the auth process keeps no penalty per client
# address, which would otherwise delay every login after a failed one by
# several seconds.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}

service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1, ::1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    address = 127.0.0.1, ::1
    port = $POP3S_PORT
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1, ::1
    port = $IMAP_PORT
  }
  inet_listener imaps {
    address = 127.0.0.1, ::1
    port = $IMAPS_PORT
    ssl = yes
  }
}
EOF

# The token goes in the request's body, never in the URL (a log could show
# that); the answer names the user and says whether the token is active.
cat >"$RUN/oauth2.conf" <<EOF
introspection_mode = post
introspection_url = http://127.0.0.1:$INTROSPECT_PORT/introspect
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
timeout_msecs = 5000
EOF

# setsid gives each server a process group of its own, which stop.sh ends as
# a whole; no standard stream stays tied to the caller (ctest waits on them).
setsid "$DOVECOT" -F -c "$RUN/dovecot.conf" </dev/null >"$DIR/dovecot.out" 2>&1 &
echo $! >"$DIR/dovecot.pid"

PYTHONPATH=$HERE PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" -m aiosmtpd -n \
  -l "127.0.0.1:$SMTP_PORT" -c maildir_handler.MaildirHandler "$MAILDIR" "$DIR/smtp-capture" \
  </dev/null >"$DIR/aiosmtpd.log" 2>&1 &
echo $! >"$DIR/aiosmtpd.pid"

# The same SMTP server on ::1, for the IPv6 tests.
PYTHONPATH=$HERE PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" -m aiosmtpd -n \
  -l "::1:$SMTP6_PORT" -c maildir_handler.MaildirHandler "$MAILDIR" "$DIR/smtp-capture" \
  </dev/null >"$DIR/aiosmtpd6.log" 2>&1 &
echo $! >"$DIR/aiosmtpd6.pid"

PEL32_LONG_TOKEN=$OAUTH_LONG_TOKEN PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" "$HERE/tls_smtp.py" "$CERTS" "$MAILDIR" "$DIR/smtp-capture" \
  "starttls=$STARTTLS_PORT" "implicit=$SMTPS_PORT" "wrongname=$WRONGNAME_PORT" \
  "expired=$EXPIRED_PORT" "unknownca=$UNKNOWNCA_PORT" </dev/null >"$DIR/tls_smtp.log" 2>&1 &
echo $! >"$DIR/tls_smtp.pid"

PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" "$HERE/token_server.py" "$INTROSPECT_PORT" "$POP3_USER" \
  "$OAUTH_TOKEN" "$OAUTH_LONG_TOKEN" </dev/null >"$DIR/introspect.log" 2>&1 &
echo $! >"$DIR/introspect.pid"

# Ready means: SMTP greets with 220, and POP3 greets, logs the user in with
# the password and with the token (through the introspection endpoint) and
# reports the (empty) mailbox; that also proves the mail user reaches it.
if ! "$PYTHON" - "$SMTP_PORT" "$POP3_PORT" "$POP3_USER" "$POP3_PASSWORD" "$OAUTH_TOKEN" \
  "$(cat "$DIR/aiosmtpd.pid")" "$(cat "$DIR/dovecot.pid")" "$(cat "$DIR/tls_smtp.pid")" \
  "$(cat "$DIR/introspect.pid")" "$DIR/tls_smtp.log" "$DIR/introspect.log" \
  "$IMAP_PORT" "$SMTP6_PORT" "$(cat "$DIR/aiosmtpd6.pid")" <<'EOF'; then
import base64, os, socket, sys, time

smtp_port, pop3_port = int(sys.argv[1]), int(sys.argv[2])
user, password, token = sys.argv[3], sys.argv[4], sys.argv[5]
pids = {"aiosmtpd": int(sys.argv[6]), "dovecot": int(sys.argv[7]), "tls_smtp": int(sys.argv[8]),
        "introspect": int(sys.argv[9]), "aiosmtpd6": int(sys.argv[14])}
logs = sys.argv[10:12]
imap_port, smtp6_port = int(sys.argv[12]), int(sys.argv[13])
xoauth2 = base64.b64encode(("user=%s\x01auth=Bearer %s\x01\x01" % (user, token)).encode()).decode()


def helpers_ready():
    for log in logs:
        with open(log) as f:
            if "ready" not in f.read():
                return False
    return True


def alive(pid):
    # An exited server stays a zombie until this script's shell reaps it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def talk(port, commands, host="127.0.0.1"):
    with socket.create_connection((host, port), timeout=3) as s:
        f = s.makefile("rb")
        replies = [f.readline().decode("latin-1").rstrip()]
        for command in commands:
            s.sendall(command.encode() + b"\r\n")
            replies.append(f.readline().decode("latin-1").rstrip())
        return replies


deadline = time.monotonic() + 120
problem = "not tried"
while True:
    for name, pid in pids.items():
        if not alive(pid):
            sys.exit("%s exited during start-up" % name)
    try:
        smtp = talk(smtp_port, ["QUIT"])
        smtp6 = talk(smtp6_port, ["QUIT"], "::1")
        pop3 = talk(pop3_port, ["USER " + user, "PASS " + password, "STAT", "QUIT"])
        pop3v6 = talk(pop3_port, ["QUIT"], "::1")
        imap = talk(imap_port, ["a LOGIN %s %s" % (user, password), "b LOGOUT"])
        if not smtp[0].startswith("220") or not smtp6[0].startswith("220"):
            problem = "SMTP greeting %r %r" % (smtp[0], smtp6[0])
        elif not pop3v6[0].startswith("+OK"):
            problem = "POP3 on ::1 %r" % pop3v6
        elif not imap[0].startswith("* OK") or not imap[1].startswith("a OK"):
            problem = "IMAP dialogue %r" % imap
        elif not all(r.startswith("+OK") for r in pop3[:4]):
            problem = "POP3 dialogue %r" % pop3
        elif not helpers_ready():
            problem = "the TLS SMTP servers or the introspection endpoint are not up"
        else:
            pop3_token = talk(pop3_port, ["AUTH XOAUTH2 " + xoauth2, "QUIT"])
            if pop3_token[1].startswith("+OK"):
                sys.exit(0)
            problem = "POP3 XOAUTH2 login %r" % pop3_token
    except OSError as e:
        problem = str(e)
    if time.monotonic() > deadline:
        sys.exit("servers not ready after 120 s: " + problem)
    time.sleep(0.05)
EOF
  for log in aiosmtpd.log aiosmtpd6.log tls_smtp.log introspect.log dovecot.out dovecot.log; do
    [ -s "$DIR/$log" ] && { echo "--- $DIR/$log" >&2; tail -n 20 "$DIR/$log" >&2; }
  done
  die "the mail servers did not start"
fi

cat >"$DIR/servers.env.tmp" <<EOF
SMTP_PORT=$SMTP_PORT
POP3_PORT=$POP3_PORT
POP3_USER=$POP3_USER
POP3_PASSWORD=$POP3_PASSWORD
MAILDIR=$MAILDIR
CAPTURE_DIR=$DIR/smtp-capture
STARTTLS_PORT=$STARTTLS_PORT
SMTPS_PORT=$SMTPS_PORT
WRONGNAME_PORT=$WRONGNAME_PORT
EXPIRED_PORT=$EXPIRED_PORT
UNKNOWNCA_PORT=$UNKNOWNCA_PORT
POP3S_PORT=$POP3S_PORT
CA_FILE=$CERTS/ca.pem
OAUTH_TOKEN=$OAUTH_TOKEN
OAUTH_LONG_TOKEN=$OAUTH_LONG_TOKEN
IMAP_PORT=$IMAP_PORT
IMAPS_PORT=$IMAPS_PORT
SMTP6_PORT=$SMTP6_PORT
EOF

# ---- The servers of the SMTP service extension tests: extension_smtp.py
# (PIPELINING, SIZE, ENHANCEDSTATUSCODES, DSN; it records each command and
# the read it came in) and aiosmtpd with SMTPUTF8 and a SIZE limit,
# whose handler (envelope_recorder.py) records each envelope and reads the
# header back with Python's email package. Their ports are kept apart from
# the others in DIR/extension-ports, which stop.sh reads.
# The SMTPUTF8 server takes the largest message of the message shapes test
# (attachments of 1 MiB and 5 MiB, base64).
EXT_SIZE_LIMIT=200000
UTF8_SIZE_LIMIT=16777216
read -r EXT_SMTP_PORT UTF8_SMTP_PORT < <("$PYTHON" -c '
import socket, sys
taken = {int(p) for p in sys.argv[1:]}
socks = []
while len(socks) < 2:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    if s.getsockname()[1] not in taken:
        socks.append(s)
print(*(s.getsockname()[1] for s in socks))
' $(cat "$DIR/ports"))
echo "$EXT_SMTP_PORT $UTF8_SMTP_PORT" >"$DIR/extension-ports"
rm -rf "$DIR/ext-records" "$DIR/utf8-records"
mkdir -p "$DIR/ext-records" "$DIR/utf8-records"
PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" "$HERE/extension_smtp.py" "$EXT_SMTP_PORT" \
  "$EXT_SIZE_LIMIT" "$DIR/ext-records" </dev/null >"$DIR/extension_smtp.log" 2>&1 &
echo $! >"$DIR/extension_smtp.pid"
PYTHONPATH=$HERE PYTHONDONTWRITEBYTECODE=1 setsid "$PYTHON" -m aiosmtpd -n -u -s "$UTF8_SIZE_LIMIT" \
  -l "127.0.0.1:$UTF8_SMTP_PORT" -c envelope_recorder.EnvelopeRecorder "$DIR/utf8-records" \
  </dev/null >"$DIR/aiosmtpd_utf8.log" 2>&1 &
echo $! >"$DIR/aiosmtpd_utf8.pid"
"$PYTHON" -c '
import socket, sys, time
deadline = time.monotonic() + 120
for port in map(int, sys.argv[1:]):
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
                if s.makefile("rb").readline().startswith(b"220"):
                    s.sendall(b"QUIT\r\n")
                    break
        except OSError:
            pass
        if time.monotonic() > deadline:
            sys.exit("no greeting on port %d" % port)
        time.sleep(0.05)
' "$EXT_SMTP_PORT" "$UTF8_SMTP_PORT" || die "the extension test servers did not start"
{
  echo "EXT_SMTP_PORT=$EXT_SMTP_PORT"
  echo "EXT_SIZE_LIMIT=$EXT_SIZE_LIMIT"
  echo "EXT_RECORD_DIR=$DIR/ext-records"
  echo "UTF8_SMTP_PORT=$UTF8_SMTP_PORT"
  echo "UTF8_SIZE_LIMIT=$UTF8_SIZE_LIMIT"
  echo "UTF8_RECORD_DIR=$DIR/utf8-records"
} >>"$DIR/servers.env.tmp"
# ---- End of the extension test servers.
mv "$DIR/servers.env.tmp" "$DIR/servers.env"
trap - EXIT
echo "mail servers ready: SMTP 127.0.0.1:$SMTP_PORT, POP3 127.0.0.1:$POP3_PORT ($DIR/servers.env)"
