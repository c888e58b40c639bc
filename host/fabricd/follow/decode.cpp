// Decoding rtnetlink messages with libnl's message and attribute helpers.
// libnl 3.7 has no object for the kernel's next-hop objects, and its route
// cache would keep a second copy of every route, so every message is parsed
// here with nlmsg_parse/nla_parse against a policy that checks attribute
// sizes before anything is read.
#include "decode.h"

#include <netlink/attr.h>
#include <netlink/msg.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/neighbour.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace follow {

bool table_set::contains(uint32_t table) const
{
    return all || std::find(ids.begin(), ids.end(), table) != ids.end();
}

namespace {

decoded ignore(const char *reason)
{
    decoded d;
    d.ignored = true;
    d.reason = reason;
    return d;
}

decoded accept(bool removed, record rec)
{
    decoded d;
    d.chg.removed = removed;
    d.chg.rec = std::move(rec);
    return d;
}

// The attribute types parsed here.  Older kernel headers may stop short of
// the newest ones (RTA_NH_ID), so the tables are sized by what is read.
constexpr int route_max = std::max({RTA_TABLE, RTA_PRIORITY, RTA_GATEWAY, RTA_OIF, RTA_DST,
                                    RTA_MULTIPATH, RTA_VIA, RTA_NH_ID});
constexpr int nh_max = std::max({NHA_ID, NHA_GROUP, NHA_BLACKHOLE, NHA_OIF, NHA_GATEWAY,
                                 NHA_FDB});
constexpr int link_max = IFLA_IFNAME;
constexpr int neigh_max = std::max(NDA_DST, NDA_LLADDR);

struct route_policy_table {
    nla_policy p[route_max + 1] = {};
    route_policy_table()
    {
        p[RTA_TABLE].type = NLA_U32;
        p[RTA_PRIORITY].type = NLA_U32;
        p[RTA_OIF].type = NLA_U32;
        p[RTA_NH_ID].type = NLA_U32;
        p[RTA_DST].minlen = 4;
        p[RTA_GATEWAY].minlen = 4;
        p[RTA_VIA].minlen = sizeof(rtvia) + 4;
    }
};
const route_policy_table route_policy;

struct nh_policy_table {
    nla_policy p[nh_max + 1] = {};
    nh_policy_table()
    {
        p[NHA_ID].type = NLA_U32;
        p[NHA_OIF].type = NLA_U32;
        p[NHA_BLACKHOLE].type = NLA_FLAG;
        p[NHA_FDB].type = NLA_FLAG;
        p[NHA_GATEWAY].minlen = 4;
    }
};
const nh_policy_table nh_policy;

struct link_policy_table {
    nla_policy p[link_max + 1] = {};
    link_policy_table() { p[IFLA_IFNAME].type = NLA_STRING; }
};
const link_policy_table link_policy;

// An address attribute of the family's size; anything else is no address.
bool read_address(const nlattr *attr, int family, address &out)
{
    size_t size = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (attr == nullptr || size == 0 || static_cast<size_t>(nla_len(attr)) != size)
        return false;
    out = address{};
    out.family = family == AF_INET ? 4 : 6;
    std::memcpy(out.bytes, nla_data(attr), size);
    return true;
}

// RTA_VIA: a gateway of either family (an IPv4 route through an IPv6 router).
bool read_via(const nlattr *attr, address &out)
{
    if (attr == nullptr)
        return false;
    rtvia via;
    std::memcpy(&via, nla_data(attr), sizeof via);
    size_t size = via.rtvia_family == AF_INET ? 4 : via.rtvia_family == AF_INET6 ? 16 : 0;
    if (size == 0 || static_cast<size_t>(nla_len(attr)) < sizeof via + size)
        return false;
    out = address{};
    out.family = via.rtvia_family == AF_INET ? 4 : 6;
    std::memcpy(out.bytes, static_cast<const uint8_t *>(nla_data(attr)) + sizeof via, size);
    return true;
}

void clear_host_bits(prefix &p)
{
    unsigned bits = p.addr.family == 4 ? 32 : 128;
    for (unsigned i = p.len; i < bits; ++i)
        p.addr.bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
}

bool dead(unsigned flags)
{
    return (flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) != 0;
}

// RTA_MULTIPATH: a run of rtnexthop records, each followed by attributes of
// its own (gateway, via).  rtnh_hops holds the weight less one.
bool read_multipath(const nlattr *attr, int family, std::vector<nexthop> &out)
{
    const auto *rtnh = static_cast<const rtnexthop *>(nla_data(attr));
    int left = nla_len(attr);
    while (left > 0) {
        if (!RTNH_OK(rtnh, left))
            return false;
        nlattr *tb[route_max + 1];
        int attrs_len = rtnh->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
        auto *attrs = reinterpret_cast<nlattr *>(RTNH_DATA(const_cast<rtnexthop *>(rtnh)));
        if (nla_parse(tb, route_max, attrs, attrs_len, route_policy.p) < 0)
            return false;
        nexthop nh;
        nh.ifindex = rtnh->rtnh_ifindex;
        nh.weight = static_cast<uint32_t>(rtnh->rtnh_hops) + 1;
        nh.dead = dead(rtnh->rtnh_flags);
        if (!read_address(tb[RTA_GATEWAY], family, nh.gateway))
            read_via(tb[RTA_VIA], nh.gateway);
        out.push_back(nh);
        left -= RTNH_ALIGN(rtnh->rtnh_len);
        rtnh = RTNH_NEXT(rtnh);
    }
    return true;
}

bool link_local_v6(const prefix &p)
{
    return p.addr.family == 6 && p.len >= 10 && p.addr.bytes[0] == 0xfe &&
           (p.addr.bytes[1] & 0xc0) == 0x80;
}

decoded decode_route(nlmsghdr *msg, const table_set &tables)
{
    if (!nlmsg_valid_hdr(msg, sizeof(rtmsg)))
        return ignore("malformed");
    const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(msg));
    if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6)
        return ignore("family");
    nlattr *tb[route_max + 1];
    if (nlmsg_parse(msg, sizeof(rtmsg), tb, route_max, route_policy.p) < 0)
        return ignore("malformed");

    uint32_t table = tb[RTA_TABLE] ? nla_get_u32(tb[RTA_TABLE]) : rtm->rtm_table;
    if (rtm->rtm_flags & RTM_F_CLONED)
        return ignore("cache");
    if (rtm->rtm_type == RTN_LOCAL || rtm->rtm_type == RTN_BROADCAST ||
        rtm->rtm_type == RTN_ANYCAST || table == RT_TABLE_LOCAL)
        return ignore("local");
    if (rtm->rtm_type == RTN_MULTICAST)
        return ignore("multicast");
    if (!tables.contains(table))
        return ignore("table");

    route r;
    r.table = table;
    r.protocol = rtm->rtm_protocol;
    switch (rtm->rtm_type) {
    case RTN_UNICAST: r.type = route_type::unicast; break;
    case RTN_BLACKHOLE: r.type = route_type::blackhole; break;
    case RTN_UNREACHABLE: r.type = route_type::unreachable; break;
    case RTN_PROHIBIT: r.type = route_type::prohibit; break;
    default: return ignore("type"); // throw, nat, xresolve: nothing a device forwards by
    }
    if (rtm->rtm_src_len != 0)
        return ignore("source");
    if (rtm->rtm_tos != 0)
        return ignore("tos");

    unsigned bits = rtm->rtm_family == AF_INET ? 32 : 128;
    if (rtm->rtm_dst_len > bits)
        return ignore("malformed");
    r.dst.len = rtm->rtm_dst_len;
    r.dst.addr.family = rtm->rtm_family == AF_INET ? 4 : 6;
    if (tb[RTA_DST] && !read_address(tb[RTA_DST], rtm->rtm_family, r.dst.addr))
        return ignore("malformed");
    if (!tb[RTA_DST] && r.dst.len != 0)
        return ignore("malformed");
    clear_host_bits(r.dst);
    if (link_local_v6(r.dst))
        return ignore("link-local");

    if (tb[RTA_PRIORITY])
        r.metric = nla_get_u32(tb[RTA_PRIORITY]);
    if (tb[RTA_NH_ID])
        r.nh_id = nla_get_u32(tb[RTA_NH_ID]);
    if (tb[RTA_MULTIPATH]) {
        if (!read_multipath(tb[RTA_MULTIPATH], rtm->rtm_family, r.nexthops))
            return ignore("malformed");
    } else if (tb[RTA_OIF] || tb[RTA_GATEWAY] || tb[RTA_VIA]) {
        nexthop nh;
        nh.ifindex = tb[RTA_OIF] ? static_cast<int>(nla_get_u32(tb[RTA_OIF])) : 0;
        nh.dead = dead(rtm->rtm_flags);
        if (!read_address(tb[RTA_GATEWAY], rtm->rtm_family, nh.gateway))
            read_via(tb[RTA_VIA], nh.gateway);
        r.nexthops.push_back(nh);
    }
    decoded d = accept(msg->nlmsg_type == RTM_DELROUTE, std::move(r));
    // A plain add (NLM_F_CREATE, with NLM_F_EXCL or not) goes first.
    d.chg.at = (msg->nlmsg_flags & NLM_F_REPLACE) ? place::replace
               : (msg->nlmsg_flags & NLM_F_APPEND) ? place::append
                                                    : place::prepend;
    return d;
}

