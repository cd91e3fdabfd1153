#!/usr/bin/env bash
# Builds the project and runs the example fingerprint daemon and client end
# to end:
#
#   remote       a private hwservicemanager on a temporary socket, fingerprintd
#                serving the four services, and fingerprint_client driving
#                them from another process
#   passthrough  fingerprint_client alone, with the daemon's implementation
#                loaded into it from the build's -impl library
#
# Exits with 0 when every mode run passed, otherwise with the first failing
# mode's status. Everything it starts is stopped again, and the temporary
# directory (socket included) removed, however it ends.
#
#   tools/run-example.sh [--mode remote|passthrough|both] [--no-build]
#                        [--build-dir DIR] [--timeout SECONDS]
#
# BUILD_DIR and CMAKE_ARGS are used as by tools/test.sh. --timeout bounds
# each wait of the client (default 10 s); the whole client run is bounded
# too.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
mode=both
do_build=1
timeout_s=10

usage() {
  sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --mode) mode=${2:-}; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --build-dir) build=${2:-}; shift 2 ;;
    --timeout) timeout_s=${2:-}; shift 2 ;;
    *) usage ;;
  esac
done
case "$mode" in remote|passthrough|both) ;; *) usage ;; esac
case "$timeout_s" in ''|*[!0-9]*|0) usage ;; esac

programs=(fingerprint_client)  # it brings the -impl library along
[ "$mode" = passthrough ] || programs+=(fingerprintd hwservicemanager)

if [ "$do_build" = 1 ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
  cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
fi

bin=$build/bin
lib=$build/lib
for program in "${programs[@]}"; do
  if [ ! -x "$bin/$program" ]; then
    echo "run-example: $bin/$program is missing (build first, or drop --no-build)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fp-example.XXXXXX")
chmod 700 "$tmp"
# shellcheck source=tools/processes.sh
. "$here/tools/processes.sh"
stop_on_exit "$tmp"

# The client's whole run is bounded by this, on top of its own waits.
client_bound=$((timeout_s * 6))

run_remote() {
  echo "=== remote: hwservicemanager + fingerprintd + fingerprint_client"
  export HWBINDER_SOCKET=$tmp/remote/socket
  mkdir -m 700 "$tmp/remote"
  unset HIDL_PASSTHROUGH_PATH  # a remote run must not fall back to in-process

  "$bin/hwservicemanager" &
  local manager=$! daemon waited=0
  started+=("$manager")
  wait_for_socket "$HWBINDER_SOCKET" "$manager" "$timeout_s" || waited=$?
  case "$waited" in
    1) echo "run-example: hwservicemanager exited at start" >&2; return 1 ;;
    2) echo "run-example: hwservicemanager did not open $HWBINDER_SOCKET" >&2; return 1 ;;
  esac

  "$bin/fingerprintd" &
  daemon=$!
  started+=("$daemon")

  # The client waits for the daemon's registrations itself.
  local status=0
  timeout --kill-after=5 "$client_bound" "$bin/fingerprint_client" --timeout "$timeout_s" ||
    status=$?
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "run-example: fingerprintd is no longer running" >&2
    [ "$status" = 0 ] && status=1
  fi
  stop_started
  unset HWBINDER_SOCKET
  return "$status"
}

run_passthrough() {
  echo "=== passthrough: fingerprint_client with the daemon in process"
  # No service manager answers here, so the lookup falls back to the
  # in-process implementation on HIDL_PASSTHROUGH_PATH.
  mkdir -m 700 "$tmp/passthrough"
  local status=0
  HWBINDER_SOCKET=$tmp/passthrough/no-manager HIDL_PASSTHROUGH_PATH=$lib \
    timeout --kill-after=5 "$client_bound" "$bin/fingerprint_client" --passthrough \
    --timeout "$timeout_s" || status=$?
  return "$status"
}

result=0
if [ "$mode" = remote ] || [ "$mode" = both ]; then
  run_remote || result=$?
fi
if [ "$mode" = passthrough ] || [ "$mode" = both ]; then
  status=0
  run_passthrough || status=$?
  [ "$result" = 0 ] && result=$status
fi

if [ "$result" = 0 ]; then
  echo "=== example: passed ($mode)"
else
  echo "=== example: FAILED ($mode, status $result)"
fi
exit "$result"
