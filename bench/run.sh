#!/bin/sh
# Runs every benchmark against BUILD_DIR (configured with -DTOLVANE_BENCH=ON); what `make bench`
# calls. Figures and how to read them: BENCHMARKS.md.
#
#   sh bench/run.sh BUILD_DIR
set -eu
BUILD=${1:?usage: run.sh BUILD_DIR}
here=$(dirname "$0")

if [ -x "$BUILD/bench/tolvane_bench" ]; then
  "$BUILD/bench/tolvane_bench"
  echo
fi
for program in tolvane_roundtrip tolvane_scale tolvane_linetime; do
  if [ ! -x "$BUILD/bench/$program" ]; then
    echo "run.sh: $BUILD/bench/$program is not built (it needs TOLVANE_TESTS and TOLVANE_INTEROP)" >&2
    exit 1
  fi
done
"$BUILD/bench/tolvane_roundtrip" 2000
echo
if [ -x "$BUILD/bench/tolvane_qtroundtrip" ]; then
  "$BUILD/bench/tolvane_qtroundtrip" 2000
  echo
fi
"$BUILD/bench/tolvane_scale" 300
echo
"$BUILD/bench/tolvane_linetime" 5
echo
sh "$here/memory.sh" "$BUILD" 100000
