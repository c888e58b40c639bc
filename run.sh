#!/usr/bin/env bash
# Installs what is missing, builds in Release (libzolt in its production
# build), installs into ./stage and runs the main job.  Each set-up step
# prints one line; the package manager's output is kept in build/deps.log,
# the build's in build/run.log, and a failing step shows the end of its log.
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
. scripts/steps.sh
scripts/deps.sh host
STEP_LOG=build/run.log
mkdir -p build && : >"$STEP_LOG"
step "configuring the release build" \
  cmake -G Ninja -S "$here" -B build/release -DCMAKE_BUILD_TYPE=Release \
        -DSWCP_TESTS=OFF -DSWCP_BENCH=OFF -DSWCP_ZOLT_PRODUCTION=ON
step "building the release build" cmake --build build/release -j "$(nproc)"
step "installing into stage/" cmake --install build/release --prefix "$here/stage"
echo

# Main job: the stand-in switch daemon runs the dummy backend plug-in with two
# devices on the shipped route file: ports up, routes programmed, updated and
# removed, packets sent, counters and resource usage read.
NUM_DUMMIES=2 "$here/stage/bin/fabricd-sim" \
  info up=1-4 routes="$here/stage/share/fabricd/routes.txt" usage \
  update=2 remove=1 show-routes tx=3 tx=0 counters=1-4 ports fdb usage

# Then the library's self-test on one fixed seed: the run banner, the suite
# summary lines and its verdict (the full report goes to build/zolt-report.txt).
echo
echo "zolt self-test, seed 4:"
zolt_rc=0
"$here/stage/bin/zolt" -r 4 -o "$here/build/zolt-report.txt" >"$here/build/zolt-stdout.txt" \
  2>"$here/build/zolt-stderr.txt" || zolt_rc=$?
sed -n '1,/^RANDSEED/p' "$here/build/zolt-report.txt"
grep -E 'TESTS - (START|END|ERRORS)$' "$here/build/zolt-stdout.txt" || true
cat "$here/build/zolt-stderr.txt"
echo "zolt self-test: exit status $zolt_rc"

# Then fabricd-sim following the kernel's routing tables, briefly, in a
# network namespace of its own (skipped, with the reason, without root or
# namespaces).  Its failure fails the run too, but never hides the main
# job's status.
echo
echo "fabricd-sim following the kernel:"
demo_rc=0
scripts/follow_demo.sh "$here/stage/bin/fabricd-sim" || demo_rc=$?
[ "$zolt_rc" -ne 0 ] && exit "$zolt_rc"
exit "$demo_rc"
