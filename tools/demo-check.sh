#!/bin/sh
# make demo-check, part of make test: `make demo` in a fresh configure of its build folder
# (build, or the folder given) with the test packages out of reach, as on a machine that has
# only the compiler, cmake and make: no pkg-config, no pkg-config module, no GoogleTest, no
# Google Benchmark, no Qt, no toml++. A test-only need that creeps into what the demo configures
# or builds fails here, on any machine, and not first on a new user's. The configure starts from
# an empty cache, so no lookup of an earlier run is remembered, and the flags are make demo's own,
# so the objects make demo built are reused (after make demo on a bare machine, nothing is
# compiled again). The cache is removed again afterwards: the next make demo looks afresh for what
# this machine has.
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
hidden="$PWD/$build/no-pkgconfig"
mkdir -p "$hidden"
rm -f "$build/CMakeCache.txt"
log="$build/demo-check.log"
PKG_CONFIG_LIBDIR="$hidden" PKG_CONFIG_PATH="" \
  make --no-print-directory demo DEMO_BUILD="$build" \
  CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_tomlplusplus=ON" >"$log" 2>&1
status=$?
rm -f "$build/CMakeCache.txt"
if [ "$status" = 0 ]; then
  echo "demo-check: make demo configures, builds and runs without the test packages"
else
  cat "$log" >&2
  echo "demo-check: make demo fails without the test packages (above; also in $log)" >&2
  exit 1
fi
