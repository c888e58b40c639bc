#!/usr/bin/env bash
# fabricd-sim follows a real kernel: in a network namespace of its own, with
# veth links named swpN, routes of every kind added with ip are mirrored (the
# client's lookup and audit agree with the kernel), next-hop object changes,
# metric stacks, a partial IPv6 multipath delete and a link going down are
# followed, a burst that overflows a tiny netlink buffer is recovered by a
# resync, and SIGTERM ends the follower with exit status 0.
# Usage: follow_kernel_test.sh FABRICD_SIM PLUGIN [EMULATOR...]
# Exit status 77 (skipped) where no network namespace can be made.
set -u
sim=$1
plugin=$2
shift 2
emu=("$@")

. "$(dirname "$0")/../../../scripts/netns.sh"
own_netns 77 FOLLOW_TEST_IN_NS "$0" "$sim" "$plugin" "${emu[@]}"

dir=$(mktemp -d)
pid=""
failures=0
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

ctl() { "${emu[@]}" "$sim" --ctl="$dir/ctl" "$@"; }

start() {
    NUM_DUMMIES=2 "${emu[@]}" "$sim" -p "$plugin" --follow-kernel --control="$dir/ctl" "$@" \
        >"$dir/out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        ctl stats >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "the follower did not come up:"
    cat "$dir/out"
    exit 1
}

stop() {
    kill -TERM "$pid"
    wait "$pid"
    local rc=$?
    pid=""
    [ "$rc" -eq 0 ] || { fail "SIGTERM: exit status $rc"; cat "$dir/out"; }
}

# The follower trails the kernel by the events in flight: the audit is
# retried for a while before a difference counts.
in_sync() {
    local what=$1
    for _ in $(seq 100); do
        ctl audit >"$dir/audit" 2>&1 && return 0
        sleep 0.1
    done
    fail "$what: audit not in sync:"
    head -n 20 "$dir/audit"
}

# " nhid ID" of a group member, where the follower knows the kernel's next-hop
# objects: an emulator's netlink translation may not carry them, and then it
# knows the route's own object id only.
member() { ctl stats | grep -qx 'next-hop-objects: 0' || printf ' nhid %s' "$1"; }

# The route line of a lookup, and what the devices do with the address.
expect_lookup() {
    local address=$1 expected=$2 got
    got=$(ctl lookup "$address" | head -n 1)
    [ "$got" = "$expected" ] || fail "lookup $address: '$got', expected '$expected'"
}
expect_hw() {
    local address=$1 expected=$2 got
    got=$(ctl lookup "$address" | sed -n 2p)
    [ "$got" = "$expected" ] || fail "lookup $address on the devices: '$got', expected '$expected'"
}

ip link set lo up
for i in 1 2 3; do
    ip link add swp$i type veth peer name swp${i}p
    ip link set swp$i up
    ip link set swp${i}p up
done
ip addr add 192.0.2.1/24 dev swp1
ip addr add 198.51.100.1/24 dev swp2
ip -6 addr add 2001:db8:1::1/64 dev swp1 nodad
ip -6 addr add 2001:db8:2::1/64 dev swp2 nodad

# Some routes exist before the follower starts (the first dump), the rest
# come as events.
ip route add 10.1.0.0/16 via 192.0.2.2 dev swp1
start
ip route add 10.2.0.0/16 nexthop via 192.0.2.2 dev swp1 nexthop via 198.51.100.2 dev swp2 weight 3
ip nexthop add id 1 via 192.0.2.2 dev swp1
ip nexthop add id 2 via 198.51.100.2 dev swp2
ip nexthop add id 10 group 1/2
ip route add 10.3.0.0/16 nhid 10
ip -6 route add 2001:db8:9::/64 via 2001:db8:1::2 dev swp1
ip -6 route add 2001:db8:a::/64 nexthop via 2001:db8:1::2 dev swp1 nexthop via 2001:db8:2::2 dev swp2
ip -6 route add 2001:db8:b::7/128 via 2001:db8:2::2 dev swp2
ip route add blackhole 203.0.113.0/24
ip route add 10.1.0.0/16 via 198.51.100.2 dev swp2 metric 50
ip route add 10.99.0.0/16 via 192.0.2.2 dev swp1 table 100
in_sync "routes added"

