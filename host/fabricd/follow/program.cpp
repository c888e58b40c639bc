// Per-device programming.  Each route remembers, per device, the version the
// device holds (if any) and why it does not hold the current one; the record
// given to the device is always rebuilt from that version, byte for byte, so
// updates and removes find what the device stored.
#include "program.h"

#include "hash_table.h"
#include "table.h"

#include <cstring>
#include <map>

namespace follow {

namespace {

// Reads a slot's untyped function pointer as signature F. The cast checks nothing, so F must be
// the type that belongs to that slot, and the slot must be filled before the result is called.
template <typename F>
F op(hal_backend_t *dev, unsigned slot)
{
    return reinterpret_cast<F>(dev->ops->slot[slot].fn);
}

// The device's key bytes of a route (HAL_ROUTE_KEY of a built record).
void key_bytes(const hw_key &k, uint8_t out[HAL_ROUTE_KEYSIZE])
{
    hal_route_t r;
    // Zeroed first so that any key byte not assigned below, such as padding, is the same on every
    // call; the key is compared as raw bytes.
    std::memset(&r, 0, sizeof r);
    r.family = k.dst.addr.family == 6 ? HAL_AF_INET6 : HAL_AF_INET;
    std::memcpy(r.dest, k.dst.addr.bytes, sizeof r.dest);
    r.prefix_len = k.dst.len;
    r.vrf = k.vrf;
    std::memcpy(out, HAL_ROUTE_KEY(&r), HAL_ROUTE_KEYSIZE);
}

std::string describe(const hw_key &k)
{
    return to_string(k.dst) + " vrf " + std::to_string(k.vrf);
}

// Ties a built record to a scope, so every return path in push() releases it. Copying is disabled
// because two holders of one record would both uninit it.
class route_holder {
public:
    explicit route_holder(const hw_route &r) { build_hal_route(r, &route_); }
    ~route_holder() { hal_route_uninit(&route_); }
    route_holder(const route_holder &) = delete;
    route_holder &operator=(const route_holder &) = delete;
    const hal_route_t *get() const { return &route_; }

private:
    hal_route_t route_;
};

} // namespace

void build_hal_route(const hw_route &r, hal_route_t *out)
{
    // Init comes first, given the next-hop count: the loop below writes next_hops[i] through
    // nh_ref and needs an entry for every i.
    hal_route_init(out, static_cast<uint32_t>(r.nexthops.size()));
    const bool v6 = r.key.dst.addr.family == 6;
    out->family = v6 ? HAL_AF_INET6 : HAL_AF_INET;
    std::memcpy(out->dest, r.key.dst.addr.bytes, sizeof out->dest);
    out->prefix_len = r.key.dst.len;
    out->vrf = r.key.vrf;
    out->protocol = r.protocol;
    out->metric = r.metric;
    out->flags = v6 ? HAL_ROUTE_F_IPV6 : 0;
    hal_next_hop_desc_t *desc = hal_next_hop_get(out->nh_ref);
    for (size_t i = 0; i < r.nexthops.size(); ++i) {
        const hw_nexthop &n = r.nexthops[i];
        hal_next_hop_t &h = desc->next_hops[i];
        // A connected route's next hop has no gateway: it takes the route's family.
        h.family = (n.gateway.family ? n.gateway.family == 6 : v6) ? HAL_AF_INET6 : HAL_AF_INET;
        std::memcpy(h.gateway, n.gateway.bytes, sizeof h.gateway);
        h.port = n.port;
        std::memcpy(h.mac, n.mac, sizeof h.mac);
        h.weight = n.weight;
    }
}

size_t hw_key_hash::operator()(const hw_key &k) const
{
    // FNV-1a over what tells keys apart.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    // Takes the VRF low byte first by shifting, so 0x0102 mixes 2, 1, 0, 0 on a host of either
    // byte order.
    for (int i = 0; i < 4; ++i)
        mix(static_cast<uint8_t>(k.vrf >> (8 * i)));
    mix(k.dst.addr.family);
    for (uint8_t b : k.dst.addr.bytes)
        mix(b);
    mix(k.dst.len);
    return static_cast<size_t>(h);
}

program::program(std::vector<hal_backend_t *> devices)
{
    for (hal_backend_t *b : devices) {
        device d;
        d.backend = b;
        // A device without this operation keeps ecmp_width 0, which push() reads as no limit.
        if (b->ops->slot[HAL_OP_GET_RESOURCE_USAGE].fn) {
            hal_resource_usage_t u;
            std::memset(&u, 0, sizeof u);
            op<hal_get_resource_usage_fn>(b, HAL_OP_GET_RESOURCE_USAGE)(b, &u);
            d.ecmp_width = u.ecmp_width;
        }
        devices_.push_back(std::move(d));
    }
}

program::~program() { remove_all(); }

// Takes the route off device d using the stored version, not e.want, which set() may already have
// replaced. Does nothing when the device holds no version. Freed room is counted only once the
// device has been full; before that, adds are tried without counting.
void program::unhold(entry &e, size_t d)
{
    per_device &pd = e.dev[d];
    if (!pd.held)
        return;
    device &dev = devices_[d];
    route_holder held(pd.version);
    op<hal_route_op_fn>(dev.backend, HAL_OP_REMOVE_ROUTE)(dev.backend, held.get());
    pd.held = false;
    dev.held--;
    if (dev.full)
        dev.room++;
}

// Brings device d in line with e.want.
void program::push(entry &e, size_t d)
{
    per_device &pd = e.dev[d];
    device &dev = devices_[d];
    // Setting an identical route again ends here without a call to the device.
    if (pd.held && pd.version == e.want) {
        pd.refused.clear();
        return;
    }
    // With a width of 4, a route of 5 next hops stops here and is not queued: room on the device
    // would not make it fit. Only a later set() with fewer next hops gets it past this test.
    if (dev.ecmp_width != 0 && e.want.nexthops.size() > dev.ecmp_width) {
        // Never leave an older version forwarding on the device.
        unhold(e, d);
        pd.refused = "ecmp-width";
        return;
    }
    route_holder r(e.want);
    if (pd.held) {
        if (op<hal_route_op_fn>(dev.backend, HAL_OP_UPDATE_ROUTE)(dev.backend, r.get())) {
            pd.version = e.want;
            pd.refused.clear();
            return;
        }
        // Refused: what the device still holds is out of date.
        unhold(e, d);
        pd.refused = "refused";
        return;
    }
    // On a full device with no room the add call is skipped altogether, and control falls through
    // to the queueing below.
    if ((!dev.full || dev.room > 0) &&
        op<hal_route_op_fn>(dev.backend, HAL_OP_ADD_ROUTE)(dev.backend, r.get())) {
        if (dev.full)
            dev.room--;
        pd.held = true;
        pd.version = e.want;
        pd.refused.clear();
        dev.held++;
        return;
    }
    // No room: wait until a route leaves this device.
    dev.full = true;
    // A refused add overrides the count, whatever it was. This also ends the loop in
    // retry_waiting().
    dev.room = 0;
    pd.refused = "table-full";
    // The flag keeps an entry that is set repeatedly while waiting from being queued once per
    // call.
    if (!pd.queued) {
        pd.queued = true;
        dev.waiting.push_back(e.want.key);
    }
}

// Gives freed room to waiting routes, oldest first. With room 1 and A, B waiting, A is added, room
// drops to 0 and B stays queued. A refused add puts its route at the back and zeroes room, so the
// loop cannot spin.
void program::retry_waiting(size_t d)
{
    device &dev = devices_[d];
    while ((!dev.full || dev.room > 0) && !dev.waiting.empty()) {
        hw_key k = dev.waiting.front();
        dev.waiting.pop_front();
        auto it = routes_.find(k);
        // clear() leaves its key in the queue; such leftovers are dropped here.
        if (it == routes_.end())
            continue;
        per_device &pd = it->second.dev[d];
        // Cleared before push(), which can then queue the route again if the device still refuses
        // it.
        pd.queued = false;
        // Since it was queued, a later set() may have placed the route or found it too wide;
        // neither case needs a retry.
        if (!pd.held && pd.refused == "table-full")
            push(it->second, d);
    }
}

void program::retry_all()
{
    for (size_t d = 0; d < devices_.size(); ++d)
        retry_waiting(d);
}

void program::set(const hw_route &r)
{
    // An existing entry keeps its per-device state, which is how push() tells an update from an
    // add.
    auto [it, added] = routes_.try_emplace(r.key);
    entry &e = it->second;
    if (added)
        e.dev.resize(devices_.size());
    e.want = r;
    for (size_t d = 0; d < devices_.size(); ++d)
        push(e, d);
    // A push that withdrew an older version may have made room for other routes.
    retry_all();
}

void program::clear(const hw_key &key)
{
    auto it = routes_.find(key);
    if (it == routes_.end())
        return;
    // Must precede the erase, as the entry holds the versions needed to remove the route.
    for (size_t d = 0; d < devices_.size(); ++d)
        unhold(it->second, d);
    routes_.erase(it);
    retry_all();
}

// Nothing is retried between removals, since no route is to remain. The destructor runs this too,
// so the backends must outlive the program.
void program::remove_all()
{
    for (auto &[key, e] : routes_)
        for (size_t d = 0; d < devices_.size(); ++d)
            unhold(e, d);
    routes_.clear();
    // Reset after the removals, because unhold() still adds to room on full devices.
    for (device &d : devices_) {
        d.waiting.clear();
        d.full = false;
        d.room = 0;
    }
}

program::state program::state_of(const hw_key &key) const
{
    state s;
    auto it = routes_.find(key);
    if (it == routes_.end())
        return s;
    s.known = true;
    if (devices_.empty()) {
        s.reason = "no-device";
        return s;
    }
    const entry &e = it->second;
    s.offloaded = true;
    for (const per_device &pd : e.dev)
        if (!pd.held || !(pd.version == e.want)) {
            s.offloaded = false;
            if (s.reason.empty())
                s.reason = pd.refused.empty() ? "pending" : pd.refused;
        }
    return s;
}

size_t program::routes_offloaded() const
{
    size_t n = 0;
    for (const auto &[key, e] : routes_)
        n += state_of(key).offloaded;
    return n;
}

std::vector<std::pair<std::string, size_t>> program::not_offloaded() const
{
    std::map<std::string, size_t> by;
    for (const auto &[key, e] : routes_) {
        state s = state_of(key);
        if (!s.offloaded)
            by[s.reason]++;
    }
    return {by.begin(), by.end()};
}

// Reads the port, changes only link_up and writes it back, so its other settings survive. A port
// already in the wanted state is not written.
void program::set_port_link(int port, bool up)
{
    if (port < 0 || port >= HAL_PORTS_PER_DEVICE)
        return;
    for (device &d : devices_) {
        hal_swp_port_t p;
        std::memset(&p, 0, sizeof p);
        op<hal_get_port_fn>(d.backend, HAL_OP_GET_PORT)(d.backend, port, &p);
        if ((p.link_up != 0) == up)
            continue;
        p.link_up = up ? 1 : 0;
        op<hal_set_port_fn>(d.backend, HAL_OP_SET_PORT)(d.backend, port, &p);
    }
}

bool program::port_up(size_t device, int port) const
{
    // at() throws std::out_of_range for an unknown device index.
    hal_backend_t *b = devices_.at(device).backend;
    hal_swp_port_t p;
    std::memset(&p, 0, sizeof p);
    op<hal_get_port_fn>(b, HAL_OP_GET_PORT)(b, port, &p);
    return p.link_up != 0;
}

namespace {

void release_route(void *value)
{
    auto *r = static_cast<hal_route_t *>(value);
    hal_route_uninit(r);
    std::free(r);
}

int describe_extra(const void *, uint32_t, void *value, void *user)
{
    const auto *r = static_cast<const hal_route_t *>(value);
    prefix p;
    p.addr.family = r->family == HAL_AF_INET6 ? 6 : 4;
    std::memcpy(p.addr.bytes, r->dest, sizeof p.addr.bytes);
    p.len = r->prefix_len;
    static_cast<std::vector<std::string> *>(user)->push_back(to_string(p) + " vrf " +
                                                             std::to_string(r->vrf));
    return HASH_TABLE_CB_CONTINUE;
}

} // namespace

// Takes each route recorded as held out of the table the device returned; whatever is left is
// extra. A route the device has but that is not recorded as held therefore shows up as extra.
std::vector<std::string> program::compare_devices() const
{
    std::vector<std::string> diffs;
    for (size_t d = 0; d < devices_.size(); ++d) {
        hal_backend_t *b = devices_[d].backend;
        const std::string name = "dev" + std::to_string(d) + ": ";
        hash_table *held = op<hal_get_routes_fn>(b, HAL_OP_GET_ROUTES)(b);
        for (const auto &[key, e] : routes_) {
            const per_device &pd = e.dev[d];
            if (!pd.held)
                continue;
            uint8_t k[HAL_ROUTE_KEYSIZE];
            key_bytes(key, k);
            void *value = nullptr;
            if (!hash_table_delete(held, k, HAL_ROUTE_KEYSIZE, &value)) {
                diffs.push_back(name + "missing " + describe(key));
                continue;
            }
            // Compared with the version given to the device, not the wanted one, so a route still
            // waiting is no difference.
            route_holder want(pd.version);
            if (!hal_route_cmp(static_cast<hal_route_t *>(value), want.get()))
                diffs.push_back(name + "differs " + describe(key));
            // The delete handed the value over, so it is released here; hash_table_free() below
            // releases only what remains.
            release_route(value);
        }
        std::vector<std::string> extra;
        hash_table_foreach_keyval(held, describe_extra, &extra);
        for (const std::string &x : extra)
            diffs.push_back(name + "extra " + x);
        hash_table_free(held, release_route);
    }
    return diffs;
}

} // namespace follow
