// Route files of fabricd-sim: one route per line, the destination prefix and
// one or more next hops, each ADDRESS@PORT:
//
//     # destination     next hops
//     10.1.0.0/16       192.0.2.1@1
//     10.2.0.0/16       192.0.2.1@1 192.0.2.2@2
//     2001:db8:1::/48   fe80::1@3
//
// '#' starts a comment; blank lines are ignored.
#pragma once

#include "fabricd_hal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fabricd_sim {

// Next hops a route may have at most: the width of one ECMP set.
constexpr uint32_t max_next_hops = 64;

struct route_spec {
    uint8_t family = 0;        // HAL_AF_INET or HAL_AF_INET6
    uint8_t dest[16] = {};
    uint8_t prefix_len = 0;
    std::vector<hal_next_hop_t> next_hops;
    unsigned line = 0;         // where the route was given
};

// Parses text (named name in messages) into routes.  On the first fault
// returns false with error = "NAME:LINE: what is wrong", routes unchanged.
bool parse_routes(std::string_view text, const std::string &name, std::vector<route_spec> &routes,
                  std::string &error);

// Reads and parses the file at path; errors as parse_routes, or
// "PATH: cannot read: REASON".
bool read_route_file(const std::string &path, std::vector<route_spec> &routes, std::string &error);

// "10.1.0.0/16" or "2001:db8::/32".
std::string prefix_to_string(const route_spec &route);
std::string next_hop_to_string(const hal_next_hop_t &nh);

// A daemon route record built from a spec, released when it goes.
class route_record {
public:
    explicit route_record(const route_spec &spec);
    ~route_record();
    route_record(const route_record &) = delete;
    route_record &operator=(const route_record &) = delete;

    hal_route_t *get() { return &route_; }
    const hal_route_t *get() const { return &route_; }
    hal_next_hop_desc_t *next_hops() const { return hal_next_hop_get(route_.nh_ref); }

private:
    hal_route_t route_;
};

} // namespace fabricd_sim
