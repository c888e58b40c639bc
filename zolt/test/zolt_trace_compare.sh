#!/usr/bin/env bash
# Runs the self-test program of two builds of libzolt (the checked and the
# production build) with every log line on, and compares what they print:
# the full debug trace on standard output and the report, byte for byte once
# addresses are replaced by the order in which they first appear (heap and
# stack addresses differ from run to run; which object is which must not).
# Usage: zolt_trace_compare.sh PROGRAM_A PROGRAM_B WORKDIR [SEED...]
# The default seeds (those of the self-test's own tests) turn every random
# choice of the suites both on and off: node statistics, each callback
# configuration, path tracing, leaf-only, full dumps, every string type.
set -uo pipefail
prog_a=$1 prog_b=$2 work=$3
shift 3
seeds=("$@")
[ ${#seeds[@]} -eq 0 ] && seeds=(4 20 22 108)
rm -rf "$work" && mkdir -p "$work"

# Addresses as printed by %p (and wider hex numbers alike): P1, P2, ... in
# order of first appearance.
normalise() { perl -pe 's/0x[0-9a-f]{8,}/$seen{$&} \/\/= "P" . ++$n/ge'; }

# trace PROGRAM NAME SEED: the normalised trace in NAME.out, report in
# NAME.report (both runs write their report under the same name, which the
# report prints).
trace() {
  "$1" -v -r "$3" -o "$work/report.txt" | normalise >"$work/$2.out"
  local rc=${PIPESTATUS[0]}
  normalise <"$work/report.txt" >"$work/$2.report" && rm -f "$work/report.txt"
  return "$rc"
}

failed=0
for seed in "${seeds[@]}"; do
  trace "$prog_a" a "$seed" || { echo "FAIL: seed $seed: $prog_a exited with an error"; failed=1; continue; }
  trace "$prog_b" b "$seed" || { echo "FAIL: seed $seed: $prog_b exited with an error"; failed=1; continue; }
  same=1
  for f in out report; do
    if ! cmp -s "$work/a.$f" "$work/b.$f"; then
      echo "FAIL: seed $seed: the ${f/out/trace}s differ (first difference below; files kept in $work/seed_$seed)"
      diff "$work/a.$f" "$work/b.$f" | head -n 10
      same=0
    fi
  done
  if [ $same -eq 1 ]; then
    echo "seed $seed: identical traces ($(wc -l <"$work/a.out") lines) and reports ($(wc -l <"$work/a.report") lines)"
    rm -f "$work"/a.* "$work"/b.*
  else
    mkdir -p "$work/seed_$seed" && mv "$work"/a.* "$work"/b.* "$work/seed_$seed/"
    failed=1
  fi
done
exit $failed
