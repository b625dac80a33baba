# Sourced by the scripts that start `tolvane slave --pty`: starts it with the arguments given, its
# output in the file $out (which the caller made), sets $slave to its process and $pty to the pty
# it serves once it has said so, and exits 1 if it does not start. The caller stops it.
#
#   start_simulator BUILD_DIR [SLAVE_OPTION...]
start_simulator() {
  _build=$1
  shift
  "$_build/tolvane" slave --pty "$@" >"$out" &
  slave=$!
  # The simulator's first line names its pty.
  _tries=0
  until grep -q '^PTY ' "$out"; do
    _tries=$((_tries + 1))
    if [ $_tries -gt 100 ] || ! kill -0 $slave 2>/dev/null; then
      echo "$(basename "$0"): tolvane slave --pty did not start" >&2
      exit 1
    fi
    sleep 0.05
  done
  pty=$(sed -n 's/^PTY //p' "$out")
}
