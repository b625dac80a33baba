#!/bin/sh
# make poll: starts `tolvane slave --pty --id 1-3 --live` and polls it with examples/poll.toml
# for POLL_SECONDS (default 5), a stats record every 2 s; stops the simulator after.
#
#   sh tools/poll.sh BUILD_DIR
set -eu
build=${1:?usage: poll.sh BUILD_DIR}
seconds=${POLL_SECONDS:-5}
cd "$(dirname "$0")/.."
out=$(mktemp)
slave=
trap '[ -z "$slave" ] || kill $slave 2>/dev/null; rm -f "$out"' EXIT INT TERM
. "$(dirname "$0")/simulator.sh"
start_simulator "$build" --id 1-3 --live
echo "poll.sh: the simulator serves slaves 1 to 3 on $pty; polling for $seconds s:"
echo "  $build/tolvane poll examples/poll.toml --port demo=$pty --for $seconds --stats 2"
"$build/tolvane" poll examples/poll.toml --port "demo=$pty" --for "$seconds" --stats 2
