// The follower's kernel side without a kernel: messages built as the kernel
// sends them (libnl's message API) are decoded into the right records or
// ignored for the right reason, and the sync protocol orders dumps, events,
// overflows and link changes as the table needs them.
#include "decode.h"
#include "kernel.h"

#include <netlink/attr.h>
#include <netlink/msg.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/neighbour.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace follow;

// ---- Building messages --------------------------------------------------------

struct hop {
    const char *gateway; // nullptr: a device-only hop
    int ifindex;
    int weight;
    unsigned flags = 0;
};

// Builds one netlink message by chained calls. Attributes land in the order of the calls, so
// header() must come first: the family header has to follow the netlink header directly. A message
// left without header() stands for one cut short.
class message {
public:
    explicit message(int type, int flags = 0) : m_(nlmsg_alloc_simple(type, flags)) {}
    ~message() { nlmsg_free(m_); }
    message(const message &) = delete;
    message &operator=(const message &) = delete;

    template <typename H>
    message &header(const H &h)
    {
        nlmsg_append(m_, const_cast<H *>(&h), sizeof h, NLMSG_ALIGNTO);
        return *this;
    }
    message &u32(int type, uint32_t v)
    {
        nla_put_u32(m_, type, v);
        return *this;
    }
    message &flag(int type)
    {
        nla_put_flag(m_, type);
        return *this;
    }
    message &bytes(int type, const void *data, int len)
    {
        nla_put(m_, type, len, data);
        return *this;
    }
    message &addr(int type, const char *text)
    {
        uint8_t b[16];
        // A colon picks the IPv6 form of 16 bytes, otherwise 4 bytes are sent. The message's
        // family plays no part, so a case can pair an IPv4 header with an IPv6 address and get a
        // malformed message.
        int len = std::strchr(text, ':') ? 16 : 4;
        inet_pton(len == 16 ? AF_INET6 : AF_INET, text, b);
        return bytes(type, b, len);
    }
    message &string(int type, const char *s)
    {
        nla_put_string(m_, type, s);
        return *this;
    }
    // RTA_MULTIPATH as the kernel lays it out: rtnexthop records, each with
    // its gateway attribute inside.
    message &multipath(const std::vector<hop> &hops)
    {
        nlattr *nest = nla_nest_start(m_, RTA_MULTIPATH);
        for (const hop &h : hops) {
            // The record's place is taken first and its length filled in last, when the attribute
            // inside it has been written.
            auto *rtnh = static_cast<rtnexthop *>(nlmsg_reserve(m_, sizeof(rtnexthop), NLMSG_ALIGNTO));
            rtnh->rtnh_flags = static_cast<unsigned char>(h.flags);
            // The kernel's field holds the weight less one: weight 1 is stored as 0, weight 3 as
            // 2.
            rtnh->rtnh_hops = static_cast<unsigned char>(h.weight - 1);
            rtnh->rtnh_ifindex = h.ifindex;
            if (h.gateway)
                addr(RTA_GATEWAY, h.gateway);
            // The length runs from the record's start to the message's end, gateway included: 8
            // bytes for a device-only hop, 16 with an IPv4 gateway (8 + 4 + 4), 28 with an IPv6
            // one (8 + 4 + 16). A reader steps to the next hop by it.
            rtnh->rtnh_len = static_cast<unsigned short>(
                static_cast<char *>(nlmsg_tail(nlmsg_hdr(m_))) - reinterpret_cast<char *>(rtnh));
        }
        nla_nest_end(m_, nest);
        return *this;
    }
    nlmsghdr *hdr() const { return nlmsg_hdr(m_); }

private:
    nl_msg *m_;
};

// The route header with the usual values for a static route. The table field has 8 bits, so a test
// of a table above 255 passes RT_TABLE_COMPAT and adds RTA_TABLE.
rtmsg rt(int family, int dst_len, int type = RTN_UNICAST, int table = RT_TABLE_MAIN)
{
    rtmsg r = {};
    r.rtm_family = static_cast<unsigned char>(family);
    r.rtm_dst_len = static_cast<unsigned char>(dst_len);
    r.rtm_type = static_cast<unsigned char>(type);
    r.rtm_table = static_cast<unsigned char>(table);
    r.rtm_protocol = RTPROT_STATIC;
    r.rtm_scope = RT_SCOPE_UNIVERSE;
    return r;
}

// ---- Printing records, so expectations read as the kernel's own words ---------

std::string text(const address &a)
{
    // Stays empty for a family other than 4 or 6. The record's family is the IP version, not an
    // AF_ constant.
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.family == 4)
        inet_ntop(AF_INET, a.bytes, buf, sizeof buf);
    else if (a.family == 6)
        inet_ntop(AF_INET6, a.bytes, buf, sizeof buf);
    return buf;
}

std::string text(const nexthop &nh)
{
    // Each part begins with a space, so several hops can be strung together. A weight of 1 and a
    // missing gateway are left out; the device is printed even if it is 0.
    std::string s;
    if (nh.gateway.family)
        s += " via " + text(nh.gateway);
    s += " dev " + std::to_string(nh.ifindex);
    if (nh.weight != 1)
        s += " weight " + std::to_string(nh.weight);
    if (nh.dead)
        s += " dead";
    return s;
}

std::string text(const change &c)
{
    // The variant's alternatives are tried in turn; the sign tells an add from a delete. A route's
    // place among its equals (at) is not printed and has its own test.
    std::string s = c.removed ? "-" : "+";
    if (const route *r = std::get_if<route>(&c.rec)) {
        // Indexed by the route's type, so the order must match the enumerators' values; the first,
        // a unicast route, prints no word.
        static const char *types[] = {"", "blackhole ", "unreachable ", "prohibit "};
        s += "route " + std::string(types[static_cast<int>(r->type)]) + text(r->dst.addr) + "/" +
             std::to_string(r->dst.len) + " table " + std::to_string(r->table) + " metric " +
             std::to_string(r->metric);
        if (r->nh_id)
            s += " nhid " + std::to_string(r->nh_id);
        for (const nexthop &nh : r->nexthops)
            s += text(nh);
    } else if (const nh_object *o = std::get_if<nh_object>(&c.rec)) {
        s += "nh " + std::to_string(o->id);
        // An object is printed as a blackhole, a group or a single hop, tested in that order, so
        // single is read when neither of the others applies.
        if (o->blackhole)
            s += " blackhole";
        else if (!o->group.empty()) {
            s += " group";
            for (const nh_object::member &m : o->group)
                s += " " + std::to_string(m.id) + "/" + std::to_string(m.weight);
        } else
            s += text(o->single);
    } else if (const follow::link *l = std::get_if<follow::link>(&c.rec)) {
        s += "link " + std::to_string(l->ifindex) + " " + l->name + (l->up ? " up" : " down");
    } else if (const neighbour *n = std::get_if<neighbour>(&c.rec)) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", n->mac[0], n->mac[1],
                      n->mac[2], n->mac[3], n->mac[4], n->mac[5]);
        // An invalid neighbour prints unknown even if a link-layer address came with the message,
        // so the expectations depend on valid rather than on the bytes.
        s += "neigh " + text(n->addr) + " dev " + std::to_string(n->ifindex) +
             (n->valid ? " lladdr " + std::string(mac) : " unknown");
    }
    return s;
}

// The routes expected below are in table 254 (main) or 100; a route in table 10 or 1000 must come
// out as ignored table.
const table_set main_and_100{false, {254, 100}};

std::string decode_text(const message &m)
{
    decoded d = decode(m.hdr(), main_and_100);
    return d.ignored ? "ignored " + d.reason : text(d.chg);
}

// ---- Decoding -------------------------------------------------------------------

struct decode_case {
    const char *name;
    std::function<void(message &)> build; // header and attributes
    int type;
    int flags;
    const char *expected;
};

void check(const std::vector<decode_case> &cases)
{
    // Each case gets a fresh message that already has its type and flags. The builders run before
    // check returns, so lambdas may hold references to the calling test's locals.
    for (const decode_case &c : cases) {
        message m(c.type, c.flags);
        c.build(m);
        EXPECT_EQ(decode_text(m), c.expected) << c.name;
    }
}

