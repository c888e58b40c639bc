// follow_batch: prints the `ip -batch` lines that install (add) or remove
// (del) the LPM benchmark's route tables in a network namespace, so that the
// follower converges the same prefixes libzolt's own benchmark stores.
// A quarter of the routes are multipath (2 to 4 next hops, weighted); next
// hops are gateways on swp1..swpP in 10.0.P.0/24 and fd00:0:0:P::/64, which
// the generated prefixes never cover (no 10/8, IPv6 only in the registries'
// blocks).
// Usage: follow_batch add|del V4_COUNT V6_COUNT [PORTS]
#include "lpm_data.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int ports = 8;

std::string v4_text(const lpm::Prefix<lpm::V4> &p)
{
    char buf[INET_ADDRSTRLEN];
    const uint32_t net = htonl(p.addr);
    inet_ntop(AF_INET, &net, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.len);
}

std::string v6_text(const lpm::Prefix<lpm::V6> &p)
{
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, p.addr.b, buf, sizeof buf);
    return std::string(buf) + "/" + std::to_string(p.len);
}

std::string gateway(bool v6, int port, size_t i)
{
    const unsigned host = 2 + static_cast<unsigned>(i % 8);
    return v6 ? "fd00:0:0:" + std::to_string(port) + "::" + std::to_string(host)
              : "10.0." + std::to_string(port) + "." + std::to_string(host);
}

// Route i's next hops: every fourth is multipath.
std::string next_hops(bool v6, size_t i)
{
    const int first = 1 + static_cast<int>(i % static_cast<size_t>(ports));
    if (i % 4 != 0)
        return "via " + gateway(v6, first, i / 7) + " dev swp" + std::to_string(first);
    const int width = 2 + static_cast<int>((i / 4) % 3);
    std::string s;
    for (int k = 0; k < width && k < ports; ++k) {
        const int port = 1 + (first - 1 + k) % ports;
        s += (k ? " " : "") + std::string("nexthop via ") + gateway(v6, port, i / 7 + static_cast<size_t>(k)) +
             " dev swp" + std::to_string(port) + " weight " + std::to_string(1 + (i / 4 + static_cast<size_t>(k)) % 5);
    }
    return s;
}

template <class F, class Text>
void print(const lpm::Dataset<F> &d, bool add, bool v6, Text text)
{
    for (size_t i = 0; i < d.table.size(); ++i) {
        if (add)
            std::printf("route add %s %s\n", text(d.table[i]).c_str(), next_hops(v6, i).c_str());
        else
            std::printf("route del %s\n", text(d.table[i]).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "del") != 0)) {
        std::fprintf(stderr, "usage: follow_batch add|del V4_COUNT V6_COUNT [PORTS]\n");
        return 2;
    }
    const bool add = std::strcmp(argv[1], "add") == 0;
    const double v4 = std::atof(argv[2]), v6 = std::atof(argv[3]);
    if (argc == 5)
        ports = std::atoi(argv[4]);
    if (!(v4 >= 1 && v4 <= 18e6 && v6 >= 1 && v6 <= 4e6) || ports < 4 || ports > 63) {
        std::fprintf(stderr, "follow_batch: counts 1 to 18e6 (IPv4) and 4e6 (IPv6), 4 to 63 ports\n");
        return 2;
    }
    // The data's own full sizes are 900,000 and 200,000 prefixes.
    lpm::Scale s4, s6;
    s4.factor = v4 / 900000.0;
    s6.factor = v6 / 200000.0;
    print(lpm::make_v4(s4), add, false, v4_text);
    print(lpm::make_v6(s6), add, true, v6_text);
    return 0;
}
