#!/usr/bin/env bash
# One checked build of the CI matrix: configures, builds and tests one
# configuration in a build directory of its own, so that configurations never
# share objects and can run side by side.
#
#   tools/ci-step.sh asan     clang, AddressSanitizer + UndefinedBehaviorSanitizer
#                             with leak checking; the whole test suite
#   tools/ci-step.sh tsan     clang, ThreadSanitizer; the whole test suite
#   tools/ci-step.sh aarch64  cross-build for 64-bit Arm, tests under qemu-aarch64
#   tools/ci-step.sh fuzz     libFuzzer targets: corpus replay, then a bounded run
#
# Extra arguments go to ctest (e.g. -R parcel). Environment:
#   CI_BUILD_ROOT     where the build directories go (default: the tree; build-<step>)
#   CI_JOBS           parallel jobs for builds and tests (default: nproc)
#   FUZZ_SECONDS      bounded fuzzing time per target (default 60; 0 = replay only)
#   FUZZ_JOBS         fuzz targets run at once (default: CI_JOBS)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
step=${1:?usage: tools/ci-step.sh asan|tsan|aarch64|fuzz [ctest args...]}
shift
build=${CI_BUILD_ROOT:-$here}/build-$step
jobs=${CI_JOBS:-$(nproc)}

# Sanitizer builds keep assertions on and optimise lightly, so that reports
# point at the right line and a failed assert() is seen.
# Warnings stay errors under clang (-Werror from the top-level CMakeLists).
san_cmake=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1"
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFP_BUILD_BENCH=OFF)

# Sanitizer reports are symbolised by llvm-symbolizer, which Debian's llvm-14
# keeps here when no unversioned llvm package put it on the PATH.
export PATH="$PATH:/usr/lib/llvm-14/bin"

# Runtime options. abort_on_error turns a report into a failed test rather
# than an exit code a test could overlook; leak checking is on by default on
# x86-64 but stated here so that it stays on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:abort_on_error=1}

# A prefix for every command that runs built programs: the build (test
# discovery runs the test programs) and ctest.
launch=()

configure_and_build() {
  cmake -S "$here" -B "$build" -G Ninja "$@"
  "${launch[@]}" cmake --build "$build" -j "$jobs"
}

run_ctest() {
  # The per-test TIMEOUT set by the test CMake files wins; --timeout only
  # covers tests that set none.
  "${launch[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"
}

# ThreadSanitizer of clang 14 needs the address-space layout its shadow
# mapping was made for: with more than 28 bits of mmap randomisation (newer
# kernels' default) it fails at start. Running without randomisation fixes
# that for the process and everything it starts, without changing the machine.
tsan_launcher() {
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
  if [ "$bits" -gt 28 ]; then
    launch=(setarch "$(uname -m)" -R)
  fi
}

# qemu-user runs the test programs ctest starts, but a test that starts
# another aarch64 program with exec needs the kernel to hand that program to
# qemu too: a binfmt_misc entry, which Debian's qemu-user-binfmt would install
# under systemd. Register it here when missing (root only); without it, tests
# labelled needs_exec are left out of this run.
aarch64_binfmt() {
  local dir=/proc/sys/fs/binfmt_misc qemu
  qemu=$(command -v qemu-aarch64) || return 1
  if [ -e "$dir/qemu-aarch64" ]; then
    grep -q '^enabled' "$dir/qemu-aarch64" && return 0
    return 1
  fi
  [ "$(id -u)" = 0 ] || return 1
  if [ ! -e "$dir/register" ]; then
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null || return 1
  fi
  # ELF, 64-bit, little-endian, machine 0xb7 (AArch64), executable or shared object.
  local magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  local mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':qemu-aarch64:M::%s:%s:%s:\n' "$magic" "$mask" "$qemu" >"$dir/register" 2>/dev/null ||
    return 1
  [ -e "$dir/qemu-aarch64" ]
}

case "$step" in
  asan)
    configure_and_build "${san_cmake[@]}" -DFP_SANITIZE=address,undefined
    run_ctest "$@"
    ;;

  tsan)
    # Death tests fork; a forked child of a threaded process that goes on
    # running code is outside what TSan supports, so each death test re-runs
    # the test program instead (gtest's threadsafe style).
    export GTEST_DEATH_TEST_STYLE=threadsafe
    tsan_launcher
    configure_and_build "${san_cmake[@]}" -DFP_SANITIZE=thread
    run_ctest "$@"
    ;;

  aarch64)
    export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
    configure_and_build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
      -DCMAKE_PROJECT_orvane_fingerprint_hidl_INCLUDE="$here/cmake/gtest-from-source.cmake" \
      -DFP_BUILD_BENCH=OFF
    exclude=no_qemu
    if aarch64_binfmt; then
      echo "aarch64: binfmt_misc runs aarch64 programs under qemu; tests labelled no_qemu are left out"
    else
      echo "aarch64: no binfmt_misc entry for aarch64; tests labelled no_qemu or needs_exec are left out"
      exclude='no_qemu|needs_exec'
    fi
    run_ctest -LE "$exclude" "$@"
    ;;

  fuzz)
    configure_and_build "${san_cmake[@]}" -DFP_SANITIZE=address,undefined,fuzzer-no-link \
      -DFP_BUILD_FUZZ=ON -DFP_BUILD_TESTS=OFF -DFP_BUILD_EXAMPLES=OFF
    # Every target once over its corpus (the ctest tests fuzz/CMakeLists.txt
    # adds; with the unit tests off they are the fuzz directory's own), then
    # each for a bounded time.
    "${launch[@]}" ctest --test-dir "$build/fuzz" --output-on-failure -j "$jobs" "$@"
    exec "$here/tools/fuzz-run.sh" "$build"
    ;;

  *)
    echo "unknown step: $step" >&2
    exit 2
    ;;
esac