TEST(FollowDecode, RouteKinds)
{
    check({
        {"IPv4 unicast, one gateway, metric, RTA_TABLE",
         [](message &m) {
             m.header(rt(AF_INET, 16)).u32(RTA_TABLE, 254).addr(RTA_DST, "10.3.0.0")
                 .u32(RTA_PRIORITY, 20).addr(RTA_GATEWAY, "192.0.2.1").u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL,
         "+route 10.3.0.0/16 table 254 metric 20 via 192.0.2.1 dev 3"},
        {"IPv4 connected route: a device, no gateway, no metric",
         [](message &m) {
             m.header(rt(AF_INET, 24)).addr(RTA_DST, "192.0.2.0").u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, 0, "+route 192.0.2.0/24 table 254 metric 0 dev 3"},
        {"IPv4 default route has no RTA_DST",
         [](message &m) { m.header(rt(AF_INET, 0)).addr(RTA_GATEWAY, "192.0.2.1").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "+route 0.0.0.0/0 table 254 metric 0 via 192.0.2.1 dev 3"},
        {"IPv4 multipath: weights are rtnh_hops + 1, dead and linkdown hops marked",
         [](message &m) {
             // The hop of weight 1 prints no weight; the other is sent as rtnh_hops 2 and must
             // read back as 3. The dead hop is kept in the record, marked rather than dropped.
             m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.9.0.0").multipath(
                 {{"192.0.2.2", 3, 1, RTNH_F_DEAD | RTNH_F_LINKDOWN}, {"198.51.100.2", 4, 3}});
         },
         RTM_NEWROUTE, 0,
         "+route 10.9.0.0/16 table 254 metric 0 via 192.0.2.2 dev 3 dead via 198.51.100.2 dev 4 weight 3"},
        {"IPv4 route through an IPv6 gateway (RTA_VIA)",
         [](message &m) {
             // RTA_VIA holds a 16-bit family and then the address, here 2 + 16 = 18 bytes. The
             // family is written low byte first, as a little-endian host stores it.
             uint8_t via[2 + 16] = {AF_INET6 & 0xff, 0};
             inet_pton(AF_INET6, "fe80::1", via + 2);
             m.header(rt(AF_INET, 8)).addr(RTA_DST, "10.0.0.0").bytes(RTA_VIA, via, sizeof via)
                 .u32(RTA_OIF, 5);
         },
         RTM_NEWROUTE, 0, "+route 10.0.0.0/8 table 254 metric 0 via fe80::1 dev 5"},
        {"a route on a next-hop object carries its id and what the kernel resolved",
         [](message &m) {
             m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.7.0.0").u32(RTA_NH_ID, 3)
                 .multipath({{"192.0.2.3", 3, 1}, {"198.51.100.2", 4, 5}});
         },
         RTM_NEWROUTE, 0,
         "+route 10.7.0.0/16 table 254 metric 0 nhid 3 via 192.0.2.3 dev 3 via 198.51.100.2 dev 4 weight 5"},
        {"IPv6 unicast",
         [](message &m) {
             m.header(rt(AF_INET6, 64)).u32(RTA_TABLE, 254).addr(RTA_DST, "2001:db8:9::")
                 .u32(RTA_PRIORITY, 1024).addr(RTA_GATEWAY, "2001:db8:1::2").u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, 0, "+route 2001:db8:9::/64 table 254 metric 1024 via 2001:db8:1::2 dev 3"},
        {"IPv6 host route",
         [](message &m) {
             m.header(rt(AF_INET6, 128)).addr(RTA_DST, "2001:db8::7").u32(RTA_PRIORITY, 1024)
                 .u32(RTA_OIF, 4);
         },
         RTM_NEWROUTE, 0, "+route 2001:db8::7/128 table 254 metric 1024 dev 4"},
        {"IPv6 multipath in the kernel's order",
         [](message &m) {
             // The hop on dev 4 comes first and must stay first: decoding does not sort by gateway
             // or interface. The append flag shows up in the record's place, which this text
             // leaves out.
             m.header(rt(AF_INET6, 64)).addr(RTA_DST, "2001:db8:9::").u32(RTA_PRIORITY, 1024)
                 .multipath({{"2001:db8:2::2", 4, 1}, {"2001:db8:1::2", 3, 1}});
         },
         RTM_NEWROUTE, NLM_F_APPEND,
         "+route 2001:db8:9::/64 table 254 metric 1024 via 2001:db8:2::2 dev 4 via 2001:db8:1::2 dev 3"},
        {"blackhole",
         [](message &m) { m.header(rt(AF_INET, 24, RTN_BLACKHOLE)).addr(RTA_DST, "203.0.113.0"); },
         RTM_NEWROUTE, 0, "+route blackhole 203.0.113.0/24 table 254 metric 0"},
        {"unreachable",
         [](message &m) {
             // This route carries a device, so the text ends in dev 1; the blackhole and prohibit
             // cases have no RTA_OIF and print no hop.
             m.header(rt(AF_INET6, 48, RTN_UNREACHABLE)).addr(RTA_DST, "2001:db8:dead::")
                 .u32(RTA_PRIORITY, 1024).u32(RTA_OIF, 1);
         },
         RTM_NEWROUTE, 0, "+route unreachable 2001:db8:dead::/48 table 254 metric 1024 dev 1"},
        {"prohibit",
         [](message &m) { m.header(rt(AF_INET, 32, RTN_PROHIBIT)).addr(RTA_DST, "203.0.113.9"); },
         RTM_NEWROUTE, 0, "+route prohibit 203.0.113.9/32 table 254 metric 0"},
        {"RTA_TABLE beats rtm_table (tables above 255 are only in the attribute)",
         [](message &m) {
             // The 8-bit header field holds just the compat marker; the table that counts is 100
             // from the attribute, which is followed, so the route is not ignored.
             m.header(rt(AF_INET, 16, RTN_UNICAST, RT_TABLE_COMPAT)).u32(RTA_TABLE, 100)
                 .addr(RTA_DST, "10.100.0.0").u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, 0, "+route 10.100.0.0/16 table 100 metric 0 dev 3"},
        {"NLM_F_REPLACE is a change like any other",
         [](message &m) {
             m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.3.0.0").addr(RTA_GATEWAY, "192.0.2.9")
                 .u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, NLM_F_REPLACE, "+route 10.3.0.0/16 table 254 metric 0 via 192.0.2.9 dev 3"},
        {"a delete",
         [](message &m) {
             // A delete is decoded in full, with metric and hop, and is told from an add by its
             // sign alone.
             m.header(rt(AF_INET6, 64)).addr(RTA_DST, "2001:db8:9::").u32(RTA_PRIORITY, 1024)
                 .addr(RTA_GATEWAY, "2001:db8:1::2").u32(RTA_OIF, 3);
         },
         RTM_DELROUTE, 0, "-route 2001:db8:9::/64 table 254 metric 1024 via 2001:db8:1::2 dev 3"},
    });
}

// Where an added route goes among those of its prefix and metric comes from
// the message's flags: ip route add, prepend, append, replace, change.
TEST(FollowDecode, RoutePlaceFromFlags)
{
    // Replace wins with or without NLM_F_CREATE, append needs its own flag, and a message with
    // neither is a prepend; NLM_F_EXCL makes no difference to the place.
    const struct {
        int flags;
        place at;
    } cases[] = {{NLM_F_CREATE | NLM_F_EXCL, place::prepend},
                 {NLM_F_CREATE, place::prepend},
                 {NLM_F_CREATE | NLM_F_APPEND, place::append},
                 {NLM_F_CREATE | NLM_F_REPLACE, place::replace},
                 {NLM_F_REPLACE, place::replace}};
    for (const auto &c : cases) {
        message m(RTM_NEWROUTE, c.flags);
        m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.9.0.0").addr(RTA_GATEWAY, "192.0.2.1").u32(RTA_OIF, 3);
        decoded d = decode(m.hdr(), main_and_100);
        // An ignored message has no change to look at, so the test stops here instead of comparing
        // a meaningless place.
        ASSERT_FALSE(d.ignored);
        EXPECT_EQ(d.chg.at, c.at) << "flags " << std::hex << c.flags;
    }
}

TEST(FollowDecode, NextHopObjects)
{
    nhmsg v4 = {};
    v4.nh_family = AF_INET;
    nhmsg v6 = {};
    v6.nh_family = AF_INET6;
    nhmsg any = {};
    nhmsg linkdown = v4;
    // The link-down flag sits in the object's header here, not in a hop, and is decoded as dead.
    linkdown.nh_flags = RTNH_F_LINKDOWN;
    // Packs members as the kernel's array of nexthop_grp: 4 bytes of id in host order, then the
    // weight less one, low byte before high byte, and two bytes left zero.
    auto group = [](std::vector<std::pair<uint32_t, uint32_t>> members) {
        std::vector<uint8_t> raw;
        for (auto [id, weight] : members) {
            uint8_t e[sizeof(nexthop_grp)] = {};
            std::memcpy(e, &id, 4);
            // For weight 300, 299 is 0x12b: the low byte is 0x2b (43), the high byte 1, and the
            // decoder must get back 256 + 43 + 1 = 300. Reading the low byte alone would give 44.
            e[4] = static_cast<uint8_t>((weight - 1) & 0xff);
            e[5] = static_cast<uint8_t>((weight - 1) >> 8); // 16-bit weights of newer kernels
            raw.insert(raw.end(), e, e + sizeof e);
        }
        return raw;
    };
    auto g = group({{1, 1}, {2, 5}, {9, 300}});
    check({
        {"IPv4 gateway",
         [&](message &m) { m.header(v4).u32(NHA_ID, 1).addr(NHA_GATEWAY, "192.0.2.2").u32(NHA_OIF, 3); },
         RTM_NEWNEXTHOP, 0, "+nh 1 via 192.0.2.2 dev 3"},
        {"IPv6 gateway",
         [&](message &m) { m.header(v6).u32(NHA_ID, 4).addr(NHA_GATEWAY, "2001:db8:1::2").u32(NHA_OIF, 3); },
         RTM_NEWNEXTHOP, NLM_F_REPLACE, "+nh 4 via 2001:db8:1::2 dev 3"},
        {"device only, link down",
         [&](message &m) { m.header(linkdown).u32(NHA_ID, 5).u32(NHA_OIF, 3); },
         RTM_NEWNEXTHOP, 0, "+nh 5 dev 3 dead"},
        {"blackhole",
         [&](message &m) { m.header(any).u32(NHA_ID, 6).flag(NHA_BLACKHOLE); },
         RTM_NEWNEXTHOP, 0, "+nh 6 blackhole"},
        {"group: weight bytes hold the weight less one, 16 bits wide",
         [&](message &m) { m.header(any).u32(NHA_ID, 3).bytes(NHA_GROUP, g.data(), static_cast<int>(g.size())); },
         RTM_NEWNEXTHOP, 0, "+nh 3 group 1/1 2/5 9/300"},
        {"delete",
         [&](message &m) { m.header(v4).u32(NHA_ID, 1).addr(NHA_GATEWAY, "192.0.2.2").u32(NHA_OIF, 3); },
         RTM_DELNEXTHOP, 0, "-nh 1 via 192.0.2.2 dev 3"},
    });
}

TEST(FollowDecode, LinksAndNeighbours)
{
    // A link counts as up when both IFF_UP and IFF_LOWER_UP are set; the cases below clear one,
    // the other, and both.
    auto ifi = [](unsigned flags) {
        ifinfomsg i = {};
        i.ifi_index = 3;
        i.ifi_flags = flags;
        return i;
    };
    // The state decides whether the address is usable: reachable and stale give valid, incomplete
    // and failed do not. The failed case carries the same mac as the reachable one to show that
    // its presence is not enough.
    auto nd = [](int family, uint16_t state) {
        ndmsg n = {};
        n.ndm_family = static_cast<uint8_t>(family);
        n.ndm_ifindex = 3;
        n.ndm_state = state;
        return n;
    };
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x0a};
    check({
        {"up with carrier",
         [&](message &m) { m.header(ifi(IFF_UP | IFF_LOWER_UP | IFF_RUNNING)).string(IFLA_IFNAME, "swp1"); },
         RTM_NEWLINK, 0, "+link 3 swp1 up"},
        {"administratively up, no carrier",
         [&](message &m) { m.header(ifi(IFF_UP)).string(IFLA_IFNAME, "swp1"); },
         RTM_NEWLINK, 0, "+link 3 swp1 down"},
        {"carrier, administratively down",
         [&](message &m) { m.header(ifi(IFF_LOWER_UP)).string(IFLA_IFNAME, "swp1"); },
         RTM_NEWLINK, 0, "+link 3 swp1 down"},
        {"link removed",
         [&](message &m) { m.header(ifi(0)).string(IFLA_IFNAME, "swp1"); },
         RTM_DELLINK, 0, "-link 3 swp1 down"},
        {"reachable neighbour",
         [&](message &m) { m.header(nd(AF_INET, NUD_REACHABLE)).addr(NDA_DST, "192.0.2.2").bytes(NDA_LLADDR, mac, 6); },
         RTM_NEWNEIGH, 0, "+neigh 192.0.2.2 dev 3 lladdr 02:00:00:00:00:0a"},
        {"stale IPv6 neighbour still has a usable address",
         [&](message &m) { m.header(nd(AF_INET6, NUD_STALE)).addr(NDA_DST, "2001:db8:1::2").bytes(NDA_LLADDR, mac, 6); },
         RTM_NEWNEIGH, 0, "+neigh 2001:db8:1::2 dev 3 lladdr 02:00:00:00:00:0a"},
        {"incomplete: no address yet",
         [&](message &m) { m.header(nd(AF_INET, NUD_INCOMPLETE)).addr(NDA_DST, "192.0.2.3"); },
         RTM_NEWNEIGH, 0, "+neigh 192.0.2.3 dev 3 unknown"},
        {"failed keeps an old address the kernel no longer trusts",
         [&](message &m) { m.header(nd(AF_INET, NUD_FAILED)).addr(NDA_DST, "192.0.2.2").bytes(NDA_LLADDR, mac, 6); },
         RTM_NEWNEIGH, 0, "+neigh 192.0.2.2 dev 3 unknown"},
        {"neighbour removed",
         [&](message &m) { m.header(nd(AF_INET, NUD_STALE)).addr(NDA_DST, "192.0.2.2").bytes(NDA_LLADDR, mac, 6); },
         RTM_DELNEIGH, 0, "-neigh 192.0.2.2 dev 3 lladdr 02:00:00:00:00:0a"},
    });
}

TEST(FollowDecode, IgnoredMessagesSayWhy)
{
    rtmsg cloned = rt(AF_INET6, 128);
    cloned.rtm_flags = RTM_F_CLONED;
    rtmsg sourced = rt(AF_INET6, 64);
    sourced.rtm_src_len = 48;
    rtmsg tos = rt(AF_INET, 16);
    tos.rtm_tos = 0x10;
    ifinfomsg bridge_port = {};
    // The kernel sends RTM_DELLINK with family AF_BRIDGE when a port leaves its bridge. The
    // interface itself stays, so taking this for a removed link would be wrong.
    bridge_port.ifi_family = AF_BRIDGE;
    bridge_port.ifi_index = 3;
    ndmsg fdb = {};
    fdb.ndm_family = AF_BRIDGE;
    ndmsg proxy = {};
    proxy.ndm_family = AF_INET;
    proxy.ndm_flags = NTF_PROXY;
    ndmsg group4 = {}, group6 = {};
    group4.ndm_family = AF_INET;
    group6.ndm_family = AF_INET6;
    nhmsg any = {};
    // An entry takes 8 bytes; these 5 hold the id and one weight byte and then stop.
    uint8_t bad_group[5] = {1, 0, 0, 0, 0};
    check({
        {"a table not followed",
         [](message &m) { m.header(rt(AF_INET, 16, RTN_UNICAST, 10)).addr(RTA_DST, "10.1.0.0").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "ignored table"},
        {"a table above 255 not followed, named only by RTA_TABLE",
         [](message &m) {
             m.header(rt(AF_INET, 16, RTN_UNICAST, RT_TABLE_COMPAT)).u32(RTA_TABLE, 1000)
                 .addr(RTA_DST, "10.1.0.0").u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, 0, "ignored table"},
        {"the local table",
         [](message &m) { m.header(rt(AF_INET, 32, RTN_LOCAL, RT_TABLE_LOCAL)).addr(RTA_DST, "192.0.2.1"); },
         RTM_NEWROUTE, 0, "ignored local"},
        {"a broadcast route",
         [](message &m) { m.header(rt(AF_INET, 32, RTN_BROADCAST)).addr(RTA_DST, "192.0.2.255"); },
         RTM_NEWROUTE, 0, "ignored local"},
        {"an anycast route",
         [](message &m) { m.header(rt(AF_INET6, 128, RTN_ANYCAST)).addr(RTA_DST, "2001:db8:1::"); },
         RTM_NEWROUTE, 0, "ignored local"},
        {"a cloned (cache) entry",
         [&](message &m) { m.header(cloned).addr(RTA_DST, "2001:db8::1").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "ignored cache"},
        {"multicast",
         [](message &m) { m.header(rt(AF_INET6, 8, RTN_MULTICAST)).addr(RTA_DST, "ff00::").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "ignored multicast"},
        {"multicast routing family",
         [](message &m) { m.header(rt(RTNL_FAMILY_IPMR, 32)).u32(RTA_TABLE, 254); },
         RTM_NEWROUTE, 0, "ignored family"},
        {"IPv6 link-local, one per interface at one metric",
         [](message &m) {
             m.header(rt(AF_INET6, 64)).addr(RTA_DST, "fe80::").u32(RTA_PRIORITY, 256).u32(RTA_OIF, 3);
         },
         RTM_NEWROUTE, 0, "ignored link-local"},
        {"a throw route",
         [](message &m) { m.header(rt(AF_INET, 8, RTN_THROW)).addr(RTA_DST, "10.0.0.0"); },
         RTM_NEWROUTE, 0, "ignored type"},
        {"source-specific",
         [&](message &m) { m.header(sourced).addr(RTA_DST, "2001:db8::").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "ignored source"},
        {"TOS",
         [&](message &m) { m.header(tos).addr(RTA_DST, "10.3.0.0").u32(RTA_OIF, 3); },
         RTM_NEWROUTE, 0, "ignored tos"},
        {"a bridge port's link message",
         [&](message &m) { m.header(bridge_port).string(IFLA_IFNAME, "swp1"); },
         RTM_DELLINK, 0, "ignored family"},
        {"a bridge forwarding entry",
         [&](message &m) { m.header(fdb); },
         RTM_NEWNEIGH, 0, "ignored family"},
        {"a proxy neighbour",
         [&](message &m) { m.header(proxy).addr(NDA_DST, "192.0.2.7"); },
         RTM_NEWNEIGH, 0, "ignored proxy"},
        {"an IPv4 multicast group's neighbour entry",
         [&](message &m) { m.header(group4).addr(NDA_DST, "224.0.0.22"); },
         RTM_NEWNEIGH, 0, "ignored multicast"},
        {"an IPv6 multicast group's neighbour entry",
         [&](message &m) { m.header(group6).addr(NDA_DST, "ff02::1:ff00:1"); },
         RTM_NEWNEIGH, 0, "ignored multicast"},
        {"a next hop for bridge forwarding",
         [&](message &m) { m.header(any).u32(NHA_ID, 8).flag(NHA_FDB).addr(NHA_GATEWAY, "192.0.2.2"); },
         RTM_NEWNEXTHOP, 0, "ignored fdb"},
        {"another message type",
         [](message &m) { m.header(rt(AF_INET, 0)); },
         RTM_NEWADDR, 0, "ignored message"},
        {"shorter than its family header",
         [](message &) {},
         RTM_NEWROUTE, 0, "ignored malformed"},
        {"a destination of the wrong size",
         [](message &m) { m.header(rt(AF_INET, 16)).addr(RTA_DST, "2001:db8::"); },
         RTM_NEWROUTE, 0, "ignored malformed"},
        {"a prefix length beyond the family",
         [](message &m) { m.header(rt(AF_INET, 33)).addr(RTA_DST, "10.0.0.0"); },
         RTM_NEWROUTE, 0, "ignored malformed"},
        {"a table attribute too short",
         [](message &m) {
             // RTA_TABLE is a 32-bit value. With 2 bytes the message is refused as a whole instead
             // of falling back to rtm_table, although that names the followed table 254.
             uint16_t t = 254;
             m.header(rt(AF_INET, 16)).bytes(RTA_TABLE, &t, 2).addr(RTA_DST, "10.0.0.0");
         },
         RTM_NEWROUTE, 0, "ignored malformed"},
        {"a multipath hop that overruns its attribute",
         [](message &m) {
             // The record has 8 bytes but claims 64, so a decoder that stepped by rtnh_len without
             // a check would read past the attribute's end.
             rtnexthop h = {};
             h.rtnh_len = 64;
             m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.0.0.0").bytes(RTA_MULTIPATH, &h, sizeof h);
         },
         RTM_NEWROUTE, 0, "ignored malformed"},
        {"a group that is not whole entries",
         [&](message &m) { m.header(any).u32(NHA_ID, 3).bytes(NHA_GROUP, bad_group, sizeof bad_group); },
         RTM_NEWNEXTHOP, 0, "ignored malformed"},
        {"a next-hop object without an id",
         [&](message &m) { m.header(any).flag(NHA_BLACKHOLE); },
         RTM_NEWNEXTHOP, 0, "ignored malformed"},
        {"a neighbour without an address",
         [](message &m) {
             ndmsg n = {};
             n.ndm_family = AF_INET;
             m.header(n);
         },
         RTM_NEWNEIGH, 0, "ignored malformed"},
    });
}

// ---- The sync protocol ------------------------------------------------------------

// Records what the table would be told, one line a call.
class log_sink : public sink {
public:
    std::vector<std::string> log;
    void begin_sync() override { log.push_back("begin"); }
    void begin_link_sync(const std::vector<int> &links) override
    {
        std::string line = "begin links";
        for (int i : links)
            line += " " + std::to_string(i);
        log.push_back(line);
    }
    void apply(const change &c) override { log.push_back(text(c)); }
    void end_sync(bool complete) override { log.push_back(complete ? "end" : "end unswept"); }
    // A sweep that goes on after end_sync() until the test says it is done.
    bool sweep_left = false;
    bool sweeping() const override { return sweep_left; }
    void ignored(const std::string &reason) override { log.push_back("ignored " + reason); }
    void resynced(resync_cause why) override
    {
        static const char *const words[] = {"lost-events", "link-change", "interrupted-dump", "failed-dump"};
        log.push_back(std::string("resynced ") + words[static_cast<int>(why)]);
    }
};

class fake_transport : public transport {
public:
    std::vector<std::string> requests;
    bool refuse_nexthops = false;
    std::string fail; // the kind ("neighbours", "routes4", ...) whose request cannot be sent
    int scheduled = 0;
    dump_request request_dump(uint16_t type, uint8_t family, int oif) override
    {
        if (type == RTM_GETNEXTHOP && refuse_nexthops)
            return dump_request::refused;
        static const std::pair<uint16_t, const char *> names[] = {
            {RTM_GETLINK, "links"}, {RTM_GETNEXTHOP, "nexthops"}, {RTM_GETNEIGH, "neighbours"},
            {RTM_GETROUTE, "routes"}};
        std::string name = "?";
        for (auto [t, n] : names)
            if (t == type)
                name = n;
        if (type == RTM_GETROUTE)
            name += family == AF_INET ? "4" : "6";
        if (oif != 0)
            name += " dev " + std::to_string(oif);
        if (name == fail)
            return dump_request::failed;
        requests.push_back(name);
        return dump_request::sent;
    }
    void schedule() override { scheduled++; }
};

// An event: link `ifindex` (named swpN) up or down, or removed (RTM_DELLINK).
void link_event(session &s, int ifindex, bool up, int type = RTM_NEWLINK)
{
    message m(type);
    ifinfomsg i = {};
    i.ifi_index = ifindex;
    i.ifi_flags = up ? IFF_UP | IFF_LOWER_UP : IFF_UP;
    m.header(i).string(IFLA_IFNAME, ("swp" + std::to_string(ifindex)).c_str());
    s.on_event(m.hdr());
}

class FollowSync : public ::testing::Test {
protected:
    // Both are declared before the session, which is built from them, so they exist first and are
    // destroyed last.
    log_sink out;
    fake_transport io;
    session s{out, io, table_set{false, {254}}};

    static void route(message &m, const char *dst, const char *gw)
    {
        m.header(rt(AF_INET, 16)).addr(RTA_DST, dst).addr(RTA_GATEWAY, gw).u32(RTA_OIF, 3);
    }
    void dump_route(const char *dst, const char *gw, unsigned flags = NLM_F_MULTI)
    {
        message m(RTM_NEWROUTE, static_cast<int>(flags));
        route(m, dst, gw);
        s.on_dump(m.hdr());
    }
    void dump_link(int ifindex, bool up)
    {
        message m(RTM_NEWLINK, NLM_F_MULTI);
        ifinfomsg i = {};
        i.ifi_index = ifindex;
        i.ifi_flags = up ? IFF_UP | IFF_LOWER_UP : IFF_UP;
        m.header(i).string(IFLA_IFNAME, ("swp" + std::to_string(ifindex)).c_str());
        s.on_dump(m.hdr());
    }
    void event_link(int ifindex, bool up, int type = RTM_NEWLINK) { link_event(s, ifindex, up, type); }
    void event_route(int type, const char *dst, const char *gw)
    {
        message m(type);
        route(m, dst, gw);
        s.on_event(m.hdr());
    }
    void done()
    {
        message m(NLMSG_DONE, NLM_F_MULTI);
        int zero = 0;
        m.header(zero);
        s.on_dump(m.hdr());
    }
    // Ends the dump in progress with an error: NLMSG_DONE carrying it (the
    // dump ended early) or NLMSG_ERROR (the request's answer).
    void end_with(int type, int error)
    {
        message m(type, type == NLMSG_DONE ? NLM_F_MULTI : 0);
        nlmsgerr e = {};
        e.error = error;
        if (type == NLMSG_DONE)
            m.header(error);
        else
            m.header(e);
        s.on_dump(m.hdr());
    }
    // Answers every dump of a sync with nothing.
    void empty_sync()
    {
        for (int i = 0; i < 5; ++i)
            done();
    }
};

TEST_F(FollowSync, DumpsEverythingAsOneSyncThenFollowsEvents)
{
    s.start();
    // One dump is outstanding at a time: the next is requested when the last one is done.
    EXPECT_EQ(io.requests, (std::vector<std::string>{"links"}));
    dump_link(3, true);
    done();
    done(); // next-hop objects: none
    done(); // neighbours: none
    dump_route("10.1.0.0", "192.0.2.1");
    {
        // A message that decodes as ignored is reported to the sink with its reason and does not
        // disturb the dump.
        message local(RTM_NEWROUTE, NLM_F_MULTI);
        local.header(rt(AF_INET, 32, RTN_LOCAL, RT_TABLE_LOCAL)).addr(RTA_DST, "192.0.2.9");
        s.on_dump(local.hdr());
    }
    done();
    EXPECT_TRUE(s.syncing());
    done();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(io.requests,
              (std::vector<std::string>{"links", "nexthops", "neighbours", "routes4", "routes6"}));
    // Outside a sync an event goes straight to the sink, so it is logged after end.
    event_route(RTM_NEWROUTE, "10.2.0.0", "192.0.2.1");
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "begin", "+link 3 swp3 up", "+route 10.1.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                           "ignored local", "end", "+route 10.2.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3"}));
    EXPECT_EQ(s.counters().syncs, 1u);
}

// Events during a dump may be older or newer than what the dump read: held
// back and applied after it in their order, the last word on each route is
// the kernel's last.
TEST_F(FollowSync, EventsDuringTheDumpFollowItInOrder)
{
    s.start();
    // These finish links, next-hop objects and neighbours, so that the IPv4 route dump is open
    // when the events arrive.
    done();
    done();
    done();
    event_route(RTM_NEWROUTE, "10.5.0.0", "192.0.2.1"); // the dump below saw it already
    dump_route("10.5.0.0", "192.0.2.1");
    event_route(RTM_DELROUTE, "10.5.0.0", "192.0.2.1"); // later than the dump
    event_route(RTM_NEWROUTE, "10.6.0.0", "192.0.2.1"); // after its place in the dump
    done();
    done();
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "begin", "+route 10.5.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3", "end",
                           "+route 10.5.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                           "-route 10.5.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                           "+route 10.6.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3"}));
    EXPECT_EQ(s.counters().held_max, 3u);
}

TEST_F(FollowSync, OverflowResyncsThroughTheSamePath)
{
    s.start();
    empty_sync();
    out.log.clear();
    io.requests.clear();
    // No sync is running, so the overflow starts one at once, without waiting for run_pending().
    s.on_overflow();
    EXPECT_TRUE(s.syncing());
    // The links dump is the one open here, yet the route is applied: a record goes by its message
    // type, not by the dump it came in.
    dump_route("10.1.0.0", "192.0.2.1");
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log, (std::vector<std::string>{
                           "resynced lost-events", "begin", "+route 10.1.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3", "end"}));
    EXPECT_EQ(io.requests.size(), 5u);

    // Overflowing during a sync: that sync's dump may predate the lost
    // events, so another follows at once.
    out.log.clear();
    s.on_overflow();
    done();
    // One of five dumps is done. The cause is logged right away, but begin waits until the running
    // sync has ended, which the four calls below bring about.
    s.on_overflow();
    for (int i = 0; i < 4; ++i)
        done();
    EXPECT_EQ(out.log, (std::vector<std::string>{"resynced lost-events", "begin", "resynced lost-events", "end", "begin"}));
    EXPECT_TRUE(s.syncing());
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(s.counters().overflows, 3u);
    // The first sync, one for each of the two overflows outside a sync, and one for the overflow
    // during the third: 4 in all. The three overflows are counted wherever they fall.
    EXPECT_EQ(s.counters().syncs, 4u);
}

// The kernel drops IPv4 routes and next-hop objects on a link going down
// without a word: a link event that changes a link's state re-reads what it
// can have changed (the objects, the routes through the link; for a link
// that is gone, the objects alone), a moment later (when the transport
// calls back); one that changes nothing does not.
TEST_F(FollowSync, LinkChangesAskForASync)
{
    s.start();
    dump_link(3, true);
    dump_link(4, true);
    for (int i = 0; i < 5; ++i)
        done();
    event_link(3, true); // e.g. an MTU change
    EXPECT_EQ(io.scheduled, 0);
    event_link(3, false);
    EXPECT_EQ(io.scheduled, 1);
    EXPECT_FALSE(s.syncing());
    io.requests.clear();
    out.log.clear();
    s.run_pending();
    EXPECT_TRUE(s.syncing());
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(io.requests, (std::vector<std::string>{"nexthops", "routes4 dev 3", "routes6 dev 3"}));
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin links 3", "end"}));
    s.run_pending(); // nothing pending any more
    EXPECT_FALSE(s.syncing());

    io.requests.clear();
    event_link(4, false, RTM_DELLINK);
    EXPECT_EQ(io.scheduled, 2);
    s.run_pending();
    EXPECT_TRUE(s.syncing());
    EXPECT_EQ(io.requests, (std::vector<std::string>{"nexthops"}));
    // A link change during a sync: another sync after this one, once the
    // transport calls back (the kernel may not have finished yet).
    event_link(3, true);
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(io.scheduled, 3);
    s.run_pending();
    EXPECT_TRUE(s.syncing());
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(s.counters().link_rereads, 3u);
    EXPECT_EQ(s.counters().link_syncs, 3u);
    EXPECT_EQ(s.counters().syncs, 4u);
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "resynced link-change"), 2);
}

// How a link sync ends: the routes of a link gone meanwhile are none
// (ENODEV answering its filtered dump), a complete sync; an interrupted one
// reads the same links again at once; links that change during it are read
// together after it; lost events during it ask for a sync of everything.
TEST_F(FollowSync, LinkSyncEndings)
{
    auto begin_link_sync = [this](std::vector<int> down) {
        for (int i : down)
            event_link(i, false);
        s.run_pending();
        ASSERT_TRUE(s.syncing());
        done(); // next-hop objects
        io.requests.clear();
        out.log.clear();
    };
    s.start();
    dump_link(3, true);
    dump_link(4, true);
    dump_link(5, true);
    empty_sync();

    begin_link_sync({3});
    done();                              // IPv4 routes through 3
    end_with(NLMSG_ERROR, -ENODEV);      // IPv6: the link went away meanwhile
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log, (std::vector<std::string>{"end"}));

    event_link(3, true);
    begin_link_sync({});
    dump_route("10.1.0.0", "192.0.2.1", NLM_F_MULTI | NLM_F_DUMP_INTR);
    done();
    done();
    EXPECT_TRUE(s.syncing()) << "an interrupted link sync is read again at once";
    EXPECT_EQ(io.requests, (std::vector<std::string>{"routes6 dev 3", "nexthops"}));
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log.at(2), "end unswept");
    EXPECT_EQ(out.log.at(3), "begin links 3");
    EXPECT_EQ(out.log.back(), "end");

    begin_link_sync({4});
    event_link(5, false);
    event_link(4, true);
    empty_sync();
    EXPECT_FALSE(s.syncing());
    io.requests.clear();
    s.run_pending();
    EXPECT_EQ(io.requests, (std::vector<std::string>{"nexthops"}));
    empty_sync();
    EXPECT_EQ(out.log.back(), "end");
    EXPECT_NE(std::find(out.log.begin(), out.log.end(), "begin links 4 5"), out.log.end());

    begin_link_sync({3});
    s.on_overflow();
    empty_sync();
    EXPECT_TRUE(s.syncing());
    EXPECT_EQ(out.log.back(), "begin") << "lost events: a sync of everything follows at once";
}

// An interrupted dump may have missed an entry that did not change: its
// sync does not sweep, and the one that follows at once does.
TEST_F(FollowSync, InterruptedDumpIsReadAgain)
{
    s.start();
    done();
    done();
    done();
    dump_route("10.1.0.0", "192.0.2.1", NLM_F_MULTI | NLM_F_DUMP_INTR);
    done();
    done();
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin", "resynced interrupted-dump",
                                                 "+route 10.1.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                                                 "end unswept", "begin"}));
    EXPECT_TRUE(s.syncing());
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log.back(), "end");
    EXPECT_EQ(s.counters().unswept, 1u);
    EXPECT_EQ(io.scheduled, 0) << "an interrupted dump is read again at once";
    EXPECT_EQ(s.counters().interrupted, 1u);
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "resynced interrupted-dump"), 1);
}

