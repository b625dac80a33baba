#!/bin/sh
# make soak: the long soak runs. Builds the soak tests in the given build folder (default build)
# and runs them: the control's with SOAK_TRANSACTIONS transactions (default 100000) against the
# slave simulator over a pty, damaged, dropped and split replies mixed in, then the poller's for
# POLL_SOAK_SECONDS (default 600): tolvane poll over five faulty lines, one simulator killed and
# started again. Each prints one summary line. Exits non-zero when any transaction ended
# otherwise than predicted, a read gave other than one record per point, or anything grew.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
transactions=${SOAK_TRANSACTIONS:-100000}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build"
fi
cmake --build "$build" -j "${JOBS:-2}" --target tolvane_host_tests tolvane_poll_tests tolvane_cli
echo "soak: $transactions transactions (SOAK_TRANSACTIONS to change)"
TOLVANE_SOAK_TRANSACTIONS=$transactions "$build/tests/tolvane_host_tests" --gtest_filter='Soak.*' --gtest_brief=1
seconds=${POLL_SOAK_SECONDS:-600}
echo "soak: tolvane poll for $seconds s (POLL_SOAK_SECONDS to change)"
TOLVANE_POLL_SOAK_SECONDS=$seconds "$build/tests/tolvane_poll_tests" --gtest_filter='PollSoak.*' \
  --gtest_brief=1
