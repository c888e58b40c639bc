#!/usr/bin/env bash
# Installs what the build, the tests, the benchmarks and the Debian packages
# need, with apt-get, only when something is missing.  Prints one line,
# "installing: <packages>", and keeps apt's output in build/deps.log (its
# last lines are shown when it fails).
# Usage: scripts/deps.sh [host|all|charts]
#   host: native build and run;  all: also the armhf cross build and its runtime;
#   charts: what bench/charts.sh draws with (not needed by the build or tests).
set -euo pipefail
want=${1:-all}
here=$(cd "$(dirname "$0")/.." && pwd)

host_pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
           libbenchmark-dev libnl-3-dev libnl-route-3-dev liblttng-ust-dev
           lttng-tools babeltrace2 libevent-dev iproute2 util-linux binutils
           dpkg-dev file lintian
           systemd     # systemd-analyze: the package test verifies the follower's unit
           python3 bird2   # the follower's namespace tests: their helper, and a routing daemon
           clang-14 libclang-rt-14-dev libfuzzer-14-dev   # the fuzzer, its corpus replay, the clang build
           dpdk-dev    # dpdk-dev: rte_lpm/rte_lpm6, a peer of bench/zolt only; nothing shipped links it
           doxygen graphviz)   # the API reference (docs target), its pictures
arm_pkgs=(g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
          libc6:armhf libstdc++6:armhf libgtest-dev:armhf libgmock-dev:armhf
          libnl-3-dev:armhf libnl-route-3-dev:armhf liblttng-ust1:armhf)

chart_pkgs=(gnuplot-nox python3)

case $want in
  host) pkgs=("${host_pkgs[@]}") ;;
  all) pkgs=("${host_pkgs[@]}" "${arm_pkgs[@]}") ;;
  charts) pkgs=("${chart_pkgs[@]}") ;;
  *) echo "usage: $0 [host|all|charts]"; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
log=$here/build/deps.log
mkdir -p "$here/build"
echo "installing: ${missing[*]} (log: ${log#"$here"/})"
apt_install() {
  if [ "$want" = all ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
}
printf '\n=== installing %s (%s)\n' "${missing[*]}" "$(date -u '+%F %T UTC')" >>"$log"
if ! apt_install >>"$log" 2>&1; then
  echo "installing failed; last lines of $log:"
  tail -n 30 "$log"
  echo "--- full log: $log"
  exit 1
fi