// A kind the kernel refuses before giving any of it (when the request is
// sent, as its answer, or as the dump's result) is one it does not have: it
// is left out and the sync is complete.
TEST_F(FollowSync, AKindTheKernelRefusesIsSkipped)
{
    io.refuse_nexthops = true;
    s.start();
    done();
    EXPECT_EQ(io.requests, (std::vector<std::string>{"links", "neighbours"}));
    {
        message err(NLMSG_ERROR);
        nlmsgerr e = {};
        e.error = -EOPNOTSUPP;
        err.header(e);
        s.on_dump(err.hdr()); // neighbours refused by the kernel
    }
    {
        message none(NLMSG_DONE, NLM_F_MULTI); // the IPv4 routes refused before any
        int result = -EINVAL;
        none.header(result);
        s.on_dump(none.hdr());
    }
    done();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(s.counters().dump_errors, 3u);
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin", "end"}));
}

// A sync whose dump failed, whether it ended early, was refused after it
// began, could not be requested or lost its socket, must not sweep: what it
// did not read would be removed while the kernel still has it.  It ends
// without the sweep and another sync follows when the transport calls back.
class FollowSyncFailure;
struct failure_case {
    const char *name;
    const char *unsent;                                // the kind whose request cannot be sent
    std::function<void(FollowSyncFailure &)> routes4; // answers the IPv4 route dump
    bool routes6_asked;                                // the sync went on to the next kind
};

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

