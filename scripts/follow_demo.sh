#!/usr/bin/env bash
# A short look at fabricd-sim following the kernel, for ./run.sh: in a network
# namespace of its own, three switch ports (veth pairs swpN), routes added with
# ip (a plain one, a multipath one, one on a next-hop group), then the table
# the follower mirrored and a lookup through its client.  Everything goes with
# the namespace at the end.  Exit 0 when it ran or was skipped (the reason is
# printed), 1 when something in it failed.
# Usage: scripts/follow_demo.sh FABRICD_SIM
set -uo pipefail
sim=$1

. "$(dirname "$0")/netns.sh"
own_netns 0 FOLLOW_DEMO_INSIDE "$0" "$@"

work=$(mktemp -d)
cd "$work" || exit 1
sock=ctl.sock
pid=""
stop() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  local rc=$?
  pid=""
  return $rc
}
trap 'stop; cd /; rm -rf "$work"' EXIT
fail() { echo "follower demo failed: $*"; sed 's/^/  follower: /' "$work/out" | tail -n 20; exit 1; }
show() { echo "\$ ${*/#$sim/fabricd-sim}"; "$@" 2>&1 | sed 's/^/  /'; return "${PIPESTATUS[0]}"; }

ip link set lo up
for p in 1 2 3; do
  ip link add swp$p type veth peer name swp$((p + 40)) &&
  ip link set swp$((p + 40)) up &&
  ip addr add 198.18.$p.1/24 dev swp$p &&
  ip -6 addr add 2001:db8:0:$p::1/64 dev swp$p nodad &&
  ip link set swp$p up || fail "cannot set up swp$p"
done

echo "\$ fabricd-sim --follow-kernel --control=$sock &   (one device; three ports: swp1-swp3)"
"$sim" --follow-kernel --control="$sock" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "no control socket"

show ip route add 10.1.0.0/16 via 198.18.1.2 dev swp1 || fail "ip route add"
show ip route add 10.2.0.0/16 nexthop via 198.18.1.2 dev swp1 weight 2 \
  nexthop via 198.18.2.2 dev swp2 weight 1 || fail "ip route add"
show ip nexthop add id 1 via 198.18.2.2 dev swp2 || fail "ip nexthop add"
show ip nexthop add id 2 via 198.18.3.2 dev swp3 || fail "ip nexthop add"
show ip nexthop add id 10 group 1/2 || fail "ip nexthop add"
show ip route add 10.3.0.0/16 nhid 10 || fail "ip route add"
show ip route add 2001:db8:1::/48 via 2001:db8:0:1::2 dev swp1 || fail "ip route add"

# The changes reach the follower as events: the audit says when it has them all.
for _ in $(seq 50); do "$sim" --ctl="$sock" audit >/dev/null 2>&1 && break; sleep 0.1; done
show "$sim" --ctl="$sock" routes || fail "routes"
show "$sim" --ctl="$sock" lookup 10.3.7.7 || fail "lookup"
show "$sim" --ctl="$sock" audit || fail "audit"
stop
rc=$?
echo "follower stopped on SIGTERM: exit status $rc"
[ $rc -eq 0 ] || fail "exit status $rc after SIGTERM"
