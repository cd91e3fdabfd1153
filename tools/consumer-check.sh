#!/usr/bin/env bash
# Checks the installed library from the outside, as a daemon author's project
# uses it:
#
#   1. installs the build (cmake --install) into a fresh prefix and moves
#      that prefix elsewhere, so that nothing can depend on where it was
#      installed;
#   2. scans every installed file: each RUNPATH/RPATH is $ORIGIN-relative or
#      absent, and no file names the source tree, the build tree or the
#      first prefix; no static library, and no program but hwservicemanager;
#   3. copies tests/install/ out of the tree and configures it as a project of
#      its own with CMAKE_PREFIX_PATH=<prefix> and nothing else (no package
#      registry, no include or library paths from the environment), builds
#      it, and fails if any of its build files or products names the source
#      or build tree, or if the package came from anywhere but the prefix;
#   4. runs the installed hwservicemanager on a private socket in a fresh
#      temporary directory, echo_daemon, and echo_client against it; then
#      the same client built through pkg-config alone;
#   5. runs echo_client --passthrough with no service manager reachable, the
#      consumer's own <package>-impl.so found through HIDL_PASSTHROUGH_PATH.
#
# Exits 0 when every step passed, 1 at the first failure (saying which).
# Whatever it started is stopped and its temporary directory removed however
# it ends.
#
#   tools/consumer-check.sh [--build-dir DIR] [--timeout SECONDS]
#
# The build directory (default build/, or BUILD_DIR) must hold a native build
# without sanitizers; its compiler and generator build the consumer too.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
timeout_s=10

usage() {
  sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=${2:-}; shift 2 ;;
    --timeout) timeout_s=${2:-}; shift 2 ;;
    *) usage ;;
  esac
done
case "$timeout_s" in ''|*[!0-9]*|0) usage ;; esac
[ -f "$build/CMakeCache.txt" ] || { echo "consumer-check: no build in $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
# Both trees by the names they were given and by their physical paths:
# either may be recorded in what is built.
tree_paths=("$here" "$(cd "$here" && pwd -P)" "$build" "$(cd "$build" && pwd -P)")

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cxx=$(cache CMAKE_CXX_COMPILER)
generator=$(cache CMAKE_GENERATOR)

# Whether path $1 starts with a path of the trees: then the scans below could
# not tell that path from one of the trees.
names_a_tree() {
  local p
  for p in "${tree_paths[@]}"; do
    case "$1" in "$p"*) return 0 ;; esac
  done
  return 1
}
tmp_base=$(cd "${TMPDIR:-/tmp}" && pwd -P)
names_a_tree "$tmp_base/fp-consumer." && tmp_base=/tmp
names_a_tree "$tmp_base/fp-consumer." &&
  { echo "consumer-check: set TMPDIR to a directory outside the trees" >&2; exit 1; }
tmp=$(mktemp -d "$tmp_base/fp-consumer.XXXXXX")
chmod 700 "$tmp"
# shellcheck source=tools/processes.sh
. "$here/tools/processes.sh"
stop_on_exit "$tmp"

fail() {
  echo "consumer-check: FAILED: $*" >&2
  exit 1
}

# Nothing from the environment may point the consumer's build or its
# programs at the trees (the compiler's temporary files go to $tmp).
clean_env=(env -u CPATH -u C_INCLUDE_PATH -u CPLUS_INCLUDE_PATH -u LIBRARY_PATH
           -u LD_LIBRARY_PATH -u LD_PRELOAD -u CMAKE_PREFIX_PATH -u PKG_CONFIG_PATH
           -u HIDL_PASSTHROUGH_PATH -u HWBINDER_SOCKET TMPDIR="$tmp")

# Lists the files under $1 that name the source tree, the build tree or any
# further path given.
files_naming() {
  local dir=$1
  shift
  local patterns=() p
  for p in "${tree_paths[@]}" "$@"; do patterns+=(-e "$p"); done
  grep -rlF "${patterns[@]}" "$dir" || true
}

echo "=== install into a fresh prefix"
stage=$tmp/stage
cmake --install "$build" --prefix "$stage" >"$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }
prefix=$tmp/prefix
mv "$stage" "$prefix"

