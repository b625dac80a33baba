#!/bin/sh
# make demo-check, part of make test: `make demo` in a fresh configure of a scratch build folder
# (default build-demo-check) with the test packages out of reach, as on a machine that has only
# the compiler, cmake and make: no pkg-config, no pkg-config module, no GoogleTest, no Google
# Benchmark, no Qt. A test-only need that creeps into what the demo configures or builds fails
# here, on any machine, and not first on a new user's. Each run starts from an empty cache, so no lookup of
# an earlier run is remembered; the objects of the last run are reused. It builds without
# optimisation or debug information (a third less to compile): what it checks is what the build
# finds, and the same sources are compiled with the demo's flags by make demo and build/.
set -u
cd "$(dirname "$0")/.."
build=${1:-build-demo-check}
hidden="$PWD/$build/no-pkgconfig"
mkdir -p "$hidden"
rm -f "$build/CMakeCache.txt"
log="$build/demo-check.log"
if PKG_CONFIG_LIBDIR="$hidden" PKG_CONFIG_PATH="" \
  make --no-print-directory demo DEMO_BUILD="$build" \
    CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
 \
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_BUILD_TYPE=None" >"$log" 2>&1; then
  echo "demo-check: make demo configures, builds and runs without the test packages"
else
  cat "$log" >&2
  echo "demo-check: make demo fails without the test packages (above; also in $log)" >&2
  exit 1
fi
