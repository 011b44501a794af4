#!/bin/bash
# Stops the mail servers that start.sh DIR started, waits until their ports
# are free and removes their run directory under /tmp. Logs stay in DIR.
# Does nothing when nothing runs; fails when a server or port outlives it.
#
#   stop.sh DIR
set -uo pipefail

die() {
  echo "stop.sh: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: stop.sh DIR"
[ -d "$1" ] || exit 0
DIR=$(cd "$1" && pwd)

# First, so that no test picks up servers that are going away.
rm -f "$DIR/servers.env"

RUN=$(cat "$DIR/rundir" 2>/dev/null || true)
PORTS=$(cat "$DIR/ports" 2>/dev/null || true)

# The server's process group (setsid made the server its leader), provided
# the pid file still names one of ours and not a process that reused the id.
group_of() {
  local name=$1 marker=$2 pid
  pid=$(cat "$DIR/$name.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && [ -n "$marker" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$marker" || return 1
  echo "$pid"
}

# True while the group has a member that has not exited: zombies do not
# count, since start.sh, when it fails, calls this before reaping its children.
# Each process's stat line is read by the shell itself: a command started per
# process would make a machine running many processes take minutes here.
group_alive() {
  local stat fields
  for stat in /proc/[0-9]*/stat; do
    { IFS= read -r fields <"$stat"; } 2>/dev/null || continue
    read -r -a fields <<<"${fields##*) }"
    [ "${fields[2]:-}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
  done
  return 1
}

port_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

groups=()
smtp_port=${PORTS%% *}
if group=$(group_of aiosmtpd "127.0.0.1:${smtp_port:-none}"); then groups+=("$group"); fi
if group=$(group_of dovecot "${RUN:-none}/dovecot.conf"); then groups+=("$group"); fi
if group=$(group_of tls_smtp "$DIR/tls"); then groups+=("$group"); fi
read -r _ _ _ _ _ _ _ _ introspect_port _ _ smtp6_port _ <<<"$PORTS"
if group=$(group_of introspect "token_server.py ${introspect_port:-none} "); then groups+=("$group"); fi
if group=$(group_of aiosmtpd6 "::1:${smtp6_port:-none}"); then groups+=("$group"); fi

for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
for group in "${groups[@]}"; do
  for _ in $(seq 100); do
    group_alive "$group" || break
    sleep 0.1
  done
  if group_alive "$group"; then
    kill -KILL -- "-$group" 2>/dev/null
    sleep 0.2
    group_alive "$group" && die "process group $group does not end"
  fi
done
rm -f "$DIR/aiosmtpd.pid" "$DIR/aiosmtpd6.pid" "$DIR/dovecot.pid" "$DIR/tls_smtp.pid" \
  "$DIR/introspect.pid"

for port in $PORTS; do
  for _ in $(seq 100); do
    port_listening "$port" || break
    sleep 0.1
  done
  port_listening "$port" && die "port $port is still in use"
done
rm -f "$DIR/ports"

# ---- The servers of the SMTP service extension tests (start.sh's block of
# the same name).
read -r ext_port utf8_port _ <<<"$(cat "$DIR/extension-ports" 2>/dev/null || true)"
ext_groups=()
if group=$(group_of extension_smtp "extension_smtp.py ${ext_port:-none} "); then ext_groups+=("$group"); fi
if group=$(group_of aiosmtpd_utf8 "127.0.0.1:${utf8_port:-none}"); then ext_groups+=("$group"); fi
for group in "${ext_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null; done
for group in "${ext_groups[@]}"; do
  for _ in $(seq 100); do
    group_alive "$group" || break
    sleep 0.1
  done
  if group_alive "$group"; then
    kill -KILL -- "-$group" 2>/dev/null
    sleep 0.2
    group_alive "$group" && die "process group $group does not end"
  fi
done
rm -f "$DIR/extension_smtp.pid" "$DIR/aiosmtpd_utf8.pid"
for port in $ext_port $utf8_port; do
  for _ in $(seq 100); do
    port_listening "$port" || break
    sleep 0.1
  done
  port_listening "$port" && die "port $port is still in use"
done
rm -f "$DIR/extension-ports"
# ---- End of the extension test servers.

if [[ $RUN == /tmp/pel32.* ]]; then rm -rf "$RUN"; fi
rm -f "$DIR/rundir"
exit 0
