#!/usr/bin/env bash
# The kernel follower's benchmark (not a test): in a network namespace of its
# own, fabricd-sim --follow-kernel follows while ip -batch installs a full
# switch table (1,000,000 IPv4 and 250,000 IPv6 routes by default: the LPM
# benchmark's prefixes and more; a quarter multipath, half on next-hop
# objects), flaps a port under client load, withdraws half and deletes the
# rest; bench_follow.py prints the ratios, with 1 and with 4 devices.
# Needs root.  Build first (Release, with libzolt as shipped: run.sh and the
# packages build it with SWCP_ZOLT_PRODUCTION=ON; the default OFF re-validates
# its nodes inside every operation, which is not what a switch runs):
#   cmake -G Ninja -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSWCP_TESTS=OFF -DSWCP_ZOLT_PRODUCTION=ON
#   cmake --build build/bench -j2 --target fabricd-sim mockra follow_batch
# Usage: bench/follow/bench_follow.sh [--armhf=ARM_BUILD_DIR] [BUILD_DIR [V4 [V6 [DEVICES]]]]
#   DEVICES: device counts to run, comma-separated (default 1,4).
#   --armhf: memory only, the follower of ARM_BUILD_DIR (built with
#   -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DSWCP_ZOLT_PRODUCTION=ON)
#   under qemu-arm -L /; the batch generator still comes from BUILD_DIR
#   (default devices: 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arm=""
case ${1:-} in --armhf=*) arm=$(realpath "${1#--armhf=}"); shift ;; esac
build=$(realpath "${1:-build/bench}")
v4=${2:-1000000} v6=${3:-250000}
devices=${4:-$([ -n "$arm" ] && echo 1 || echo 1,4)}
target=${arm:-$build}
sim=$target/host/fabricd/fabricd-sim
plugin=$target/backend/dummy/libmockra.so
gen=$build/bench/follow/follow_batch
for f in "$sim" "$plugin" "$gen"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "bench_follow: $f is not built"; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "bench_follow: needs root (a network namespace)"; exit 2; }
extra=()
[ -n "$arm" ] && extra=(--memory-only "--emulator=qemu-arm -L /")
work=$target/bench-follow
rm -rf "$work" && mkdir -p "$work"
# The namespace, its links and routes end with the processes in it.
exec unshare -n -- python3 "$here/bench_follow.py" "$sim" "$plugin" "$gen" "$work" "$v4" "$v6" "$devices" "${extra[@]}"
