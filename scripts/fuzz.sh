#!/usr/bin/env bash
# The libzolt façade fuzzer (zolt/fuzz): built with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in its own build directory.
#   scripts/fuzz.sh SECONDS [libFuzzer options...]
#       builds in build/fuzz and fuzzes for SECONDS, one process, niced; new
#       inputs go to build/fuzz/corpus (the committed seeds in zolt/fuzz/corpus
#       are read, never written), a failing input to build/fuzz/artifacts/.
#   scripts/fuzz.sh --replay [BUILD_DIR]
#       builds in BUILD_DIR (default build/fuzz-replay) and runs every input of
#       zolt/fuzz/corpus and zolt/fuzz/regressions once, without mutation: the
#       regression check the tests run.
#   scripts/fuzz.sh --minimise
#       rewrites zolt/fuzz/corpus as the fewest inputs that reach all the
#       library code reached by some long random inputs, the committed corpus
#       and the work corpus: long inputs first (each reaches much), then the
#       small ones the fuzzer found for what they miss.  zolt/fuzz/regressions
#       (the inputs of faults once found) is kept as it is.
# SWCP_ZOLT_PRODUCTION=ON in the environment builds libzolt's sources as the
# production build compiles them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$here/zolt/fuzz/corpus
regressions=$here/zolt/fuzz/regressions

cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for c in clang++-14 clang++; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$(command -v "$c"); break; fi
  done
fi
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ not found (scripts/deps.sh installs clang-14)"; exit 1; }
cc=${cxx/clang++/clang}

# The committed inputs that exist (git keeps no empty directory).
committed() { for d in "$corpus" "$regressions"; do [ -d "$d" ] && echo "$d"; done; }

build() { # dir build-type
  nice cmake -G Ninja -S "$here" -B "$1" -DCMAKE_BUILD_TYPE="$2" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DSWCP_ONLY=zolt -DSWCP_TESTS=OFF -DSWCP_BENCH=OFF -DSWCP_FUZZ=ON \
    -DSWCP_ZOLT_PRODUCTION="${SWCP_ZOLT_PRODUCTION:-OFF}" >"$1.configure.log" 2>&1 \
    || { cat "$1.configure.log"; return 1; }
  nice cmake --build "$1" --target zolt_db_fuzz -j 2 >"$1.build.log" 2>&1 \
    || { grep -E -A5 'error|FAILED' "$1.build.log" | head -n 60; return 1; }
}

if [ "${1:-}" = --replay ]; then
  dir=${2:-$here/build/fuzz-replay}
  mkdir -p "$(dirname "$dir")"
  # Unoptimised: the shortest build, and the same checks.
  build "$dir" Debug
  mapfile -t dirs < <(committed)
  exec "$dir/zolt/fuzz/zolt_db_fuzz" -runs=0 "${dirs[@]}"
fi

dir=$here/build/fuzz
if [ "${1:-}" = --minimise ]; then
  build "$dir" RelWithDebInfo
  work=$(mktemp -d "$dir/minimise.XXXX")
  mkdir "$work/random" "$work/new"
  for i in $(seq 100); do head -c 3000 /dev/urandom >"$work/random/$i"; done
  # A merge takes the smallest inputs first, so the long ones go in alone.
  merge() { nice "$dir/zolt/fuzz/zolt_db_fuzz" -merge=1 -use_counters=0 -use_cmp=0 -max_len=4096 "$work/new" "$@" \
              2>&1 | grep 'MERGE-OUTER: [0-9]* new'; }
  merge "$work/random"
  merge "$dir/corpus" $([ -d "$corpus" ] && echo "$corpus")
  rm -rf "$corpus"
  mv "$work/new" "$corpus"
  rm -rf "$work"
  echo "zolt/fuzz/corpus: $(ls "$corpus" | wc -l) inputs"
  exit 0
fi

seconds=${1:?usage: scripts/fuzz.sh SECONDS [libFuzzer options...] | --replay [BUILD_DIR] | --minimise}
shift
mkdir -p "$dir/corpus" "$dir/artifacts"
build "$dir" RelWithDebInfo
cd "$dir"
mapfile -t dirs < <(committed)
exec nice ./zolt/fuzz/zolt_db_fuzz -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
  -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$dir/artifacts/" "$@" "$dir/corpus" "${dirs[@]}"
