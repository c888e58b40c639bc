#!/usr/bin/env bash
# The libzolt façade fuzzer (zolt/fuzz): built with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in its own build directory.
#   scripts/fuzz.sh SECONDS [libFuzzer options...]
#       builds in build/fuzz and fuzzes for SECONDS, one process, niced; new
#       inputs go to build/fuzz/corpus (the committed seeds in zolt/fuzz/corpus
#       are read, never written), a failing input to build/fuzz/artifacts/.
#   scripts/fuzz.sh --replay [BUILD_DIR]
#       builds in BUILD_DIR (default build/fuzz-replay) and runs every input of
#       zolt/fuzz/corpus once, without mutation: the regression check the
#       tests run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=$here/zolt/fuzz/corpus

cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for c in clang++-14 clang++; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$(command -v "$c"); break; fi
  done
fi
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ not found (scripts/deps.sh installs clang-14)"; exit 1; }
cc=${cxx/clang++/clang}

build() { # dir build-type
  nice cmake -G Ninja -S "$here" -B "$1" -DCMAKE_BUILD_TYPE="$2" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DSWCP_ONLY=zolt -DSWCP_TESTS=OFF -DSWCP_BENCH=OFF -DSWCP_FUZZ=ON >"$1.configure.log" 2>&1 \
    || { cat "$1.configure.log"; return 1; }
  nice cmake --build "$1" --target zolt_db_fuzz -j 2 >"$1.build.log" 2>&1 \
    || { grep -E -A5 'error|FAILED' "$1.build.log" | head -n 60; return 1; }
}

if [ "${1:-}" = --replay ]; then
  dir=${2:-$here/build/fuzz-replay}
  mkdir -p "$(dirname "$dir")"
  # Plain -O1 keeps the build short; the checks are the same.
  build "$dir" Debug
  exec "$dir/zolt/fuzz/zolt_db_fuzz" -runs=0 "$corpus"
fi

seconds=${1:?usage: scripts/fuzz.sh SECONDS [libFuzzer options...] | --replay [BUILD_DIR]}
shift
dir=$here/build/fuzz
mkdir -p "$dir/corpus" "$dir/artifacts"
build "$dir" RelWithDebInfo
cd "$dir"
exec nice ./zolt/fuzz/zolt_db_fuzz -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
  -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$dir/artifacts/" "$@" "$dir/corpus" "$corpus"
