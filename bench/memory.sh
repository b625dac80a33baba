#!/bin/sh
# Memory: the resident size of `tolvane run` while it makes N reads of ten holding registers
# (default 100000) from the slave simulator on a pty; prints samples, the peak and the growth.
#
#   sh bench/memory.sh BUILD_DIR [N]
set -eu
BUILD=${1:?usage: memory.sh BUILD_DIR [N]}
N=${2:-100000}
TOLVANE=$BUILD/tolvane
[ -x "$TOLVANE" ] || { echo "memory.sh: $TOLVANE is not built" >&2; exit 1; }

work=$(mktemp -d)
slave=
run=
cleanup() {
  [ -n "$run" ] && kill "$run" 2>/dev/null || true
  [ -n "$slave" ] && kill "$slave" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$TOLVANE" slave --pty >"$work/slave.out" &
slave=$!
tries=0
until grep -q '^PTY ' "$work/slave.out"; do
  tries=$((tries + 1))
  [ "$tries" -le 400 ] || { echo "memory.sh: the slave simulator did not start" >&2; exit 1; }
  sleep 0.05
done
pty=$(sed -n 's/^PTY //p' "$work/slave.out")

{
  printf 'BaudRate = BPS_256000\nParity = None\nDataBit = DataBit_8\nStopBit = StopBit_1\n'
  printf 'RespondTimeOut = 1000\nOpenPort\n'
  awk -v n="$N" 'BEGIN { for (i = 0; i < n; i++) print "FC03_ReadHoldingRegister_4X 1 0 10\nwait" }'
} >"$work/script"

"$TOLVANE" run --com 1="$pty" "$work/script" >"$work/out" &
run=$!
echo "Memory: tolvane run, $N reads of 10 registers (samples every 2 s)"
printf '%12s %12s %12s\n' "reads" "VmRSS kB" "VmHWM kB"
first=
last=
peak=0
while kill -0 "$run" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$run/status" 2>/dev/null || true)
  hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$run/status" 2>/dev/null || true)
  if [ -n "$rss" ]; then
    reads=$(grep -c '^WAIT READY' "$work/out" || true)
    printf '%12s %12s %12s\n' "$reads" "$rss" "$hwm"
    # The first sample after a tenth of the reads is the baseline for growth.
    if [ -z "$first" ] && [ "$reads" -ge $((N / 10)) ]; then first=$rss; fi
    last=$rss
    [ "$hwm" -gt "$peak" ] && peak=$hwm
  fi
  sleep 2
done
wait "$run" || { echo "memory.sh: tolvane run failed" >&2; exit 1; }
good=$(grep -c 'CommStatus=2000' "$work/out" || true)
echo "good replies: $good of $N"
echo "peak resident: $peak kB"
if [ -n "$first" ]; then
  echo "resident after a tenth of the reads: $first kB, at the last sample: $last kB, growth $((last - first)) kB"
fi
