#!/usr/bin/env bash
# fabricd-sim end to end with the dummy backend: the shipped route file on two
# devices, a scenario touching ports, routes, packets, counters and usage, and
# the refusals (malformed route file, no devices).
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

# 3. No devices: NUM_DUMMIES unset.
env -u NUM_DUMMIES "${emu[@]}" "$sim" -p "$plugin" info >"$work/out" 2>"$work/err"
rc=$?
[ $rc -eq 1 ] || fail "without NUM_DUMMIES: exit $rc"
grep -qF "NUM_DUMMIES=unset" "$work/err" || fail "without NUM_DUMMIES: no reason given"

# 4. Running for a while after the steps.
NUM_DUMMIES=1 run --duration=0.3 up=5
[ $? -eq 0 ] || fail "--duration exited with $?"
expect "== running for 0.3 s"
expect "dev0: 1 of 64 ports up, 0 routes"
echo "fabricd-sim end to end: ok"