class FollowSyncFailure : public FollowSync, public ::testing::WithParamInterface<failure_case> {
public:
    // The fixture's steps, for the cases.
    using FollowSync::dump_route;
    using FollowSync::end_with;
    using FollowSync::io;
    using FollowSync::s;
};

TEST_P(FollowSyncFailure, EndsWithoutTheSweepAndSyncsAgain)
{
    const failure_case &c = GetParam();
    io.fail = c.unsent;
    s.start();
    dump_link(3, true);
    done();
    done();
    done();
    c.routes4(*this);
    if (c.routes6_asked)
        done();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log.back(), "end unswept");
    EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "resynced failed-dump"), 1);
    EXPECT_EQ(out.log.front(), "begin");
    EXPECT_EQ(out.log[1], "+link 3 swp3 up") << "the records read stay applied";
    EXPECT_EQ(io.requests.back(), c.routes6_asked ? "routes6" : "routes4") << "the other kinds are read";
    EXPECT_EQ(s.counters().unswept, 1u);
    EXPECT_EQ(s.counters().dump_errors, 1u);
    // Not at once: a kernel that keeps failing is not asked again in a loop.
    EXPECT_EQ(io.scheduled, 1);
    io.fail.clear(); // the kernel has recovered
    s.run_pending();
    EXPECT_TRUE(s.syncing());
    empty_sync();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(out.log.back(), "end");
    EXPECT_EQ(io.scheduled, 1);
    EXPECT_EQ(s.counters().syncs, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowSyncFailure,
    ::testing::Values(
        failure_case{"ended early: NLMSG_DONE with an error after records", "",
                     [](FollowSyncFailure &f) {
                         f.dump_route("10.1.0.0", "192.0.2.1");
                         f.end_with(NLMSG_DONE, -EMSGSIZE);
                     },
                     true},
        failure_case{"a refusal after records is no missing kind", "",
                     [](FollowSyncFailure &f) {
                         f.dump_route("10.1.0.0", "192.0.2.1");
                         f.end_with(NLMSG_DONE, -EOPNOTSUPP);
                     },
                     true},
        failure_case{"NLMSG_ERROR answering the request with another error", "",
                     [](FollowSyncFailure &f) { f.end_with(NLMSG_ERROR, -ENOBUFS); }, true},
        failure_case{"the request could not be sent", "routes4", [](FollowSyncFailure &) {}, true},
        failure_case{"the dump socket failed mid-dump", "",
                     [](FollowSyncFailure &f) {
                         f.dump_route("10.1.0.0", "192.0.2.1");
                         f.s.on_dump_failed();
                     },
                     false}),
    [](const ::testing::TestParamInfo<failure_case> &i) { return "case" + std::to_string(i.index); });

