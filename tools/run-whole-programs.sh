#!/usr/bin/env bash
# Runs every GoogleTest program of a build once as a whole: all its cases in
# one process, in a shuffled order, so that a case that passes only when it
# runs alone (as ctest runs it) or first is caught. The programs run side by
# side; each one's output is shown when it fails.
#
#   tools/run-whole-programs.sh BUILD_DIR
#
# The programs are the ones ctest knows (tools/gtest-programs.cmake lists
# them), started in their test's working directory. Environment:
#   WHOLE_SEED      the shuffle seed (default: a random one; it is printed, and
#                   gtest prints it again in each program's output)
#   WHOLE_JOBS      programs run at once (default: nproc)
#   WHOLE_TIMEOUT   the most seconds one program may take (default 600; less
#                   when its cases' ctest timeouts add up to less)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tools/run-whole-programs.sh BUILD_DIR}" && pwd)
seed=${WHOLE_SEED:-$(( (RANDOM << 15 | RANDOM) % 99999 + 1 ))}
jobs=${WHOLE_JOBS:-$(nproc)}
limit=${WHOLE_TIMEOUT:-600}

work=$(mktemp -d "${TMPDIR:-/tmp}/whole-programs.XXXXXX")
trap 'rm -rf "$work"' EXIT

ctest --test-dir "$build" --show-only=json-v1 >"$work/listing.json"
cmake -DLISTING="$work/listing.json" -DOUT="$work/programs" -P "$here/tools/gtest-programs.cmake"

echo "whole programs: $(wc -l <"$work/programs") programs, shuffle seed $seed" \
     "(WHOLE_SEED=$seed repeats this order)"

# Runs program number $1 (a line of the list); leaves its output in
# $work/<n>.log and its exit status in $work/<n>.rc.
run_one() {
  local n=$1 line timeout dir
  line=$(sed -n "${n}p" "$work/programs")
  IFS=$'\t' read -r -a fields <<<"$line"
  timeout=${fields[0]}
  dir=${fields[1]}
  [ "$timeout" -gt "$limit" ] && timeout=$limit
  local rc=0
  (cd "$dir" && timeout --kill-after=10 "$timeout" "${fields[@]:2}" \
      --gtest_shuffle --gtest_random_seed="$seed" --gtest_repeat=1) >"$work/$n.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$n.rc"
}

total=$(wc -l <"$work/programs")
running=0
for n in $(seq 1 "$total"); do
  run_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for n in $(seq 1 "$total"); do
  IFS=$'\t' read -r -a fields <<<"$(sed -n "${n}p" "$work/programs")"
  program=${fields[*]:2}
  rc=$(cat "$work/$n.rc" 2>/dev/null || echo "?")
  if [ "$rc" = 0 ]; then
    echo "  ok      $program"
  else
    failed=$((failed + 1))
    what="exit $rc"
    [ "$rc" = 124 ] && what="timed out"
    echo "  FAILED  $program ($what)"
    sed 's/^/          | /' "$work/$n.log"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "whole programs: $failed of $total failed (shuffle seed $seed)"
  exit 1
fi
echo "whole programs: all $total passed (shuffle seed $seed)"
