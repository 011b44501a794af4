#!/bin/bash
# Stops the server start.sh DIR started and removes DIR.
#
#   stop.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: stop.sh DIR" >&2; exit 1; }
if [ -f "$1/tls_server.pid" ]; then
  pid=$(cat "$1/tls_server.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
fi
rm -rf "$1"