// A group attribute is an array of nexthop_grp: the member's id, then its
// weight less one in the low byte and, from kernels with 16-bit weights, the
// high byte after it (a reserved zero before).
bool read_group(const nlattr *attr, std::vector<nh_object::member> &out)
{
    constexpr size_t entry = sizeof(nexthop_grp);
    size_t len = static_cast<size_t>(nla_len(attr));
    if (len % entry != 0)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(nla_data(attr));
    for (size_t off = 0; off < len; off += entry) {
        nh_object::member m;
        std::memcpy(&m.id, bytes + off, sizeof m.id);
        m.weight = (static_cast<uint32_t>(bytes[off + 4]) | static_cast<uint32_t>(bytes[off + 5]) << 8) + 1;
        out.push_back(m);
    }
    return true;
}

decoded decode_nexthop(nlmsghdr *msg)
{
    if (!nlmsg_valid_hdr(msg, sizeof(nhmsg)))
        return ignore("malformed");
    const auto *nhm = static_cast<const nhmsg *>(nlmsg_data(msg));
    nlattr *tb[nh_max + 1];
    if (nlmsg_parse(msg, sizeof(nhmsg), tb, nh_max, nh_policy.p) < 0 || !tb[NHA_ID])
        return ignore("malformed");
    if (tb[NHA_FDB])
        return ignore("fdb");
    nh_object o;
    o.id = nla_get_u32(tb[NHA_ID]);
    if (tb[NHA_GROUP]) {
        if (!read_group(tb[NHA_GROUP], o.group))
            return ignore("malformed");
    } else if (tb[NHA_BLACKHOLE]) {
        o.blackhole = true;
    } else {
        o.single.ifindex = tb[NHA_OIF] ? static_cast<int>(nla_get_u32(tb[NHA_OIF])) : 0;
        o.single.dead = dead(nhm->nh_flags);
        if (tb[NHA_GATEWAY] && !read_address(tb[NHA_GATEWAY], nhm->nh_family, o.single.gateway))
            return ignore("malformed");
    }
    return accept(msg->nlmsg_type == RTM_DELNEXTHOP, std::move(o));
}

