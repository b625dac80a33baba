#!/bin/sh
# make fuzz: builds the fuzz targets with clang and libFuzzer (with ASan and UBSan) and runs each
# for a bounded time. New inputs the fuzzer finds go to <build>/fuzz/found-<target>/; the committed
# seeds in fuzz/corpus/ stay as they are (copy an input there to keep it). An input that breaks a
# target is written to <build>/fuzz/crash-... and the script exits 1 after running every target.
#
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_BUILD    build folder (default build-fuzz)
#   JOBS          parallel compile jobs (default 2)
set -u
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-2}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "make fuzz needs clang++ (apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOLVANE_FUZZ=ON -DTOLVANE_TESTS=OFF -DTOLVANE_INTEROP=OFF >/dev/null || exit 2
targets="ReceivePathFuzz:receive_path FormFileFuzz:form_file StatementFuzz:statement"
targets="$targets Rfc2217SessionFuzz:rfc2217_session"
targets="$targets PollConfigFuzz:poll_config WriteCommandFuzz:write_command"
cmake --build "$build" -j "$jobs" --target $(for pair in $targets; do printf '%s ' "${pair%%:*}"; done) ||
  exit 2

status=0
for pair in $targets; do
  target=${pair%%:*}
  corpus=${pair#*:}
  found="$build/fuzz/found-$corpus"
  mkdir -p "$found"
  echo "== $target: $seconds s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/crash-$corpus-" "$found" "fuzz/corpus/$corpus"; then
    echo "== $target broke: see $build/fuzz/crash-$corpus-*" >&2
    status=1
  fi
done
exit $status
