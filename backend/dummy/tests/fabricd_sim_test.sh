#!/usr/bin/env bash
# fabricd-sim end to end with the dummy backend: the shipped route file on two
# devices, a scenario touching ports, routes, packets, counters and usage, and
# the refusals (malformed route file, no devices); the number of devices, and
# the devices' periodic reports (with FAST_CLOCK_LIB, a faster clock to preload).
# Usage: fabricd_sim_test.sh SIM PLUGIN ROUTES WORKDIR [EMULATOR...]
set -uo pipefail
sim=$1 plugin=$2 routes=$3 work=$4
shift 4
emu=("$@")
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*"; echo "--- output:"; cat "$work/out" "$work/err" 2>/dev/null; exit 1; }
run() { "${emu[@]}" "$sim" -p "$plugin" "$@" >"$work/out" 2>"$work/err"; }
expect() { grep -qF -- "$1" "$work/out" || fail "missing: $1"; }

# 1. The scenario run.sh plays.
NUM_DUMMIES=2 run routes="$routes" up=1-4 usage update=2 remove=1 tx=3 tx=0 counters=1-2 \
    ports=1-2 show-routes wait=0.2 down=2 info
[ $? -eq 0 ] || fail "scenario exited with $?"
expect ": 2 devices"
expect "12 routes from $routes: 12 added, 0 updated, 0 refused"
expect "event: dev1 port 4 link up"
# Single-path: 0/0, 10.1, 10.2, 172.16, 198.51.100 (IPv4); 2001:db8:1, :ffff (IPv6).
# ECMP sets: {1,2}, {3,4}, {3,4,1} for IPv4, {fe80::1,fe80::2} for IPv6.
expect "dev0: single-path routes IPv4 5, IPv6 2 (of 16384); ECMP next-hop entries 256 (64 per set)"
expect "updated 10.1.0.0/16 via 192.0.2.1@2"
expect "removed 2001:db8:ffff::/64"
expect "dev1: 64-byte packet out port 3 came back"
expect "dev0: 64-byte packet out port 0 was dropped"
expect "event: dev0 transmit done, 0 deliveries"
expect "           1  00:02:02:02:02:02  9000  up"
expect "dev1: 11 routes"
expect "    10.6.0.0/24 via 192.0.2.3@3, 192.0.2.4@4, 192.0.2.1@1"
expect "event: dev1 port 2 link down"
expect 'dev0: {"unit" : dummy, "chip" : "none" }'
expect "dev0: 3 of 64 ports up, 11 routes; events: 5 link, 1 received, 2 transmit-done, 0 periodic"
grep -q "periodic" "$work/err" && fail "unexpected stderr"

# 2. A malformed route file is refused before anything is programmed.
printf '10.1.0.0/16 192.0.2.1@1\n# fine so far\n10.2.0.0/16 192.0.2.1@99\n' >"$work/bad.txt"
NUM_DUMMIES=2 run up=1 routes="$work/bad.txt"
rc=$?
[ $rc -eq 1 ] || fail "malformed route file: exit $rc"
grep -qF "$work/bad.txt:3: next hop '192.0.2.1@99': port '99' is not 0 to 63" "$work/err" \
  || fail "malformed route file: no file:line: reason"
[ -s "$work/out" ] && fail "malformed route file: something ran"

# 3. The number of devices: one without NUM_DUMMIES, --devices over
#    NUM_DUMMIES; none is refused with the reason.
env -u NUM_DUMMIES "${emu[@]}" "$sim" -p "$plugin" info >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 0 ] || fail "without NUM_DUMMIES: exit $rc"
expect ": 1 device"
expect "dev0: 0 of 64 ports up"
NUM_DUMMIES=2 run --devices=3 info
[ $? -eq 0 ] || fail "--devices=3: exit $?"
expect ": 3 devices"
NUM_DUMMIES=0 run info
rc=$?
[ $rc -eq 1 ] || fail "NUM_DUMMIES=0: exit $rc"
grep -qF "the backend created no devices (NUM_DUMMIES=0; --devices or NUM_DUMMIES needs 1 to 16)" "$work/err" \
  || fail "NUM_DUMMIES=0: no reason given"
for bad in 0 17 2x ""; do
  run --devices="$bad" info
  rc=$?
  [ $rc -eq 2 ] || fail "--devices='$bad': exit $rc"
  grep -qxF "fabricd-sim: --devices needs 1 to 16" "$work/err" || fail "--devices='$bad': no reason given"
done

# 4. Running for a while after the steps.
NUM_DUMMIES=1 run --duration=0.3 up=5
[ $? -eq 0 ] || fail "--duration exited with $?"
expect "== running for 0.3 s"
expect "dev0: 1 of 64 ports up, 0 routes"
# 5. The devices' periodic reports, one a minute each (a clock 1000 times
#    faster makes 150 s last 0.15 s): counted in the summary, printed only
#    when asked for, one line per report.
if [ -n "${FAST_CLOCK_LIB:-}" ]; then
  fast() {
    if [ ${#emu[@]} -gt 0 ]; then
      FAST_CLOCK_FACTOR=1000 "${emu[@]}" -E LD_PRELOAD="$FAST_CLOCK_LIB" "$sim" -p "$plugin" "$@"
    else
      FAST_CLOCK_FACTOR=1000 LD_PRELOAD=$FAST_CLOCK_LIB "$sim" -p "$plugin" "$@"
    fi >"$work/out" 2>"$work/err"
  }
  # An AddressSanitizer build wants its runtime first among preloads.
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
  for mode in quiet verbose debug; do
    case $mode in
      quiet) fast --devices=2 --duration=150 ;;
      verbose) fast --devices=2 --duration=150 --verbose ;;
      debug) fast --devices=2 --duration=150 -l 4 ;;
    esac
    [ $? -eq 0 ] || fail "periodic reports ($mode): exit status"
    # A loaded machine may delay a report past the end: at least one each.
    reports=0
    for d in 0 1; do
      n=$(sed -n "s/^  dev$d: .*, \([0-9]*\) periodic$/\1/p" "$work/out")
      [ "${n:-0}" -ge 1 ] || fail "$mode: dev$d counted '${n:-}' periodic reports"
      reports=$((reports + ${n:-0}))
    done
    out=$(grep -c "periodic report" "$work/out")
    err=$(grep -c "periodic report" "$work/err")
    case $mode in
      quiet) [ "$out/$err" = 0/0 ] || fail "periodic reports printed by default ($out/$err)" ;;
      verbose) [ "$out/$err" = "$reports/0" ] || fail "--verbose: $out/$err report lines for $reports reports"
               expect "  event: dev1 periodic report (kind 0)" ;;
      debug) [ "$out/$err" = "0/$reports" ] || fail "-l 4: $out/$err report lines for $reports reports"
             grep -qxF "fabricd-sim: dev0 periodic report (kind 0)" "$work/err" || fail "-l 4: the line" ;;
    esac
  done
fi
echo "fabricd-sim end to end: ok"
