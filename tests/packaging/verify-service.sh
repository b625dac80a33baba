#!/bin/sh
# verify-service.sh UNIT PROGRAM MANPATH: systemd-analyze verify on the unit as an instance, with
# its ExecStart pointed at PROGRAM (the unit names the installed path, which a test tree lacks)
# and its manual pages looked up in MANPATH; SYSTEMD_ANALYZE names the program. Exit 77: it is
# not installed.
set -eu
unit=$1 program=$2 manpath=$3
analyze=${SYSTEMD_ANALYZE:-systemd-analyze}
command -v "$analyze" >/dev/null || {
  echo "SKIPPED: systemd-analyze is missing (package systemd; make test and make deb install it)"
  exit 77
}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
installed=$(sed -n 's|^ExecStart=\([^ ]*\) .*|\1|p' "$unit")
[ -n "$installed" ] || { echo "no ExecStart in $unit"; exit 1; }
sed "s|^ExecStart=$installed |ExecStart=$program |" "$unit" >"$dir/tolvane-poll@.service"
ln -s tolvane-poll@.service "$dir/tolvane-poll@demo.service"
# Each finding is a line; an empty report is a pass.
report=$(MANPATH=$manpath "$analyze" verify "$dir/tolvane-poll@demo.service" 2>&1) || true
if [ -n "$report" ]; then
  echo "$report"
  exit 1
fi
# What the hardening leaves it, as systemd rates it (for the log; a change shows in review).
"$analyze" security --offline=true "$dir/tolvane-poll@demo.service" 2>/dev/null | tail -1 || true
echo "systemd-analyze verify: clean"
