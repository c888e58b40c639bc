// follow_batch: prints the `ip -batch` lines of the follower benchmark's
// route tables, so that the follower converges the prefixes libzolt's own
// benchmark stores (bench/zolt/lpm_data.cpp, up to its full 900,000 IPv4 and
// 200,000 IPv6 prefixes), and beyond those counts further prefixes of its own
// (/24s in the unicast space, /48s in the registries' blocks) to reach a
// full switch table.
//
// Route i's next hops: a quarter multipath (i % 8 < 2: 2 to 4 next hops,
// weighted), and half of the routes (odd i) on kernel next-hop objects (the
// multipath ones on groups), the rest with their next hops inline, as a
// routing daemon that uses next-hop objects for some tables and not others
// leaves them.  Next hops are gateways on swp1..swpP in 10.0.P.0/24 and
// fd00:0:0:P::/64, which the prefixes never cover (no 10/8; IPv6 only in the
// registries' blocks).
//
// Usage: follow_batch MODE V4_COUNT V6_COUNT PORTS [ARG], MODE one of
//   add          the next-hop objects, then every route
//   withdraw     delete every odd-numbered route of each family (half)
//   del          delete the even-numbered routes, then the next-hop objects
//                (what is left after withdraw; with del alone the odd ones
//                stay)
//   restore K    after port swpK went down and up: the next-hop objects
//                again, and every route with a next hop on swpK replaced
//   change N     N routes, spread over both tables, moved to other next hops
//   lookups N    N addresses, one a line, each inside an installed route
#include "lpm_data.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

int ports = 8;
constexpr int hosts = 8;   // gateways .2 to .9 on each port
constexpr int groups = 128; // next-hop groups per family

// ---- Prefixes ------------------------------------------------------------------

