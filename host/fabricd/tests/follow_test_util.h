// Shorthands for the follower's tests: records written as text, the dummy
// backend's devices loaded through the plug-in as the daemon loads them, and
// what a device holds read back through its get-routes operation.
#pragma once

#include "fabricd_hal.h"
#include "hash_table.h"
#include "records.h"
#include "sink.h"
#include "table.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace follow_test {

using namespace follow;

// Does all the work the table left for the loop (the sweep after a sync,
// re-resolving routes whose link, object or neighbour changed), as the loop
// would between events.
// The seed of a randomized test: its own fixed one, or FOLLOW_TEST_SEED
// for a long local run over many seeds.
inline unsigned test_seed(unsigned fixed)
{
    const char *s = std::getenv("FOLLOW_TEST_SEED");
    return s != nullptr && *s != '\0' ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : fixed;
}

inline void settle_work(sink &t)
{
    while (t.work(SIZE_MAX)) {
    }
}

// Builds the follower's records from short text and reads a device's routes back, so a test can
// state its input and expected result briefly. The builders rest on one another: nh and neigh
// parse through addr, rt through pfx, while typed and via_object start from rt, and add and del
// wrap a finished record as a change. On the device side, held and route_count each fetch a table
// through the get-routes operation and free it before returning.
inline address addr(const std::string &text)
{
    address a;
    EXPECT_TRUE(parse_address(text, a)) << text;
    return a;
}

inline prefix pfx(const std::string &text)
{
    prefix p;
    // A failed parse marks the test failed but does not stop it, so the caller still receives a
    // prefix.
    EXPECT_TRUE(parse_prefix(text, p)) << text;
    return p;
}

// "192.0.2.1" through ifindex; "" for a connected next hop.
inline nexthop nh(const std::string &gateway, int ifindex, uint32_t weight = 1)
{
    nexthop n;
    if (!gateway.empty())
        n.gateway = addr(gateway);
    n.ifindex = ifindex;
    n.weight = weight;
    return n;
}

inline route rt(const std::string &dst, std::vector<nexthop> hops, uint32_t metric = 0, uint32_t table = 254)
{
    route r;
    r.table = table;
    r.dst = pfx(dst);
    r.metric = metric;
    r.nexthops = std::move(hops);
    return r;
}

inline route typed(const std::string &dst, route_type t, uint32_t metric = 0)
{
    route r = rt(dst, {}, metric);
    r.type = t;
    return r;
}

// The route names its next hops only by nh_id; its own next-hop list stays empty.
inline route via_object(const std::string &dst, uint32_t nh_id, uint32_t metric = 0)
{
    route r = rt(dst, {}, metric);
    r.nh_id = nh_id;
    return r;
}

inline nh_object single(uint32_t id, const std::string &gateway, int ifindex)
{
    nh_object o;
    o.id = id;
    o.single = nh(gateway, ifindex);
    return o;
}

inline nh_object group(uint32_t id, std::vector<nh_object::member> members)
{
    nh_object o;
    o.id = id;
    o.group = std::move(members);
    return o;
}

inline follow::link lnk(int ifindex, const std::string &name, bool up = true)
{
    // The qualifier keeps this type apart from the POSIX function link(), which an unqualified
    // name could also find.
    follow::link l;
    l.ifindex = ifindex;
    l.name = name;
    l.up = up;
    return l;
}

inline neighbour neigh(int ifindex, const std::string &ip, uint8_t last_mac_byte, bool valid = true)
{
    neighbour n;
    n.ifindex = ifindex;
    n.addr = addr(ip);
    // 0x02 marks a locally administered unicast address; a last_mac_byte of 5 gives
    // 02:00:00:00:00:05.
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, last_mac_byte};
    std::memcpy(n.mac, mac, 6);
    n.valid = valid;
    return n;
}

inline change add(record r) { return change{false, std::move(r)}; }
inline change del(record r) { return change{true, std::move(r)}; }

