#!/bin/sh
# make panel: starts `tolvane slave --pty` and the operator panel on its pty, and stops the
# simulator when the panel closes. Arguments after BUILD_DIR go to the panel, e.g.
# --screenshot FILE under xvfb-run.
#
#   sh tools/panel.sh BUILD_DIR [PANEL_OPTION...]
set -eu
build=${1:?usage: panel.sh BUILD_DIR [PANEL_OPTION...]}
shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "panel.sh: no display; on a machine without one run: xvfb-run make panel" >&2
  exit 1
fi
out=$(mktemp)
slave=
trap '[ -z "$slave" ] || kill $slave 2>/dev/null; rm -f "$out"' EXIT INT TERM
. "$(dirname "$0")/simulator.sh"
start_simulator "$build"
echo "panel.sh: the simulator serves $pty; close the panel to stop both"
"$build/examples/qt-panel/tolvane-panel" "$pty" "$@"
