// Pushes the software table's routes to every device through its operation
// table and tracks what each device holds.  A route is offloaded only when
// every device holds it; a device that refuses (its store is full, the route
// is wider than its ECMP sets) leaves the route waiting, retried when a route
// leaves that device.  What is recorded as held is exactly the record the
// device was given, so a later update or remove reaches it.
#pragma once

#include "records.h"

#include "fabricd_hal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace follow {

// A route's identity on the devices: VRF and destination.
struct hw_key {
    uint32_t vrf = 0;
    prefix dst;
    friend bool operator==(const hw_key &, const hw_key &) = default;
};

struct hw_nexthop {
    address gateway; // family 0 for a connected route
    uint32_t port = 0;
    uint8_t mac[6] = {};
    uint32_t weight = 1;
    friend bool operator==(const hw_nexthop &, const hw_nexthop &) = default;
};

// What the devices should hold for a key.
struct hw_route {
    hw_key key;
    uint32_t metric = 0;
    uint32_t protocol = 0;
    std::vector<hw_nexthop> nexthops; // at least one
    friend bool operator==(const hw_route &, const hw_route &) = default;
};

// A device's route record built from r (released by the caller with
// hal_route_uninit).  The same hw_route always gives the same bytes.
void build_hal_route(const hw_route &r, hal_route_t *out);

struct hw_key_hash {
    size_t operator()(const hw_key &k) const;
};

class program {
public:
    explicit program(std::vector<hal_backend_t *> devices);
    ~program(); // remove_all()
    program(const program &) = delete;
    program &operator=(const program &) = delete;

    // The route every device should hold for r.key: added where absent,
    // updated where an older version is held, left waiting (with a reason)
    // where a device refuses it.
    void set(const hw_route &r);
    // No route for key on the devices: removed wherever held, then routes
    // waiting for room on those devices are tried again.
    void clear(const hw_key &key);
    // Removes every route from every device.
    void remove_all();

    // Offloaded means every device holds the current version; otherwise the
    // first device's reason ("table-full", "ecmp-width", "no-device").
    struct state {
        bool known = false; // set() and not cleared since
        bool offloaded = false;
        std::string reason;
    };
    state state_of(const hw_key &key) const;

    // A switch port's link on every device (the device tells the daemon
    // through its link callback when the state changes).
    void set_port_link(int port, bool up);
    bool port_up(size_t device, int port) const;

    size_t device_count() const { return devices_.size(); }
    size_t routes_known() const { return routes_.size(); }
    size_t routes_offloaded() const;
    // Routes not offloaded, by reason.
    std::vector<std::pair<std::string, size_t>> not_offloaded() const;

    // Reads every device's routes (its get-routes operation) and compares
    // them with what this records as held: one line per difference.
    std::vector<std::string> compare_devices() const;

private:
    struct per_device {
        bool held = false;       // the device holds `version`
        hw_route version;        // what it holds (when held)
        std::string refused;     // why it does not hold the current route
        bool queued = false;     // in the device's waiting list
    };
    struct entry {
        hw_route want;
        std::vector<per_device> dev;
    };
    struct device {
        hal_backend_t *backend = nullptr;
        uint32_t ecmp_width = 0; // 0: no limit known
        // Refused an add for room: from then on adds are tried only while
        // routes removed since leave room (no add the device must refuse).
        bool full = false;
        size_t room = 0;
        std::deque<hw_key> waiting;
        size_t held = 0;
    };

    void push(entry &e, size_t d);
    void unhold(entry &e, size_t d);
    void retry_waiting(size_t d);
    void retry_all();

    std::vector<device> devices_;
    std::unordered_map<hw_key, entry, hw_key_hash> routes_;
};

} // namespace follow
