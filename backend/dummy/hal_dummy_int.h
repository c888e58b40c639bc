// The dummy device record, private to the plug-in and its tests.
#pragma once

#include "fabricd_hal.h"

#include <cstddef>
#include <cstdint>

constexpr int ports_per_device = HAL_PORTS_PER_DEVICE;
constexpr uint32_t route_capacity = 16384;

struct route_store {
    uint32_t num_entries;
    hal_route_t *entries; // route_capacity slots; entries[0, num_entries) in use
};

struct vlan_list {
    uint32_t count;
    uint32_t capacity;
    uint32_t *ids;
};

// One dummy device.  The daemon knows only the first word, the operation table.
struct hal_dummy_backend {
    hal_backend_t base;
    hal_swp_port_t ports[ports_per_device];
    hal_port_counters_t port_counters[ports_per_device];
    hal_link_cb link_cb;
    hal_rx_cb rx_cb;
    hal_tx_done_cb tx_done_cb;
    route_store routes;
    vlan_list vlans;
    hal_periodic_cb periodic_cb;
};

static_assert(offsetof(hal_dummy_backend, base) == 0);
