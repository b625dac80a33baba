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
"$build/tolvane" slave --pty --id 1-3 --live >"$out" &
slave=$!
trap 'kill $slave 2>/dev/null; rm -f "$out"' EXIT INT TERM
# The simulator's first line names its pty.
tries=0
until grep -q '^PTY ' "$out"; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 $slave 2>/dev/null; then
    echo "poll.sh: tolvane slave --pty did not start" >&2
    exit 1
  fi
  sleep 0.05
done
pty=$(sed -n 's/^PTY //p' "$out")
echo "poll.sh: the simulator serves slaves 1 to 3 on $pty; polling for $seconds s:"
echo "  $build/tolvane poll examples/poll.toml --port demo=$pty --for $seconds --stats 2"
"$build/tolvane" poll examples/poll.toml --port "demo=$pty" --for "$seconds" --stats 2
