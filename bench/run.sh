#!/bin/sh
# Runs every benchmark against BUILD_DIR (configured with -DTOLVANE_BENCH=ON); what `make bench`
# calls. Figures and how to read them: docs/BENCHMARKS.md. On fewer than 4 CPUs the runs are shorter
# (fewer rounds, fewer seconds and reads), so that the whole takes under 10 minutes on 2.
#
#   sh bench/run.sh BUILD_DIR
set -eu
BUILD=${1:?usage: run.sh BUILD_DIR}
here=$(dirname "$0")

for program in tolvane_roundtrip tolvane_runroundtrip tolvane_lines tolvane_linetime tolvane_peers \
  tolvane_tcproundtrip tolvane_ser2netroundtrip tolvane_mqttthroughput; do
  if [ ! -x "$BUILD/bench/$program" ]; then
    echo "run.sh: $BUILD/bench/$program is not built (it needs TOLVANE_TESTS and TOLVANE_INTEROP)" >&2
    exit 1
  fi
done

cpus=$(nproc 2>/dev/null || echo 1)
if [ "$cpus" -lt 4 ]; then
  rounds=3 seconds=4 peer_rounds=3 memory_reads=30000
  echo "run.sh: $cpus CPUs: fewer rounds and shorter runs (round trip median of $rounds, line" \
    "benchmarks $seconds s a run, peers $peer_rounds rounds, memory $memory_reads reads)"
else
  rounds=5 seconds=5 peer_rounds=3 memory_reads=100000
  echo "run.sh: $cpus CPUs"
fi
# Other load moves every figure here; it is said, at the start and at the end.
echo "run.sh: load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

failed=
if [ -x "$BUILD/bench/tolvane_bench" ]; then
  "$BUILD/bench/tolvane_bench" || failed="$failed tolvane_bench"
  echo
fi
"$BUILD/bench/tolvane_roundtrip" 2000 "$rounds" || failed="$failed tolvane_roundtrip"
echo
"$BUILD/bench/tolvane_runroundtrip" 2000 "$rounds" || failed="$failed tolvane_runroundtrip"
echo
if [ -x "$BUILD/bench/tolvane_qtroundtrip" ]; then
  "$BUILD/bench/tolvane_qtroundtrip" 2000 "$rounds" || failed="$failed tolvane_qtroundtrip"
fi
echo
# Exits 1 when a master keeping exactly its gap misses the paced line's limit by more than 1%.
"$BUILD/bench/tolvane_linetime" "$seconds" || failed="$failed tolvane_linetime"
echo
"$BUILD/bench/tolvane_lines" "$seconds" || failed="$failed tolvane_lines"
echo
"$BUILD/bench/tolvane_peers" --rounds "$peer_rounds" 3 || failed="$failed tolvane_peers"
echo
"$BUILD/bench/tolvane_tcproundtrip" 5000 "$rounds" || failed="$failed tolvane_tcproundtrip"
echo
"$BUILD/bench/tolvane_ser2netroundtrip" 2000 "$rounds" || failed="$failed tolvane_ser2netroundtrip"
echo
"$BUILD/bench/tolvane_captureroundtrip" 2000 "$rounds" || failed="$failed tolvane_captureroundtrip"
echo
sh "$here/memory.sh" "$BUILD" "$memory_reads" || failed="$failed memory.sh"
echo
"$BUILD/bench/tolvane_mqttthroughput" 100000 "$rounds" || failed="$failed tolvane_mqttthroughput"
echo
# The poller's four figures, about 4 minutes (the dead slave needs two minutes of its own).
if [ -x "$BUILD/bench/tolvane_pollfigures" ]; then
  "$BUILD/bench/tolvane_pollfigures" || failed="$failed tolvane_pollfigures"
  echo
fi
if [ -d "$BUILD/python/tolvane" ]; then
  PYTHONPATH="$BUILD/python" /usr/bin/python3 "$here/python_roundtrip.py" "$BUILD/tolvane" 2000 "$rounds" ||
    failed="$failed python_roundtrip.py"
  echo
fi
echo "run.sh: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$failed" ]; then
  echo "run.sh: failed:$failed" >&2
  exit 1
fi