// A transport that sends off the loop takes every request as sent and says
// later that one was not (session::on_request_failed()): the sync goes as
// it goes when request_dump() says so at once.  A late word about a request
// that is no longer in progress changes nothing.
TEST(FollowSyncUnsent, ALateRefusalOrFailureGoesAsAnImmediateOne)
{
    using how = dump_request;
    // The answer to each kind's request: links, nexthops, neighbours, routes4, routes6.
    struct scripted : transport {
        std::vector<how> script;
        bool late = false;
        size_t asked = 0;
        int scheduled = 0;
        dump_request request_dump(uint16_t, uint8_t, int) override
        {
            how h = script[asked++ % script.size()];
            return late ? how::sent : h;
        }
        void schedule() override { scheduled++; }
    };
    const struct {
        const char *name;
        std::vector<how> script;
        const char *end; // how the sync ends
    } cases[] = {
        {"every kind sent", {how::sent, how::sent, how::sent, how::sent, how::sent}, "end"},
        {"next-hop objects refused", {how::sent, how::refused, how::sent, how::sent, how::sent}, "end"},
        {"neighbours failed", {how::sent, how::sent, how::failed, how::sent, how::sent}, "end unswept"},
        {"links refused, IPv6 routes failed", {how::refused, how::sent, how::sent, how::sent, how::failed},
         "end unswept"},
        {"all refused", {how::refused, how::refused, how::refused, how::refused, how::refused}, "end"},
        {"all failed", {how::failed, how::failed, how::failed, how::failed, how::failed}, "end unswept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        struct run {
            log_sink out;
            scripted io;
            std::unique_ptr<session> s;
        } runs[2];
        for (int late = 0; late < 2; ++late) {
            run &r = runs[late];
            r.io.script = c.script;
            r.io.late = late == 1;
            r.s = std::make_unique<session>(r.out, r.io, table_set{false, {254}});
            r.s->start();
            // Each request in progress answered: records and NLMSG_DONE when
            // sent, the late word when it was not.
            for (int guard = 0; r.s->syncing() && guard < 10; ++guard) {
                how h = c.script[(r.io.asked - 1) % c.script.size()];
                if (h != how::sent) {
                    r.s->on_request_failed(h);
                    continue;
                }
                message m(RTM_NEWROUTE, NLM_F_MULTI);
                m.header(rt(AF_INET, 16)).addr(RTA_DST, "10.1.0.0").addr(RTA_GATEWAY, "192.0.2.1").u32(RTA_OIF, 3);
                r.s->on_dump(m.hdr());
                message d(NLMSG_DONE, NLM_F_MULTI);
                int zero = 0;
                d.header(zero);
                r.s->on_dump(d.hdr());
            }
            EXPECT_FALSE(r.s->syncing());
            EXPECT_EQ(r.io.asked, 5u);
            EXPECT_EQ(r.out.log.back(), c.end);
        }
        EXPECT_EQ(runs[1].out.log, runs[0].out.log);
        EXPECT_EQ(runs[1].s->counters().dump_errors, runs[0].s->counters().dump_errors);
        EXPECT_EQ(runs[1].s->counters().unswept, runs[0].s->counters().unswept);
        EXPECT_EQ(runs[1].io.scheduled, runs[0].io.scheduled);

        // Said again once the sync is over (a stale word): nothing happens.
        run &r = runs[1];
        const std::vector<std::string> before = r.out.log;
        r.s->on_request_failed(how::failed);
        r.s->on_request_failed(how::refused);
        EXPECT_EQ(r.out.log, before);
        EXPECT_EQ(r.io.asked, 5u);
        EXPECT_EQ(r.s->counters().dump_errors, runs[0].s->counters().dump_errors);
    }
}