expect_lookup 10.1.2.3 "10.1.0.0/16 via 192.0.2.2 dev swp1 offloaded"
expect_lookup 10.2.0.1 "10.2.0.0/16 via 192.0.2.2 dev swp1 via 198.51.100.2 dev swp2 weight 3 offloaded"
expect_lookup 10.3.0.1 "10.3.0.0/16 nhid 10 via 192.0.2.2 dev swp1$(member 1) via 198.51.100.2 dev swp2$(member 2) offloaded"
expect_lookup 192.0.2.77 "192.0.2.0/24 dev swp1 offloaded"
expect_lookup 2001:db8:9::5 "2001:db8:9::/64 via 2001:db8:1::2 dev swp1 offloaded"
expect_lookup 2001:db8:b::7 "2001:db8:b::7/128 via 2001:db8:2::2 dev swp2 offloaded"
expect_lookup 10.99.0.1 none # table 100 is not followed
expect_hw 10.1.2.3 "hw: 10.1.0.0/16 via 192.0.2.2 dev swp1"
expect_hw 10.99.0.1 "hw: none"
got=$(ctl lookup 2001:db8:a::1 | head -n 1)
case $got in
    "2001:db8:a::/64 via "*"2001:db8:1::2 dev swp1"*"2001:db8:2::2 dev swp2"*|\
    "2001:db8:a::/64 via "*"2001:db8:2::2 dev swp2"*"2001:db8:1::2 dev swp1"*) ;;
    *) fail "lookup 2001:db8:a::1: '$got'" ;;
esac
case $(ctl lookup 203.0.113.9 | head -n 1) in
    "203.0.113.0/24 blackhole "*) ;;
    *) fail "lookup 203.0.113.9: '$(ctl lookup 203.0.113.9)'" ;;
esac

# A next-hop object changes: every route on it follows.  The preferred route
# of a metric stack goes: the next one takes over.  One next hop of an IPv6
# multipath route is deleted: the route keeps the other.
ip nexthop replace id 1 via 192.0.2.3 dev swp1
ip route del 10.1.0.0/16 via 192.0.2.2 dev swp1
ip -6 route del 2001:db8:a::/64 via 2001:db8:1::2 dev swp1
in_sync "changes"
expect_lookup 10.3.0.1 "10.3.0.0/16 nhid 10 via 192.0.2.3 dev swp1$(member 1) via 198.51.100.2 dev swp2$(member 2) offloaded"
expect_lookup 10.1.2.3 "10.1.0.0/16 via 198.51.100.2 dev swp2 offloaded"
expect_lookup 2001:db8:a::1 "2001:db8:a::/64 via 2001:db8:2::2 dev swp2 offloaded"

# The kernel drops IPv4 routes and next-hop objects on a link going down
# without a message; the follower reads them again.
ip link set swp2 down
in_sync "link down"
expect_lookup 10.1.2.3 none
ip link set swp2 up
in_sync "link up"
ctl stats >"$dir/stats" || fail "stats"
link_resyncs=$(sed -n 's/^resyncs-link-change: //p' "$dir/stats")
[ "${link_resyncs:-0}" -gt 0 ] || fail "the link going down and up caused no resync ('${link_resyncs:-}')"
stop

# A burst larger than a tiny receive buffer: events are lost, the follower
# resyncs and ends up in sync.
start --netlink-rcvbuf=2048
for i in $(seq 0 2999); do
    echo "route add 10.$((100 + i / 256)).$((i % 256)).0/24 via 192.0.2.2 dev swp1"
    echo "route add 2001:db8:$((0x1000 + i))::/48 via 2001:db8:1::2 dev swp1"
done >"$dir/batch"
ip -batch "$dir/batch"
in_sync "burst of 6000 routes"
resyncs=$(ctl stats | sed -n 's/^resyncs-lost-events: //p')
[ "${resyncs:-0}" -gt 0 ] || fail "the burst caused no resync (resyncs-lost-events: '${resyncs:-}')"
expect_lookup 10.111.183.1 "10.111.183.0/24 via 192.0.2.2 dev swp1 offloaded"
stop
# The stop line counts the first sync as one, and the resyncs beside it.
grep -Eq "stopping after [0-9]+ events; [1-9][0-9]* syncs: 1 initial, [1-9][0-9]* resyncs; resyncs asked for: [1-9][0-9]* after lost events, [0-9]+ after link changes, [0-9]+ after interrupted dumps$" "$dir/out" \
    || fail "stop line: '$(grep stopping "$dir/out")'"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "follower smoke test passed (burst: $resyncs resyncs)"
