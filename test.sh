#!/usr/bin/env bash
# Installs what is missing, then builds and tests three ways:
#   host     native build with -Werror, every test; the same tree built with
#            clang 14 and -Werror; the amd64 Debian packages; libzolt's
#            production build with the tests of libzolt and its users
#   sanitize the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   armhf    cross build for 32-bit ARM, tests run under qemu-arm; the armhf
#            Debian packages
# Usage: ./test.sh [leg ...]   (default: all three)
set -uo pipefail
cd "$(dirname "$0")"
here=$PWD
jobs=$(nproc)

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
  echo "=== leg $leg: configure and build"
  cmake "${args[@]}" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { grep -E -A5 'error|FAILED' "$dir.build.log" | head -n 80; return 1; }
  if [ "$leg" = host ]; then
    # The whole tree, tests and benchmarks included, also compiles
    # warning-free under clang 14 (build only; the gcc build runs the tests).
    echo "=== leg host: clang 14 build with -Werror"
    local cdir=build/host-clang
    cmake -G Ninja -S "$here" -B "$cdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
          -DSWCP_TESTS=ON -DSWCP_BENCH=ON -DSWCP_WERROR=ON >"$cdir.configure.log" 2>&1 \
      || { cat "$cdir.configure.log"; return 1; }
    cmake --build "$cdir" -j "$jobs" >"$cdir.build.log" 2>&1 \
      || { grep -E -A5 'error|FAILED' "$cdir.build.log" | head -n 80; return 1; }
  fi
  echo "=== leg $leg: tests"
  local env=()
  if [ "$leg" = sanitize ]; then
    env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  fi
  (cd "$dir" && env "${env[@]}" ctest -j "$jobs" --output-on-failure --timeout 900 2>&1) \
    | grep -vE '^ *Start |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  local rc=${PIPESTATUS[0]}
  # The Debian packages of the leg's architecture, from their own Release
  # build: checked and used from an unpacked root (armhf: listed too).
  local arch=""
  case $leg in host) arch=amd64 ;; armhf) arch=armhf ;; esac
  if [ -n "$arch" ]; then
    echo "=== leg $leg: $arch Debian packages"
    tests/package_test.sh "$arch" "$dir/packages" || rc=1
  fi
  [ "$leg" = host ] && { zolt_production "$dir" || rc=1; }
  return "$rc"
}

# libzolt's production build (-DSWCP_ZOLT_PRODUCTION=ON, what run.sh and the
# packages ship), after the host leg's checked build in $1: the tests of
# libzolt and of the folders that use it once more, and the self-test's full
# debug trace compared byte for byte with the checked build's.
zolt_production() {
  local checked=$1 dir=build/host-prod
  echo "=== leg host: libzolt production build"
  cmake -G Ninja -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWCP_ZOLT_PRODUCTION=ON \
    -DSWCP_BENCH=OFF -DSWCP_ONLY="host;kelda;poll;zolt" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { grep -E -A5 'error|FAILED' "$dir.build.log" | head -n 80; return 1; }
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 2>&1) \
    | grep -vE '^ *Start |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  local rc=${PIPESTATUS[0]}
  echo "=== leg host: libzolt checked and production traces"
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