decoded decode_link(nlmsghdr *msg)
{
    if (!nlmsg_valid_hdr(msg, sizeof(ifinfomsg)))
        return ignore("malformed");
    const auto *ifi = static_cast<const ifinfomsg *>(nlmsg_data(msg));
    // Bridge port and other per-family link messages describe a role of the
    // link, not the link: a bridge DELLINK only takes a port out of its bridge.
    if (ifi->ifi_family != AF_UNSPEC)
        return ignore("family");
    nlattr *tb[link_max + 1];
    if (nlmsg_parse(msg, sizeof(ifinfomsg), tb, link_max, link_policy.p) < 0)
        return ignore("malformed");
    link l;
    l.ifindex = ifi->ifi_index;
    if (tb[IFLA_IFNAME])
        l.name = nla_get_string(tb[IFLA_IFNAME]);
    l.up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_LOWER_UP);
    return accept(msg->nlmsg_type == RTM_DELLINK, std::move(l));
}

decoded decode_neighbour(nlmsghdr *msg)
{
    if (!nlmsg_valid_hdr(msg, sizeof(ndmsg)))
        return ignore("malformed");
    const auto *ndm = static_cast<const ndmsg *>(nlmsg_data(msg));
    if (ndm->ndm_family != AF_INET && ndm->ndm_family != AF_INET6)
        return ignore("family");
    if (ndm->ndm_flags & NTF_PROXY)
        return ignore("proxy");
    nlattr *tb[neigh_max + 1];
    if (nlmsg_parse(msg, sizeof(ndmsg), tb, neigh_max, nullptr) < 0)
        return ignore("malformed");
    neighbour n;
    n.ifindex = ndm->ndm_ifindex;
    if (!read_address(tb[NDA_DST], ndm->ndm_family, n.addr))
        return ignore("malformed");
    // No next hop is a multicast address, and the kernel makes and drops the
    // entries of multicast groups without a message.
    if (n.addr.family == 4 ? (n.addr.bytes[0] & 0xf0) == 0xe0 : n.addr.bytes[0] == 0xff)
        return ignore("multicast");
    constexpr unsigned known = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE |
                               NUD_PERMANENT | NUD_NOARP;
    if (tb[NDA_LLADDR] && nla_len(tb[NDA_LLADDR]) == sizeof n.mac && (ndm->ndm_state & known)) {
        std::memcpy(n.mac, nla_data(tb[NDA_LLADDR]), sizeof n.mac);
        n.valid = true;
    }
    return accept(msg->nlmsg_type == RTM_DELNEIGH, std::move(n));
}

} // namespace

decoded decode(const nlmsghdr *msg, const table_set &tables)
{
    // libnl's parsers take a non-const header; they only read it.
    auto *m = const_cast<nlmsghdr *>(msg);
    switch (msg->nlmsg_type) {
    case RTM_NEWROUTE:
    case RTM_DELROUTE: return decode_route(m, tables);
    case RTM_NEWNEXTHOP:
    case RTM_DELNEXTHOP: return decode_nexthop(m);
    case RTM_NEWLINK:
    case RTM_DELLINK: return decode_link(m);
    case RTM_NEWNEIGH:
    case RTM_DELNEIGH: return decode_neighbour(m);
    default: return ignore("message");
    }
}

} // namespace follow
