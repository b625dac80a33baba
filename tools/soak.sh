#!/bin/sh
# make soak: the long soak run. Builds the soak test in the given build folder (default build)
# and runs it with SOAK_TRANSACTIONS transactions (default 100000) against the slave simulator
# over a pty, damaged, dropped and split replies mixed in. It prints one summary line: outcomes
# by kind, requests and reply bytes on the line against the prediction, open descriptors and
# resident memory before and after. Exits non-zero when any transaction ended otherwise than
# predicted or anything grew.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
transactions=${SOAK_TRANSACTIONS:-100000}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build"
fi
cmake --build "$build" -j "${JOBS:-2}" --target SoakTest
echo "soak: $transactions transactions (SOAK_TRANSACTIONS to change)"
TOLVANE_SOAK_TRANSACTIONS=$transactions "$build/tests/SoakTest" --gtest_brief=1
