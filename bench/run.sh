#!/usr/bin/env bash
# Builds the benchmarks with optimisation (a Release build dir of its own)
# and runs them; the ratios are printed at the end. Arguments go to the
# benchmark program (Google Benchmark flags); without any it runs every
# benchmark five times, interleaved in random order so that a change in the
# machine's load falls on paths and baselines alike, and compares the medians.
#
#   bench/run.sh
#   bench/run.sh --benchmark_filter='TestCmd|RawPingPong'
#   BENCH_BUILD_DIR=/tmp/b bench/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFP_BUILD_TESTS=OFF \
      -DFP_BUILD_EXAMPLES=OFF -DFP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target fp_bench
if [ $# -eq 0 ]; then
    set -- --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
           --benchmark_report_aggregates_only=true
fi
exec "$build/bin/fp_bench" "$@"