// Events lost to an overflow during a sync: those held back before it are
// older than the lost ones and are dropped; those after it are applied.
TEST_F(FollowSync, OverflowDuringASyncDropsTheEventsHeldBeforeIt)
{
    s.start();
    done();
    done();
    done();
    event_route(RTM_NEWROUTE, "10.5.0.0", "192.0.2.1"); // its removal may be among the lost
    s.on_overflow();
    event_route(RTM_NEWROUTE, "10.6.0.0", "192.0.2.1");
    done();
    done();
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin", "resynced lost-events", "end",
                                                 "+route 10.6.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                                                 "begin"}));
    EXPECT_TRUE(s.syncing());
    EXPECT_EQ(s.counters().held_max, 1u);
}

// What a sync pending at the end of another waits for: a link change the
// settle delay (the transport's call), lost events and interrupted dumps
// nothing; with both, one sync at once and the link change's after it.
TEST_F(FollowSync, ASyncPendingAtTheEndOfAnotherKeepsItsDelay)
{
    const struct {
        const char *name;
        bool link_change, overflow;
        bool at_once;
    } cases[] = {
        {"a link change", true, false, false},
        {"lost events", false, true, true},
        {"both", true, true, true},
    };
    for (const auto &c : cases) {
        log_sink log;
        fake_transport t;
        session x{log, t, table_set{false, {254}}};
        auto end_dumps = [&x] {
            message m(NLMSG_DONE, NLM_F_MULTI);
            m.header(0);
            for (int i = 0; i < 5; ++i)
                x.on_dump(m.hdr());
        };
        auto link_event = [&x](bool up) { ::link_event(x, 3, up); };
        x.start();
        link_event(true);
        end_dumps();
        ASSERT_FALSE(x.syncing());
        x.run_pending();
        ASSERT_FALSE(x.syncing()) << c.name << ": nothing was pending";
        x.on_overflow(); // a sync under way
        ASSERT_TRUE(x.syncing());
        if (c.link_change)
            link_event(false);
        if (c.overflow)
            x.on_overflow();
        end_dumps();
        EXPECT_EQ(x.syncing(), c.at_once) << c.name;
        if (c.at_once)
            end_dumps();
        EXPECT_FALSE(x.syncing()) << c.name;
        EXPECT_EQ(t.scheduled, c.link_change ? 1 : 0) << c.name;
        x.run_pending();
        EXPECT_EQ(x.syncing(), c.link_change) << c.name;
    }
}

} // namespace