uint64_t splitmix(uint64_t &s)
{
    uint64_t z = (s += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// The LPM data at its own scale up to the full size, then /24s it does not
// hold (first octets 1 to 223 without 10 and 127, as its own).
std::vector<lpm::Prefix<lpm::V4>> v4_table(size_t want)
{
    lpm::Scale s;
    s.factor = static_cast<double>(std::min<size_t>(want, 900000)) / 900000.0;
    std::vector<lpm::Prefix<lpm::V4>> t = lpm::make_v4(s).table;
    t.resize(std::min(t.size(), want));
    std::unordered_set<uint64_t> seen;
    for (const auto &p : t)
        seen.insert(static_cast<uint64_t>(p.addr) << 8 | p.len);
    for (uint64_t state = 0x4f0110; t.size() < want;) {
        const uint32_t first = 1 + static_cast<uint32_t>(splitmix(state) % 223);
        if (first == 10 || first == 127)
            continue;
        const uint32_t a = first << 24 | (static_cast<uint32_t>(splitmix(state)) & 0x00ffff00u);
        if (seen.insert(static_cast<uint64_t>(a) << 8 | 24).second)
            t.push_back({a, 24});
    }
    return t;
}

// The same for IPv6: /48s inside 2a00::/12 (a registry's block, as the
// data's).
std::vector<lpm::Prefix<lpm::V6>> v6_table(size_t want)
{
    lpm::Scale s;
    s.factor = static_cast<double>(std::min<size_t>(want, 200000)) / 200000.0;
    std::vector<lpm::Prefix<lpm::V6>> t = lpm::make_v6(s).table;
    t.resize(std::min(t.size(), want));
    auto key = [](const lpm::V6::Addr &a, int len) {
        std::string k(reinterpret_cast<const char *>(a.b), 16);
        k.push_back(static_cast<char>(len));
        return k;
    };
    std::unordered_set<std::string> seen;
    for (const auto &p : t)
        seen.insert(key(p.addr, p.len));
    for (uint64_t state = 0x4f0116; t.size() < want;) {
        const uint64_t r = splitmix(state);
        lpm::Prefix<lpm::V6> p{};
        p.len = 48;
        p.addr.b[0] = 0x2a;
        p.addr.b[1] = static_cast<uint8_t>(r & 0x0f);
        for (int i = 2; i < 6; ++i)
            p.addr.b[i] = static_cast<uint8_t>(r >> (8 * i));
        if (seen.insert(key(p.addr, 48)).second)
            t.push_back(p);
    }
    return t;
}

std::string text(const lpm::Prefix<lpm::V4> &p)
{
    char buf[INET_ADDRSTRLEN];
    const uint32_t net = htonl(p.addr);
    inet_ntop(AF_INET, &net, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.len);
}

std::string text(const lpm::Prefix<lpm::V6> &p)
{
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, p.addr.b, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.len);
}

// An address inside p: its first address with the lowest bit inside it set.
std::string inside(const lpm::Prefix<lpm::V4> &p)
{
    char buf[INET_ADDRSTRLEN];
    const uint32_t net = htonl(p.addr | (p.len < 32 ? 1u : 0u));
    inet_ntop(AF_INET, &net, buf, sizeof buf);
    return buf;
}

std::string inside(const lpm::Prefix<lpm::V6> &p)
{
    char buf[INET6_ADDRSTRLEN];
    lpm::V6::Addr a = p.addr;
    if (p.len < 128)
        a.b[15] |= 1;
    inet_ntop(AF_INET6, a.b, buf, sizeof buf);
    return buf;
}

// ---- Next hops ---------------------------------------------------------------------

std::string gateway(bool v6, int port, int host)
{
    return v6 ? "fd00:0:0:" + std::to_string(port) + "::" + std::to_string(2 + host)
              : "10.0." + std::to_string(port) + "." + std::to_string(2 + host);
}

int port_after(int first, int k) { return 1 + (first - 1 + k) % ports; }

// Next-hop object ids: single gateways from 1 (IPv4) and 10001 (IPv6),
// groups from 20001 and 30001.
int single_id(bool v6, int port, int host) { return 1 + (v6 ? 10000 : 0) + (port - 1) * hosts + host; }
int group_id(bool v6, int g) { return 20001 + (v6 ? 10000 : 0) + g; }

// Group g: 2 to 4 members on consecutive ports from 1 + g % PORTS, weighted.
int group_width(int g) { return 2 + g % 3; }
int group_port(int g, int k) { return port_after(1 + g % ports, k); }
int group_host(int g, int k) { return (g / ports + k) % hosts; }

struct Hops {
    std::string text; // what follows the prefix in `route add`
    uint64_t ports = 0; // bit p: a next hop on swpP
};

Hops next_hops(bool v6, size_t i)
{
    const bool multipath = i % 8 < 2, object = i % 2 == 1;
    const int first = 1 + static_cast<int>((i + i / static_cast<size_t>(ports)) % static_cast<size_t>(ports));
    const int host = static_cast<int>(i / 7 % hosts);
    Hops h;
    if (!multipath) {
        h.ports = uint64_t{1} << first;
        h.text = object ? "nhid " + std::to_string(single_id(v6, first, host))
                        : "via " + gateway(v6, first, host) + " dev swp" + std::to_string(first);
        return h;
    }
    if (object) {
        const int g = static_cast<int>((i / 8 + i / 3) % groups);
        for (int k = 0; k < group_width(g); ++k)
            h.ports |= uint64_t{1} << group_port(g, k);
        h.text = "nhid " + std::to_string(group_id(v6, g));
        return h;
    }
    const int width = 2 + static_cast<int>((i / 8) % 3);
    for (int k = 0; k < width; ++k) {
        const int port = port_after(first, k);
        h.ports |= uint64_t{1} << port;
        if (k)
            h.text += ' ';
        h.text += "nexthop via " + gateway(v6, port, (host + k) % hosts);
        h.text += " dev swp" + std::to_string(port) + " weight " + std::to_string(1 + (i / 8 + static_cast<size_t>(k)) % 5);
    }
    return h;
}

// `verb` is add (first install) or replace (after a port came back).
void print_objects(const char *verb)
{
    for (bool v6 : {false, true}) {
        for (int p = 1; p <= ports; ++p)
            for (int h = 0; h < hosts; ++h)
                std::printf("nexthop %s id %d via %s dev swp%d\n", verb, single_id(v6, p, h), gateway(v6, p, h).c_str(), p);
        for (int g = 0; g < groups; ++g) {
            std::printf("nexthop %s id %d group ", verb, group_id(v6, g));
            for (int k = 0; k < group_width(g); ++k)
                std::printf("%s%d,%d", k ? "/" : "", single_id(v6, group_port(g, k), group_host(g, k)), 1 + (g + k) % 5);
            std::printf("\n");
        }
    }
}

void delete_objects()
{
    for (bool v6 : {false, true}) {
        for (int g = 0; g < groups; ++g)
            std::printf("nexthop del id %d\n", group_id(v6, g));
        for (int p = 1; p <= ports; ++p)
            for (int h = 0; h < hosts; ++h)
                std::printf("nexthop del id %d\n", single_id(v6, p, h));
    }
}

// ---- Modes ------------------------------------------------------------------------

enum class Mode { add, withdraw, del, restore, change, lookups };

template <class P> void print_routes(const std::vector<P> &t, bool v6, Mode mode, long arg)
{
    const size_t n = t.size();
    // change and lookups: every stride-th route, so both spread over the table.
    const size_t stride = arg > 0 ? std::max<size_t>(1, n / static_cast<size_t>(arg)) : 1;
    for (size_t i = 0; i < n; ++i) {
        const std::string p = text(t[i]);
        switch (mode) {
        case Mode::add:
            std::printf("route add %s %s\n", p.c_str(), next_hops(v6, i).text.c_str());
            break;
        case Mode::withdraw:
        case Mode::del:
            if ((i % 2 == 1) == (mode == Mode::withdraw))
                std::printf("route del %s\n", p.c_str());
            break;
        case Mode::restore:
            if (const Hops h = next_hops(v6, i); h.ports >> arg & 1)
                std::printf("route replace %s %s\n", p.c_str(), h.text.c_str());
            break;
        case Mode::change:
            // Route i + 8 is of the same kind (inline or object, single or
            // multipath) with its first next hop one port on.
            if (i % stride == 0 && i / stride < static_cast<size_t>(arg))
                std::printf("route replace %s %s\n", p.c_str(), next_hops(v6, i + 8).text.c_str());
            break;
        case Mode::lookups:
            if (i % stride == 0 && i / stride < static_cast<size_t>(arg))
                std::printf("%s\n", inside(t[i]).c_str());
            break;
        }
    }
}

int usage()
{
    std::fprintf(stderr, "usage: follow_batch add|withdraw|del|restore K|change N|lookups N V4_COUNT V6_COUNT PORTS\n"
                         "       (counts 1 to 18e6 IPv4, 4e6 IPv6; 4 to 63 ports)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    static const struct {
        const char *name;
        Mode mode;
        bool arg;
    } modes[] = {{"add", Mode::add, false},         {"withdraw", Mode::withdraw, false}, {"del", Mode::del, false},
                 {"restore", Mode::restore, true}, {"change", Mode::change, true},       {"lookups", Mode::lookups, true}};
    if (argc < 2)
        return usage();
    const auto *m = std::find_if(std::begin(modes), std::end(modes), [&](const auto &x) { return std::strcmp(x.name, argv[1]) == 0; });
    if (m == std::end(modes) || argc != 5 + (m->arg ? 1 : 0))
        return usage();
    const long arg = m->arg ? std::atol(argv[2]) : 0;
    char **counts = argv + (m->arg ? 3 : 2);
    const double v4 = std::atof(counts[0]), v6 = std::atof(counts[1]);
    ports = std::atoi(counts[2]);
    if (!(v4 >= 1 && v4 <= 18e6 && v6 >= 1 && v6 <= 4e6) || ports < 4 || ports > 63 || arg < 0 ||
        (m->mode == Mode::restore && (arg < 1 || arg > ports)))
        return usage();
    if (m->mode == Mode::add)
        print_objects("add");
    if (m->mode == Mode::restore)
        print_objects("replace");
    // Half the lookups from each family.
    const long per_family = m->mode == Mode::change || m->mode == Mode::lookups ? (arg + 1) / 2 : arg;
    print_routes(v4_table(static_cast<size_t>(v4)), false, m->mode, per_family);
    print_routes(v6_table(static_cast<size_t>(v6)), true, m->mode, per_family);
    if (m->mode == Mode::del)
        delete_objects();
    return 0;
}
