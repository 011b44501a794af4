#!/bin/bash
# Two measures of the sending side, from a build's objects and the sources:
# the functions each file of smtp/ takes from the other files of smtp/ (a
# pair of files that take from each other is a circle), and the places in
# smtp/ that test a mode (modern mail, fast mode, strict replies, long paths,
# the profile, steps that wait, the count for SIZE).
#   scripts/smtp-measures.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
objects=${1:-build/dev}/CMakeFiles/pel32_objects.dir/smtp
echo "== functions taken between the files of smtp/"
for o in "$objects"/*.o; do
  for other in "$objects"/*.o; do
    [ "$o" = "$other" ] && continue
    comm -12 <(nm -C --undefined-only "$o" | sed 's/^ *U //' | sort -u) \
      <(nm -C --defined-only "$other" | awk '$2 ~ /[TWBDR]/ {$1 = $2 = ""; sub(/^  /, ""); print}' |
        sort -u) |
      sed "s|^|$(basename "$o" .cpp.o) <- $(basename "$other" .cpp.o): |"
  done
done
echo "== tests of a mode in smtp/"
grep -nE '\b(modernMail|fastMode|strictReplies|longPaths|stepsWait|measuring)\b|[Pp]rofile\(|sink == &kCountSink' \
  smtp/*.cpp | grep -vE '^[^:]+:[0-9]+: *//' || true
