#!/usr/bin/env bash
# Builds everything and runs the test suite: ctest, each case in a process of
# its own, then every test program once as a whole in a shuffled order
# (tools/run-whole-programs.sh). Extra arguments go to ctest. Both runs go
# ahead even when the first fails; the script fails if either did.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
rc=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || rc=$?
"$here/tools/run-whole-programs.sh" "$build" || rc=$?
exit "$rc"
