#!/usr/bin/env bash
# Installs what is missing, then builds and tests three ways:
#   host     native build with -Werror, every test; the same tree built with
#            clang 14 and -Werror; the amd64 Debian packages; libzolt's
#            production build with the tests of libzolt
#   sanitize the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   armhf    cross build for 32-bit ARM, tests run under qemu-arm; the armhf
#            Debian packages
# Usage: ./test.sh [leg ...]   (default: all three)
# Each step prints one line; the full output of the build, the tests and
# the package checks goes to build/<leg>.log, and a failing step shows the
# end of it (a failing test: everything ctest says about it).
set -uo pipefail
cd "$(dirname "$0")"
here=$PWD
jobs=$(nproc)
. scripts/steps.sh

scripts/deps.sh all || { echo "dependency installation failed"; exit 1; }

legs=("$@")
[ ${#legs[@]} -eq 0 ] && legs=(host sanitize armhf)

run_leg() {
  local leg=$1 dir=build/$1
  local args=(-G Ninja -S "$here" -B "$dir")
  case $leg in
    host)     args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWCP_WERROR=ON) ;;
    sanitize) args+=(-DCMAKE_BUILD_TYPE=Debug -DSWCP_SANITIZE=ON -DSWCP_BENCH=OFF) ;;
    armhf)    args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$here/cmake/armhf.cmake") ;;
    *) echo "unknown leg $leg"; return 2 ;;
  esac
  STEP_LOG=build/$leg.log
  : >"$STEP_LOG"
  step "configuring leg $leg" cmake "${args[@]}" || return 1
  step "building leg $leg" cmake --build "$dir" -j "$jobs" || return 1
  if [ "$leg" = host ]; then
    # The whole tree, tests and benchmarks included, also compiles
    # warning-free under clang 14 (build only; the gcc build runs the tests).
    local cdir=build/host-clang
    step "configuring the clang 14 build" cmake -G Ninja -S "$here" -B "$cdir" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DSWCP_TESTS=ON -DSWCP_BENCH=ON -DSWCP_WERROR=ON || return 1
    step "building with clang 14, warnings as errors" cmake --build "$cdir" -j "$jobs" || return 1
  fi
  local env=()
  if [ "$leg" = sanitize ]; then
    env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  local rc=0
  step_ctest "testing leg $leg" env -C "$dir" "${env[@]}" \
    ctest -j "$jobs" --output-on-failure --timeout 900 || rc=1
  # The API reference: any Doxygen warning (an undocumented name included)
  # fails the docs target, and so the leg.
  if [ "$leg" = host ]; then
    step "building the API reference" cmake --build "$dir" --target docs \
      || { cat "$dir/docs/warnings.log" 2>/dev/null; rc=1; }
  fi
  # The Debian packages of the leg's architecture, from their own Release
  # build: checked and used from an unpacked root (armhf: listed too).
  local arch=""
  case $leg in host) arch=amd64 ;; armhf) arch=armhf ;; esac
  if [ -n "$arch" ]; then
    step "checking the $arch Debian packages" tests/package_test.sh "$arch" "$dir/packages" || rc=1
  fi
  [ "$leg" = host ] && { zolt_production "$dir" || rc=1; }
  return "$rc"
}

# libzolt's production build (-DSWCP_ZOLT_PRODUCTION=ON, what run.sh and the
# packages ship), after the host leg's checked build in $1: libzolt's tests
# once more (its users' tests run on the checked build; libzolt alone keeps
# the leg's time down), and the self-test's full debug trace compared byte
# for byte with the checked build's.
zolt_production() {
  local checked=$1 dir=build/host-prod rc=0
  step "configuring libzolt's production build" cmake -G Ninja -S "$here" -B "$dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWCP_ZOLT_PRODUCTION=ON -DSWCP_BENCH=OFF \
    -DSWCP_ONLY=zolt || return 1
  step "building libzolt's production build" cmake --build "$dir" -j "$jobs" || return 1
  step_ctest "testing libzolt's production build" \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 || rc=1
  step "comparing libzolt's checked and production traces" \
    zolt/test/zolt_trace_compare.sh "$checked/zolt/zolt" "$dir/zolt/zolt" "$dir/trace-compare" || rc=1
  return "$rc"
}

mkdir -p build
declare -A result
failed=0
for leg in "${legs[@]}"; do
  start=$(date +%s)
  if run_leg "$leg"; then result[$leg]=passed; else result[$leg]=FAILED; failed=1; fi
  echo "=== leg $leg: ${result[$leg]} in $(( $(date +%s) - start )) s"
done
echo
for leg in "${legs[@]}"; do echo "leg $leg: ${result[$leg]}"; done
exit $failed
