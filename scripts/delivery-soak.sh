#!/bin/sh
# The delivery soak at length: runs the soak test of smtp_tests again and
# again with a new seed each time (many channels on one thread, a proxy that
# cuts, stalls and answers 451), until ROUNDS rounds have run or one fails.
# Every message reported sent must be one the server stored.
#
#   scripts/delivery-soak.sh [BUILD_DIR] [ROUNDS] [CHANNELS] [MESSAGES]
#
# BUILD_DIR defaults to build/dev; ROUNDS to 20; CHANNELS to 16; MESSAGES
# (per channel and round) to 40.
set -eu
build=${1:-build/dev}
rounds=${2:-20}
channels=${3:-16}
messages=${4:-40}
program="$build/tests/smtp_tests"
[ -x "$program" ] || { echo "no $program: build smtp_tests first" >&2; exit 2; }
seed=$(date +%s)
round=0
while [ "$round" -lt "$rounds" ]; do
  round=$((round + 1))
  echo "round $round of $rounds, seed $seed"
  PEL32_SOAK_SEED=$seed PEL32_SOAK_CHANNELS=$channels PEL32_SOAK_MESSAGES=$messages \
    "$program" --gtest_filter='DeliverySoak.*' --gtest_brief=1 | grep -E 'soak seed|^  |FAILED' ||
    { echo "round $round (seed $seed) FAILED" >&2; exit 1; }
  seed=$((seed + 1))
done
echo "all $rounds rounds passed"
