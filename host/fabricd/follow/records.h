// The follower's plain records: what decode makes of a netlink message and
// what the table applies.  They know nothing of libnl, libzolt or devices, so
// each unit (decode, table, program, control) is testable alone.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace follow {

// An IPv4 or IPv6 address, IPv4 in the first four bytes, the rest zero.
struct address {
    uint8_t family = 0; // 0 (none), 4 or 6
    uint8_t bytes[16] = {};
    friend bool operator==(const address &, const address &) = default;
};

struct prefix {
    address addr; // host bits beyond len are zero
    uint8_t len = 0;
    friend bool operator==(const prefix &, const prefix &) = default;
};

enum class route_type : uint8_t { unicast, blackhole, unreachable, prohibit };

// One next hop as the kernel reports it: a gateway (family 0 for a connected
// route) through an interface.
struct nexthop {
    address gateway;
    int ifindex = 0;
    uint32_t weight = 1; // 1..256, as `ip route ... weight W` gives it
    bool dead = false;   // RTNH_F_DEAD or RTNH_F_LINKDOWN
    friend bool operator==(const nexthop &, const nexthop &) = default;
};

// A route of one table.  A route that refers to a next-hop object carries its
// id; `nexthops` then holds what the kernel resolved, if it sent them.
struct route {
    uint32_t table = 0;
    prefix dst;
    uint32_t metric = 0; // RTA_PRIORITY
    uint8_t protocol = 0;
    route_type type = route_type::unicast;
    uint32_t nh_id = 0; // RTA_NH_ID, 0 when none
    std::vector<nexthop> nexthops; // in the kernel's order
};

// A kernel next-hop object: a single next hop, a blackhole or a group.
struct nh_object {
    struct member {
        uint32_t id = 0;
        uint32_t weight = 1; // 1..256
        friend bool operator==(const member &, const member &) = default;
    };
    uint32_t id = 0;
    bool blackhole = false;
    nexthop single;              // when not a group nor a blackhole
    std::vector<member> group;   // when a group
    friend bool operator==(const nh_object &, const nh_object &) = default;
};

struct link {
    int ifindex = 0;
    std::string name;
    bool up = false; // administratively up and with carrier
};

struct neighbour {
    int ifindex = 0;
    address addr;
    uint8_t mac[6] = {};
    bool valid = false; // the kernel knows the MAC (not INCOMPLETE / FAILED)
};

using record = std::variant<route, nh_object, link, neighbour>;

// A change: a record added or replaced (NLM_F_REPLACE or a new one), or
// removed.  For a removal, the record's key fields are what counts (route:
// table, dst, metric; object: id; link: ifindex; neighbour: ifindex, addr).
// One exception the kernel makes: `ip -6 route del PREFIX via GW` on an IPv6
// multipath route deletes that one next hop and announces a removal that
// carries just it (a removal of the whole route carries every next hop, as
// RTA_MULTIPATH); the route stays with its other next hops.  So an IPv6
// removal whose single next hop is one of several the held route has removes
// that next hop only.  Likewise `ip -6 route append` announces the whole
// route, all next hops, as a change.
//
// IPv4 keeps several routes of one prefix and metric (`ip route append`,
// `ip route prepend`) in order and forwards by the first; `at` says where an
// added IPv4 route goes among them (from the message's NLM_F_REPLACE and
// NLM_F_APPEND flags): in the first one's place, last, or first.  IPv6 keeps
// several too, as long as they are not gateway routes (those merge into one
// multipath route): an added one goes last whatever the flags, and a replace
// takes the place of the first route of its kind.
enum class place : uint8_t { replace, append, prepend };

struct change {
    bool removed = false;
    record rec;
    place at = place::replace;
};

// What decode made of one message: a change, or a reason it was ignored
// (one word, counted by reason in `stats`: "table", "local", "cache",
// "multicast", "family", ...).
struct decoded {
    bool ignored = false;
    std::string reason;
    change chg;
};

} // namespace follow