echo "=== scan the installed tree"
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr '\n' :)
  IFS=: read -r -a entries <<<"$paths"
  for entry in "${entries[@]}"; do
    # shellcheck disable=SC2016  # the literal $ORIGIN of the dynamic loader
    case "$entry" in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "${file#"$prefix"/} has run path '$entry' (only \$ORIGIN-relative ones may be installed)" ;;
    esac
  done
done < <(find "$prefix" -type f -print0)
naming=$(files_naming "$prefix" "$stage")
[ -z "$naming" ] || fail "installed files name a path of this machine:"$'\n'"$naming"
[ -z "$(find "$prefix" -name '*.a')" ] || fail "a static library was installed"
programs=$(cd "$prefix/bin" && ls)
[ "$programs" = hwservicemanager ] || fail "bin/ holds more than hwservicemanager: $programs"

echo "=== configure and build tests/install against the prefix only"
src=$tmp/consumer
obj=$tmp/consumer-build
cp -R "$here/tests/install" "$src"
"${clean_env[@]}" cmake -S "$src" -B "$obj" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$tmp/configure.log" ||
  { cat "$tmp/configure.log" >&2; fail "configuring the consumer"; }
found=$(sed -n 's/^OrvaneFingerprintHidl_DIR:[A-Z]*=//p' "$obj/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/OrvaneFingerprintHidl" ] ||
  fail "the package was found in '$found', not in the prefix"
"${clean_env[@]}" cmake --build "$obj" -j "$(nproc)" >"$tmp/build.log" ||
  { cat "$tmp/build.log" >&2; fail "building the consumer"; }
naming=$(files_naming "$obj")
[ -z "$naming" ] || fail "the consumer's build reached into the trees:"$'\n'"$naming"

package=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=package orvane-fingerprint)
impl=$obj/$package-impl.so
for program in "$obj/echo_daemon" "$obj/echo_client" "$impl"; do
  [ -e "$program" ] || fail "$program was not built"
  # What the dynamic loader picks: the interface library from the prefix.
  loaded=$("${clean_env[@]}" ldd "$program")
  grep -qF "$prefix/lib/$package.so" <<<"$loaded" ||
    fail "${program##*/} does not load the interface library from the prefix:"$'\n'"$loaded"
  [ -z "$(files_naming <(echo "$loaded"))" ] || fail "${program##*/} loads from the trees:"$'\n'"$loaded"
done

echo "=== build echo_client through pkg-config"
pc_flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs orvane-fingerprint)
pc_libdir=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=libdir orvane-fingerprint)
# shellcheck disable=SC2086  # the flags are words
"${clean_env[@]}" "$cxx" -std=c++17 -Wall -Wextra -Werror -o "$tmp/echo_client_pc" \
  "$src/echo_client.cpp" $pc_flags -Wl,-rpath,"$pc_libdir" ||
  fail "building echo_client with pkg-config's flags"

client_bound=$((timeout_s * 3))

echo "=== remote: installed hwservicemanager + echo_daemon + echo_client"
mkdir -m 700 "$tmp/remote"
socket=$tmp/remote/socket
"${clean_env[@]}" HWBINDER_SOCKET="$socket" "$prefix/bin/hwservicemanager" &
manager=$!
started+=("$manager")
wait_for_socket "$socket" "$manager" "$timeout_s" || fail "hwservicemanager did not open $socket"
"${clean_env[@]}" HWBINDER_SOCKET="$socket" "$obj/echo_daemon" &
daemon=$!
started+=("$daemon")
for client in "$obj/echo_client" "$tmp/echo_client_pc"; do
  "${clean_env[@]}" HWBINDER_SOCKET="$socket" \
    timeout --kill-after=5 "$client_bound" "$client" --timeout "$timeout_s" ||
    fail "${client##*/} against echo_daemon"
done
kill -0 "$daemon" 2>/dev/null || fail "echo_daemon is no longer running"
for pid in "$manager" "$daemon"; do
  [ -z "$(files_naming "/proc/$pid/maps")" ] || fail "process $pid maps files of the trees"
done
stop_started

echo "=== passthrough: echo_client with $package-impl.so in process"
mkdir -m 700 "$tmp/passthrough"
"${clean_env[@]}" HWBINDER_SOCKET="$tmp/passthrough/no-manager" HIDL_PASSTHROUGH_PATH="$obj" \
  timeout --kill-after=5 "$client_bound" "$obj/echo_client" --passthrough --timeout "$timeout_s" ||
  fail "echo_client --passthrough"

echo "=== consumer check: passed"