// A kernel whose dump is whatever the test says.
class fake_kernel : public kernel_source {
public:
    std::vector<record> records;
    bool fail = false;
    bool dump(std::vector<record> &out, std::string &error) override
    {
        // A failed dump sets only error and leaves out as the caller passed it.
        if (fail) {
            error = "netlink said no";
            return false;
        }
        // Copies over whatever out held, so records survives and repeated dumps give the same
        // list.
        out = records;
        return true;
    }
};

// The next hops device dev holds for dst in VRF vrf; nullopt when it holds no route there.
inline std::optional<std::vector<hal_next_hop_t>> held(hal_backend_t *dev, const std::string &dst, uint32_t vrf = 0)
{
    using get_routes = hash_table *(*)(hal_backend_t *);
    hash_table *t = reinterpret_cast<get_routes>(dev->ops->slot[HAL_OP_GET_ROUTES].fn)(dev);
    prefix p = pfx(dst);
    hal_route_t key;
    // The lookup takes the key as an address and a size, so bytes not assigned below, padding
    // included, need a known value.
    std::memset(&key, 0, sizeof key);
    key.family = p.addr.family == 6 ? HAL_AF_INET6 : HAL_AF_INET;
    std::memcpy(key.dest, p.addr.bytes, 16);
    key.prefix_len = p.len;
    key.vrf = vrf;
    void *value = nullptr;
    std::optional<std::vector<hal_next_hop_t>> out;
    if (hash_table_find(t, HAL_ROUTE_KEY(&key), HAL_ROUTE_KEYSIZE, &value)) {
        const hal_next_hop_desc_t *d = hal_next_hop_get(static_cast<hal_route_t *>(value)->nh_ref);
        // Copied out before the table and its routes are freed below. A route with a count of 0
        // yields an empty vector, not nullopt.
        out.emplace(d->next_hops, d->next_hops + d->count);
    }
    // Each value is uninitialised first, then its memory is freed.
    hash_table_free(t, [](void *v) {
        hal_route_uninit(static_cast<hal_route_t *>(v));
        std::free(v);
    });
    return out;
}

// Whether dev holds dst as an entry that hands its packets to the CPU (no next hops).
inline bool cpu_entry(hal_backend_t *dev, const std::string &dst, uint32_t vrf = 0)
{
    auto hops = held(dev, dst, vrf);
    return hops && hops->empty();
}

inline uint32_t route_count(hal_backend_t *dev)
{
    using get_routes = hash_table *(*)(hal_backend_t *);
    hash_table *t = reinterpret_cast<get_routes>(dev->ops->slot[HAL_OP_GET_ROUTES].fn)(dev);
    uint32_t n = hash_table_count(t);
    hash_table_free(t, [](void *v) {
        hal_route_uninit(static_cast<hal_route_t *>(v));
        std::free(v);
    });
    return n;
}

// The dummy backend's devices, loaded once per process (NUM_DUMMIES=2) and
// initialised.  Every test leaves them empty.
inline const std::vector<hal_backend_t *> &dummy_devices()
{
    // The initialiser runs on the first call only, and a failure sticks too: later calls get the
    // same empty list without another attempt.
    static std::vector<hal_backend_t *> devices = [] {
        std::vector<hal_backend_t *> out;
        // The handle stays open on purpose of use: the devices' operations are called through
        // pointers for the rest of the process.
        void *handle = dlopen(MOCKRA_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            return out;
        }
        auto enumerate = reinterpret_cast<hal_enum_backends_fn>(dlsym(handle, "dummy_enum_backends"));
        // The final 1 overrides a value already in the environment, since the check below accepts
        // exactly two devices.
        setenv("NUM_DUMMIES", "2", 1);
        hal_backend_t *b[4];
        hal_swp_port_t *ports = nullptr;
        int n = 0;
        if (enumerate == nullptr || !enumerate(&n, b, 4, nullptr, &ports) || n != 2) {
            ADD_FAILURE() << "the dummy backend gave no devices";
            return out;
        }
        std::free(ports);
        for (int i = 0; i < n; ++i) {
            reinterpret_cast<hal_init_fn>(b[i]->ops->slot[HAL_OP_INIT].fn)(b[i], 0);
            out.push_back(b[i]);
        }
        return out;
    }();
    return devices;
}

} // namespace follow_test
