#!/usr/bin/env bash
# Runs the benchmarks that compare our libraries with their peers, in a
# Release build, with Google Benchmark's JSON output, and draws each
# comparison as an SVG chart (bench/charts/*.svg, gnuplot through
# bench/charts.gp); the same figures as Markdown tables, with the run's date
# and load, go to BUILD_DIR/charts/tables.md for bench/README.md.
# Usage: bench/charts.sh [BUILD_DIR]        (default build/bench)
# Environment: LPM_ARGS, the options of bench_lpm (default: a quarter-size
# run without the lookups of the 14-bit-root layouts with node checks on,
# which take minutes per set).  The machine's load moves the figures: compare
# the ratios within one run, not runs with each other.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
build=$(realpath -m "${1:-build/bench}")
. scripts/steps.sh
scripts/deps.sh host
scripts/deps.sh charts
json=$build/charts
mkdir -p "$json"
STEP_LOG=$json/charts.log
: >"$STEP_LOG"

step "configuring the benchmark build" \
  cmake -G Ninja -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSWCP_TESTS=OFF -DSWCP_BENCH=ON \
        -DSWCP_ONLY="bounded-copy;id_allocator_v2;host;kelda;poll;zolt"
step "building the benchmarks" \
  cmake --build "$build" -j "$(nproc)" --target bench_kelda bench_poll bench_numra bench_lpm

# bench NAME PROGRAM [ARGS...]: one program, its JSON in $json/NAME.json.
bench() {
  local name=$1 prog=$2
  shift 2
  step "running $name" "$build/bench/$prog" --benchmark_out="$json/$name.json" \
    --benchmark_out_format=json "$@"
}
read -r -a lpm_args <<<"${LPM_ARGS:---benchmark_filter=-lookup_.*14-10-8.*_chk}"
bench lpm zolt/bench_lpm "${lpm_args[@]}"
bench kelda kelda/bench_kelda
bench poll poll/bench_poll
bench numra numra/bench_numra
step "drawing the charts" python3 bench/charts.py "$json" "$here/bench/charts" "$json/tables.md"
grep '^charts: ' "$STEP_LOG" | sed "s|$here/||"
echo "tables: $json/tables.md"
