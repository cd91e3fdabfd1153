# shellcheck shell=bash
# Sourced by the scripts that start programs (tools/run-example.sh,
# tools/consumer-check.sh): the record of what a script started and how it
# is stopped again, and the wait for a broker's socket. The scripts keep
# their own temporary directory and messages.
#
#   started+=("$pid")              record a process the script started
#   stop_started                   stop them all, the last started first
#   stop_on_exit DIR               on any exit: stop them all, remove DIR
#   wait_for_socket SOCKET PID S   0 once SOCKET exists, 1 if process PID
#                                  ended first, 2 after S seconds

started=()  # pids of what this script started, stopped in reverse order

# Stops one process: SIGTERM, then SIGKILL if it is still there after 5 s.
stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_started() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop "${started[i]}"; done
  started=()
}

stop_on_exit() {
  _processes_tmp=$1
  trap 'stop_started; rm -rf "$_processes_tmp"' EXIT
  trap 'exit 130' INT TERM
}

wait_for_socket() {
  local socket=$1 pid=$2 seconds=$3 i
  for i in $(seq $((seconds * 10))); do
    [ -S "$socket" ] && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -S "$socket" ] && return 0
  return 2
}
