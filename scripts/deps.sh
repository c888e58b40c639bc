#!/usr/bin/env bash
# Installs what the build, the tests, the benchmarks and the Debian packages
# need, with apt-get, only when something is missing.
# Usage: scripts/deps.sh [host|all]
#   host: native build and run;  all: also the armhf cross build and its runtime.
set -euo pipefail
want=${1:-all}

host_pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
           libbenchmark-dev libnl-3-dev libnl-route-3-dev liblttng-ust-dev
           lttng-tools babeltrace2 libevent-dev iproute2 util-linux binutils
           dpkg-dev file lintian
           python3 bird2   # the follower's namespace tests: their helper, and a routing daemon
           clang-14 libclang-rt-14-dev libfuzzer-14-dev   # the fuzzer and its corpus replay
           dpdk-dev)   # dpdk-dev: rte_lpm/rte_lpm6, a peer of bench/zolt only; nothing shipped links it
arm_pkgs=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
          libc6:armhf libstdc++6:armhf libgtest-dev:armhf libgmock-dev:armhf
          libnl-3-dev:armhf libnl-route-3-dev:armhf liblttng-ust1:armhf)

pkgs=("${host_pkgs[@]}")
if [ "$want" = all ]; then
  pkgs+=("${arm_pkgs[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "installing: ${missing[*]}"
if [ "$want" = all ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
