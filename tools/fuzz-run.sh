#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, several at once.
#
#   tools/fuzz-run.sh BUILD_DIR [SECONDS]
#
# BUILD_DIR is a build configured with -DFP_BUILD_FUZZ=ON (tools/ci-step.sh
# fuzz makes one in build-fuzz); SECONDS (default $FUZZ_SECONDS or 60) is each
# target's fuzzing time. Each target starts from its corpus in the tree and
# its generated seeds and writes what it finds to BUILD_DIR/fuzz-work/<name>
# (never into the tree). A crash, leak, sanitizer report, timeout or
# out-of-memory fails the run; the input that caused it is left as
# BUILD_DIR/fuzz-artifacts/<name>-crash-... and printed in hex.
set -euo pipefail

build=$(cd "${1:?usage: tools/fuzz-run.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-${FUZZ_SECONDS:-60}}
jobs=${FUZZ_JOBS:-${CI_JOBS:-$(nproc)}}
list=$build/fuzz/targets.txt
[ -f "$list" ] || { echo "no $list: configure with -DFP_BUILD_FUZZ=ON and build first" >&2; exit 2; }

if [ ! -s "$list" ]; then
  echo "fuzz: no fuzz targets yet"
  exit 0
fi
if [ "$seconds" = 0 ]; then
  echo "fuzz: bounded fuzzing skipped (0 seconds)"
  exit 0
fi

: "${ASAN_OPTIONS:=detect_leaks=1:abort_on_error=1}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS

work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
logs=$build/fuzz-logs
mkdir -p "$work" "$artifacts" "$logs"

fuzz_one() {
  local name=$1 bin=$2 corpus=$3 seeds=$4 dict=$5
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1
              -artifact_prefix="$artifacts/$name-")
  [ -n "$dict" ] && args+=(-dict="$dict")
  local dirs=("$work/$name")
  mkdir -p "$work/$name"
  [ -d "$corpus" ] && dirs+=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # A hard stop well past the fuzzing time, in case the target hangs where
  # libFuzzer's own -timeout cannot see it.
  timeout --kill-after=10 $((seconds + 300)) "$bin" "${args[@]}" "${dirs[@]}" \
    >"$logs/$name.log" 2>&1
}

declare -A pids=()
failed=()
start=$(date +%s)
while IFS=$'\t' read -r name bin corpus seeds dict; do
  [ -n "$name" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzz: $name for ${seconds}s"
  fuzz_one "$name" "$bin" "$corpus" "$seeds" "$dict" &
  pids[$name]=$!
done <"$list"

for name in "${!pids[@]}"; do
  if wait "${pids[$name]}"; then
    echo "fuzz: $name ok: $(grep -E '^stat::number_of_executed_units' "$logs/$name.log" | awk '{print $2}') runs," \
      "$(find "$work/$name" -type f | wc -l) inputs in $work/$name"
  else
    failed+=("$name")
    echo "=== fuzz: $name FAILED; its log:"
    tail -n 80 "$logs/$name.log"
    for f in "$artifacts/$name-"*; do
      [ -f "$f" ] || continue
      echo "--- input $f ($(stat -c %s "$f") bytes):"
      od -A x -t x1z -v "$f" | head -n 64
      echo "reproduce: $bin $f"
    done
  fi
done

echo "fuzz: done in $(( $(date +%s) - start ))s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}"
  exit 1
fi