namespace {

// A sink that sweeps in slices: the sync ends (and the held events follow)
// only once the sweep is done, whatever arrives meanwhile.
TEST_F(FollowSync, EventsWaitForTheSweepToFinish)
{
    s.start();
    out.sweep_left = true;
    empty_sync();
    EXPECT_TRUE(s.syncing()) << "the sweep is under way";
    event_route(RTM_NEWROUTE, "10.2.0.0", "192.0.2.1");
    event_route(RTM_DELROUTE, "10.3.0.0", "192.0.2.1");
    s.resume(); // a slice that did not finish the sweep
    EXPECT_TRUE(s.syncing());
    EXPECT_EQ(s.held(), 2u);
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin", "end"}));
    dump_route("10.4.0.0", "192.0.2.1"); // a stray dump answer: not this sync's
    out.sweep_left = false;
    s.resume();
    EXPECT_FALSE(s.syncing());
    EXPECT_EQ(s.held(), 0u);
    EXPECT_EQ(out.log, (std::vector<std::string>{"begin", "end",
                                                 "+route 10.2.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3",
                                                 "-route 10.3.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3"}));
    EXPECT_EQ(s.counters().syncs, 1u);
}

} // namespace

// ---- Held events released in slices ---------------------------------------------

namespace {

// The session as netlink_session runs it: the held events wait for
// release(), the sync lasting until the last is applied.  What the sink is
// told, and in what order, is what the session that applies them at once
// tells it; only when differs.
TEST(FollowSyncRelease, HeldEventsFollowInSlicesAndTheSyncEndsWithTheLast)
{
    struct scenario {
        const char *name;
        // During the release, after `after` held events were applied.
        size_t after;
        enum { nothing, event, overflow, link_change } then;
        std::vector<std::string> log_end; // what follows the held events applied by then
        bool syncing_at_end;              // a new sync under way once the release is over
        int scheduled;
    };
    const std::string a = "+route 10.5.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3";
    const std::string b = "-route 10.5.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3";
    const std::string c = "+route 10.6.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3";
    const std::string d = "+route 10.7.0.0/16 table 254 metric 0 via 192.0.2.1 dev 3";
    const scenario cases[] = {
        {"nothing else", 1, scenario::nothing, {b, c}, false, 0},
        // An event that arrives while older ones wait goes behind them.
        {"an event meanwhile", 1, scenario::event, {b, c, d}, false, 0},
        // Events lost while some wait: those are older than the loss and
        // dropped, as during the dump; the next sync starts at once.
        {"an overflow meanwhile", 1, scenario::overflow, {"resynced lost-events", "begin"}, true, 0},
        // A link change waits for its delay, once the release is over.
        {"a link change meanwhile", 2, scenario::link_change, {"resynced link-change", c, "+link 9 swp9 up"}, false, 1},
    };
    for (const scenario &sc : cases) {
        SCOPED_TRACE(sc.name);
        log_sink out;
        fake_transport io;
        session s{out, io, table_set{false, {254}}, 0};
        auto done = [&s] {
            message m(NLMSG_DONE, NLM_F_MULTI);
            m.header(0);
            s.on_dump(m.hdr());
        };
        auto event_route = [&s](int type, const char *dst) {
            message m(type);
            m.header(rt(AF_INET, 16)).addr(RTA_DST, dst).addr(RTA_GATEWAY, "192.0.2.1").u32(RTA_OIF, 3);
            s.on_event(m.hdr());
        };
        auto event_link = [&s](bool up) { link_event(s, 9, up); };
        s.start();
        event_link(false); // known before the sync's end: a change of it is a link change
        done();
        done();
        done();
        event_route(RTM_NEWROUTE, "10.5.0.0");
        event_route(RTM_DELROUTE, "10.5.0.0");
        event_route(RTM_NEWROUTE, "10.6.0.0");
        done();
        done();
        const std::vector<std::string> ended = {"begin", "end"};
        ASSERT_EQ(out.log, ended) << "nothing held is applied by the dump's end";
        EXPECT_TRUE(s.syncing());
        EXPECT_TRUE(s.releasing());
        EXPECT_EQ(s.held(), 4u);
        // One at a time, in order; the first is the link's own event.
        for (size_t i = 0; i <= sc.after; ++i)
            EXPECT_TRUE(s.release(1)) << "after " << i;
        std::vector<std::string> expected = {"begin", "end", "+link 9 swp9 down", a, b, c};
        expected.resize(2 + sc.after + 1);
        EXPECT_EQ(out.log, expected);
        if (sc.then == scenario::event)
            event_route(RTM_NEWROUTE, "10.7.0.0");
        else if (sc.then == scenario::overflow)
            s.on_overflow();
        else if (sc.then == scenario::link_change)
            event_link(true);
        EXPECT_TRUE(s.syncing()) << "still under way while events wait";
        EXPECT_FALSE(s.release(SIZE_MAX));
        EXPECT_FALSE(s.releasing());
        EXPECT_EQ(s.held(), 0u);
        EXPECT_EQ(s.syncing(), sc.syncing_at_end);
        EXPECT_EQ(io.scheduled, sc.scheduled);
        expected.insert(expected.end(), sc.log_end.begin(), sc.log_end.end());
        EXPECT_EQ(out.log, expected);
        EXPECT_EQ(s.counters().syncs, 1u);
        // Nothing is left to release.
        EXPECT_FALSE(s.release(1));
    }
}

// ---- Reading a socket in slices of time ---------------------------------------------

// A clock that moves one millisecond each time it is read.
std::chrono::steady_clock::time_point ticking_clock()
{
    static std::chrono::steady_clock::time_point t{};
    t += std::chrono::milliseconds(1);
    return t;
}

class FollowReader : public ::testing::Test {
protected:
    int fds[2] = {-1, -1};
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
    }
    void TearDown() override
    {
        close(fds[0]);
        close(fds[1]);
    }
    // A datagram of `count` messages whose sequence numbers run from `first`.
    void send_datagram(uint32_t first, int count)
    {
        std::vector<char> d;
        for (int i = 0; i < count; ++i) {
            nlmsghdr h = {};
            h.nlmsg_len = NLMSG_LENGTH(4);
            h.nlmsg_type = NLMSG_NOOP;
            h.nlmsg_seq = first + static_cast<uint32_t>(i);
            const char *p = reinterpret_cast<const char *>(&h);
            d.insert(d.end(), p, p + sizeof h);
            d.resize(d.size() + NLMSG_ALIGN(4), 0);
        }
        ASSERT_EQ(send(fds[1], d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
    bool queued() const
    {
        char c;
        return recv(fds[0], &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
};

// Each call hands out what its slice allows (the clock read every
// clock_every messages), keeps the rest of a datagram for the next call,
// which starts with it, and leaves the datagrams not read yet queued.
TEST_F(FollowReader, StopsWhenTheSliceIsSpentAndGoesOnWhereItStopped)
{
    static_assert(message_reader::clock_every == 2, "the counts below assume the clock read every 2");
    const struct {
        const char *name;
        std::chrono::milliseconds slice;
        std::vector<size_t> per_call; // messages handed out by each call, the last one drained
    } cases[] = {
        // The clock is read after the 2nd message (1 ms on) and the 4th (2 ms: spent).
        {"2 ms", std::chrono::milliseconds(2), {4, 4, 4, 3}},
        {"spent at once", std::chrono::milliseconds(0), {2, 2, 2, 2, 2, 2, 2, 1}},
        {"longer than the work", std::chrono::milliseconds(60000), {15}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t d = 0; d < 5; ++d)
            send_datagram(d * 3, 3);
        message_reader r(4096, ticking_clock);
        std::vector<uint32_t> seen;
        auto each = [&seen](const nlmsghdr *h) {
            seen.push_back(h->nlmsg_seq);
            return true;
        };
        auto failed = [](int err) {
            ADD_FAILURE() << "failed " << err;
            return true;
        };
        for (size_t i = 0; i < c.per_call.size(); ++i) {
            const size_t before = seen.size();
            const bool last = i + 1 == c.per_call.size();
            EXPECT_EQ(r.read(fds[0], c.slice, each, failed),
                      last ? message_reader::stop::drained : message_reader::stop::slice)
                << "call " << i;
            EXPECT_EQ(seen.size() - before, c.per_call[i]) << "call " << i;
            // A datagram is read only once its messages before are handed out.
            EXPECT_EQ(queued(), seen.size() <= 12) << "call " << i;
            EXPECT_EQ(r.pending(), seen.size() % 3 != 0) << "call " << i;
        }
        std::vector<uint32_t> order(15);
        for (uint32_t i = 0; i < 15; ++i)
            order[i] = i;
        EXPECT_EQ(seen, order);
    }
}

// `each` may stop the reading: the rest of the datagram waits, unless the
// reader is reset (its socket closed); a datagram too large for the buffer
// is a failure, and the reading goes on after it.
TEST_F(FollowReader, HaltsWhenAskedAndReportsTruncatedDatagrams)
{
    send_datagram(0, 3);
    send_datagram(3, 200); // larger than the buffer below
    send_datagram(203, 2);
    message_reader r(1024, ticking_clock);
    std::vector<uint32_t> seen;
    std::vector<int> failures;
    auto failed = [&failures](int err) {
        failures.push_back(err);
        return true;
    };
    auto until = [&seen](uint32_t seq) {
        return [&seen, seq](const nlmsghdr *h) {
            seen.push_back(h->nlmsg_seq);
            return h->nlmsg_seq != seq;
        };
    };
    const auto hour = std::chrono::hours(1);
    EXPECT_EQ(r.read(fds[0], hour, until(1), failed), message_reader::stop::halted);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(r.pending());
    EXPECT_EQ(r.read(fds[0], hour, until(203), failed), message_reader::stop::halted);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 203}));
    EXPECT_EQ(failures, (std::vector<int>{EMSGSIZE}));
    EXPECT_TRUE(r.pending());
    r.reset();
    EXPECT_FALSE(r.pending());
    EXPECT_EQ(r.read(fds[0], hour, until(0), failed), message_reader::stop::drained);
    EXPECT_EQ(seen.size(), 4u) << "the message left behind went with the reset";
}

} // namespace
