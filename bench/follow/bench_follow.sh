#!/usr/bin/env bash
# The kernel follower's benchmark (not a test): in a network namespace of its
# own, fabricd-sim --follow-kernel follows while ip -batch installs the LPM
# benchmark's tables (500,000 IPv4 and 100,000 IPv6 routes by default, a
# quarter multipath) and then deletes them; bench_follow.py prints the ratios.
# Needs root.  Build first (Release):
#   cmake -G Ninja -B build/bench -DCMAKE_BUILD_TYPE=Release -DSWCP_TESTS=OFF
#   cmake --build build/bench --target fabricd-sim mockra follow_batch
# Usage: bench/follow/bench_follow.sh [BUILD_DIR [V4_COUNT [V6_COUNT]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/bench}")
v4=${2:-500000} v6=${3:-100000}
sim=$build/host/fabricd/fabricd-sim
plugin=$build/backend/dummy/libmockra.so
gen=$build/bench/follow/follow_batch
for f in "$sim" "$plugin" "$gen"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench_follow: $f is not built"; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "bench_follow: needs root (a network namespace)"; exit 2; }
work=$build/bench-follow
rm -rf "$work" && mkdir -p "$work"
# The namespace, its links and routes end with the processes in it.
exec unshare -n -- python3 "$here/bench_follow.py" "$sim" "$plugin" "$gen" "$work" "$v4" "$v6"
