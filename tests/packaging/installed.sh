#!/bin/sh
# installed.sh: checks a machine where make deb's packages are installed, from the top of the
# tree (the fresh-machine run in docs/service.md): the program runs its demo, its manual pages are
# found, the Python module imports, the examples build against libtolvane-dev and
# libtolvane-qt-dev with find_package(Tolvane) and with pkg-config and run, the service unit
# verifies and its user is there. Needs man-db (man -w) and pkg-config.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { echo "== $*"; }

step tolvane demo
tolvane demo >"$work/demo.log"
tail -n 3 "$work/demo.log"
step man -w
man -w tolvane
man -w 5 tolvane-poll.toml
step python3 -c "import tolvane"
python3 -c 'import tolvane; print(tolvane.__file__, tolvane.Modbus)'

# The example against a device that is not there: the control reports the failed opening and
# the program ends with status 1.
expect_example() {
  status=0
  "$@" /nonexistent/tty >"$work/run.log" 2>&1 || status=$?
  [ $status -eq 1 ] && grep -q 'MSGBOX 48 "8010 @ OpenPort"' "$work/run.log" || {
    cat "$work/run.log"
    echo "$* did not report the failed opening (status $status)"
    exit 1
  }
  echo "$(basename "$1"): $(head -n 1 "$work/run.log")"
}
step "find_package(Tolvane), with the Qt component"
cmake -S examples -B "$work/cmake" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" -j2 >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
expect_example "$work/cmake/read_registers"
[ -x "$work/cmake/qt_read_registers" ] || { echo "the Qt example was not built"; exit 1; }
step "pkg-config tolvane, tolvane-qt"
c++ -std=c++20 -o "$work/read_registers" examples/read_registers.cpp $(pkg-config --cflags --libs tolvane)
expect_example "$work/read_registers"
c++ -std=c++20 -o "$work/qt_read_registers" examples/qt_read_registers.cpp \
  $(pkg-config --cflags --libs tolvane-qt)
echo "qt_read_registers: built with pkg-config"

step the service
ln -s /lib/systemd/system/tolvane-poll@.service "$work/tolvane-poll@demo.service"
report=$(systemd-analyze verify "$work/tolvane-poll@demo.service" 2>&1) || true
[ -z "$report" ] || { echo "$report"; exit 1; }
id tolvane
stat -c '%n %U:%G %a' /etc/tolvane
echo "installed: all checks passed"
