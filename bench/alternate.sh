#!/bin/sh
# Runs the loop's benchmarks from two builds in turn (A, B, A, B...), so that whatever else the
# machine does falls on both alike: how a change to the loop is measured. Each build folder is
# configured with -DTOLVANE_BENCH=ON (build the other one from `git archive REV` into a folder of
# its own). Prints every program's table with the build it came from.
#
#   sh bench/alternate.sh BUILD_A BUILD_B [ROUNDS [SECONDS]]
set -eu
A=${1:?usage: alternate.sh BUILD_A BUILD_B [ROUNDS [SECONDS]]}
B=${2:?usage: alternate.sh BUILD_A BUILD_B [ROUNDS [SECONDS]]}
rounds=${3:-2}
seconds=${4:-5}

for build in "$A" "$B"; do
  for program in tolvane_roundtrip tolvane_tcproundtrip tolvane_linetime tolvane_lines \
    tolvane_peers; do
    if [ ! -x "$build/bench/$program" ]; then
      echo "alternate.sh: $build/bench/$program is not built" >&2
      exit 1
    fi
  done
done

echo "alternate.sh: $(nproc) CPUs, load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
round=1
while [ "$round" -le "$rounds" ]; do
  for run in "tolvane_roundtrip 2000 5" "tolvane_tcproundtrip 5000 5" "tolvane_linetime $seconds" \
    "tolvane_lines $seconds" "tolvane_peers --rounds 3 3"; do
    for build in "$A" "$B"; do
      echo
      echo "== round $round, $build: $run (load $(cut -d' ' -f1 /proc/loadavg))"
      # shellcheck disable=SC2086 # the run's words are its arguments
      "$build"/bench/$run
    done
  done
  round=$((round + 1))
done
echo
echo "alternate.sh: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
