#!/usr/bin/env bash
# Fails when a library file includes a header of a folder it may not use.
# The layers: frame (with its platform layer) at the bottom; driver and mime
# on frame; smtp on driver; pop3 on driver and mime. No two folders include
# each other.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [frame]="frame"
  [driver]="frame driver"
  [mime]="frame mime"
  [smtp]="frame driver smtp"
  [pop3]="frame driver mime pop3"
)
bad=0
for folder in "${!allowed[@]}"; do
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's/.*#include "([a-z0-9_]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$folder]} " != *" $used "* ]]; then
      echo "layer violation: $file includes a header of $used/"
      bad=1
    fi
  done < <(grep -rn '#include "[a-z0-9_]*/' "$folder" || true)
done
[ $bad -eq 0 ] && echo "layers: ok"
exit $bad
