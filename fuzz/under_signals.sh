#!/usr/bin/env bash
# Runs a fuzz target over inputs while SIGALRM reaches it without pause, as
# libFuzzer's own timer sends it (every timeout/2 + 1 seconds): an
# interrupted system call must not be taken for a fault of the code fuzzed.
#
#   fuzz/under_signals.sh TARGET RUNS DIR...
#
# runs TARGET on every file in the DIRs, each RUNS times, and exits with its
# status.
set -u
target=$1
runs=$2
shift 2
inputs=()
for dir in "$@"; do
  for f in "$dir"/*; do
    [ -f "$f" ] && inputs+=("$f")
  done
done
[ "${#inputs[@]}" -gt 0 ] || { echo "under_signals: no inputs in $*" >&2; exit 1; }

# -timeout keeps libFuzzer's SIGALRM handler in place (it returns at once
# while an input runs for less than the timeout).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$target" -timeout=25 -runs="$runs" "${inputs[@]}" >"$log" 2>&1 &
pid=$!
# Only once libFuzzer handles SIGALRM (bit 14 of SigCgt): before that the
# signal would end the target. Until the background shell has become the
# target (exec), its status is the shell's, which may catch SIGALRM too.
exe=$(readlink -f "$target")
caught=0
for _ in $(seq 10000); do
  [ -e "/proc/$pid" ] || break
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] || { sleep 0.001; continue; }
  while read -r key value 2>/dev/null; do
    [ "$key" = SigCgt: ] && caught=$(( (16#$value >> 13) & 1 ))
  done <"/proc/$pid/status"
  [ "$caught" = 1 ] && break
  sleep 0.001
done
sent=0
# Until it has ended (a zombie still takes signals): builtins only, so that
# the signals come as fast as the shell can send them.
while read -r stat 2>/dev/null <"/proc/$pid/stat"; do
  state=${stat##*) }
  [ "${state:0:1}" = Z ] && break
  kill -ALRM "$pid" 2>/dev/null || break
  sent=$((sent + 1))
done
wait "$pid"
status=$?
[ "$status" = 0 ] || tail -n 40 "$log"
echo "under_signals: $(basename "$target"): ${#inputs[@]} inputs x $runs, $sent signals, status $status"
exit "$status"
