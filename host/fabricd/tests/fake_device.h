// A small device for tests: a route store of a chosen size and ECMP width,
// called through an operation table like a backend's.  It holds copies of the
// routes it is given, refuses an add when full, and fails the test on a
// remove or update of a route it does not hold (the daemon must only remove
// exactly what it programmed).
#pragma once

#include "fabricd_hal.h"
#include "hash_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace fake {

struct device {
    hal_backend_t base; // first: the daemon sees a hal_backend_t
    size_t capacity = 16;
    uint32_t ecmp_width = 64;
    std::vector<hal_route_t> routes;
    hal_swp_port_t ports[HAL_PORTS_PER_DEVICE] = {};
    unsigned adds = 0, updates = 0, removes = 0, refusals = 0;
    bool refuse_updates = false; // a device that says no to any update
    // Called by get_routes (on the reading thread) before it copies; while
    // a read runs, any other call fails the test (calls are serialised).
    std::function<void()> on_read;
    std::atomic<bool> in_read{false};

    ~device()
    {
        for (hal_route_t &r : routes)
            hal_route_uninit(&r);
    }
    hal_backend_t *backend() { return &base; }
    const hal_next_hop_desc_t *next_hops(size_t i) const { return hal_next_hop_get(routes.at(i).nh_ref); }
};

// Valid only for a backend that is the base of a device: the cast relies on base being the first
// member.
inline device *of(hal_backend_t *b) { return reinterpret_cast<device *>(b); }

// Returns the index of the first match or -1. Add and update match on the destination alone, since
// the next hops may differ; remove asks for the whole route, so a stale copy is not found.
inline int find(device *d, const hal_route_t *r, bool dest_only)
{
    for (size_t i = 0; i < d->routes.size(); ++i)
        if (dest_only ? hal_route_cmp_dest_only(&d->routes[i], r) : hal_route_cmp(&d->routes[i], r))
            return static_cast<int>(i);
    return -1;
}

inline void not_reading(hal_backend_t *b) { EXPECT_FALSE(of(b)->in_read.load()) << "a call while the device is read"; }

inline int add_route(hal_backend_t *b, const hal_route_t *r)
{
    not_reading(b);
    device *d = of(b);
    if (d->routes.size() >= d->capacity) {
        d->refusals++;
        return 0;
    }
    EXPECT_EQ(find(d, r, true), -1) << "a route added twice";
    hal_route_t copy;
    hal_route_init(&copy, 0);
    hal_route_copy(&copy, r);
    d->routes.push_back(copy);
    d->adds++;
    return 1;
}

inline int remove_route(hal_backend_t *b, const hal_route_t *r)
{
    not_reading(b);
    device *d = of(b);
    int i = find(d, r, false);
    EXPECT_GE(i, 0) << "removing a route the device does not hold as given";
    if (i < 0)
        return 0;
    hal_route_uninit(&d->routes[static_cast<size_t>(i)]);
    d->routes.erase(d->routes.begin() + i);
    d->removes++;
    return 1;
}

inline int update_route(hal_backend_t *b, const hal_route_t *r)
{
    not_reading(b);
    device *d = of(b);
    if (d->refuse_updates) {
        d->refusals++;
        return 0;
    }
    int i = find(d, r, true);
    EXPECT_GE(i, 0) << "updating a route the device does not hold";
    if (i < 0)
        return 0;
    hal_route_copy(&d->routes[static_cast<size_t>(i)], r);
    d->updates++;
    return 1;
}

inline void get_port(hal_backend_t *b, int port, hal_swp_port_t *out)
{
    not_reading(b);
    *out = of(b)->ports[port];
}
inline void set_port(hal_backend_t *b, int port, const hal_swp_port_t *in)
{
    not_reading(b);
    of(b)->ports[port] = *in;
}

inline void usage(hal_backend_t *b, hal_resource_usage_t *out)
{
    not_reading(b);
    std::memset(out, 0, sizeof *out);
    out->routes_max = static_cast<uint32_t>(of(b)->capacity);
    out->ecmp_width = of(b)->ecmp_width;
}

// Few buckets, so that most share one: what walks the table must follow
// each bucket's chain.
inline hash_table *get_routes(hal_backend_t *b)
{
    device *d = of(b);
    d->in_read = true;
    if (d->on_read)
        d->on_read();
    hash_table *t = hash_table_alloc(3);
    for (const hal_route_t &r : d->routes) {
        auto *copy = static_cast<hal_route_t *>(std::malloc(sizeof(hal_route_t)));
        hal_route_init(copy, 0);
        hal_route_copy(copy, &r);
        hash_table_add(t, HAL_ROUTE_KEY(copy), HAL_ROUTE_KEYSIZE, copy);
    }
    d->in_read = false;
    return t;
}

inline const hal_backend_ops_t *ops()
{
    // Built once, on the first call, and shared by the devices. Slots not put below keep a null
    // function.
    static const hal_backend_ops_t table = [] {
        hal_backend_ops_t t{};
        auto put = [&t](unsigned slot, auto fn) { t.slot[slot].fn = reinterpret_cast<hal_op_fn>(fn); };
        put(HAL_OP_GET_PORT, &get_port);
        put(HAL_OP_SET_PORT, &set_port);
        put(HAL_OP_GET_RESOURCE_USAGE, &usage);
        put(HAL_OP_GET_ROUTES, &get_routes);
        put(HAL_OP_ADD_ROUTE, &add_route);
        put(HAL_OP_REMOVE_ROUTE, &remove_route);
        put(HAL_OP_UPDATE_ROUTE, &update_route);
        return t;
    }();
    return &table;
}

inline std::unique_ptr<device> make(size_t capacity, uint32_t ecmp_width = 64)
{
    // make_unique value-initialises the device, so what is not set here in base starts as zero.
    auto d = std::make_unique<device>();
    d->base.ops = ops();
    d->capacity = capacity;
    d->ecmp_width = ecmp_width;
    return d;
}

} // namespace fake
