// Programming the devices under the rule (program.h).  Each route remembers
// the version every device holds, if any; the record given to a device is
// always rebuilt from that version, byte for byte, so updates and removes
// find what the device stored.
#include "program.h"

#include "hash_table.h"
#include "table.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace follow {

namespace {

template <typename F>
F op(hal_backend_t *dev, unsigned slot)
{
    return reinterpret_cast<F>(dev->ops->slot[slot].fn);
}

std::string describe(const hw_key &k)
{
    return to_string(k.dst) + " vrf " + std::to_string(k.vrf);
}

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
    for (int i = 0; i < 4; ++i)
        mix(static_cast<uint8_t>(k.vrf >> (8 * i)));
    mix(k.dst.addr.family);
    for (uint8_t b : k.dst.addr.bytes)
        mix(b);
    mix(k.dst.len);
    return static_cast<size_t>(h);
}

namespace {

constexpr const char *covers_word = "covers-unoffloaded";
constexpr const char *full_word = "table-full";
constexpr const char *refused_word = "refused";
constexpr const char *no_device_word = "no-device";
constexpr const char *ecmp_word = "ecmp-width";
// Evictions one change may cause while the slots are shared out again: the
// bound keeps a change's cost small should two routes keep trading a slot.
constexpr int max_evictions = 64;

// Connected (kernel, boot) and static routes are the operator's own and
// what everything learned resolves through.
uint8_t class_of(uint32_t protocol)
{
    return protocol == 2 || protocol == 3 || protocol == 4 ? 1 : 0;
}

} // namespace

bool program::rank::deserves_less(const rank &o) const
{
    if (cls != o.cls)
        return cls < o.cls;
    if (len != o.len)
        return len < o.len;
    return fwd < o.fwd;
}

// Among equals the lower address ranks higher: it is served first.
bool program::rank::operator<(const rank &o) const
{
    if (deserves_less(o) || o.deserves_less(*this))
        return deserves_less(o);
    if (key.vrf != o.key.vrf)
        return key.vrf > o.key.vrf;
    if (key.dst.addr.family != o.key.dst.addr.family)
        return key.dst.addr.family > o.key.dst.addr.family;
    int c = std::memcmp(key.dst.addr.bytes, o.key.dst.addr.bytes, sizeof key.dst.addr.bytes);
    if (c != 0)
        return c > 0;
    return key.dst.len > o.key.dst.len;
}

program::program(std::vector<hal_backend_t *> devices, const prefix_index &index, size_t vrfs, slot_policy policy)
    : index_(index), policy_(std::move(policy)), vrfs_(std::max<size_t>(vrfs, 1))
{
    for (hal_backend_t *b : devices) {
        device d;
        d.backend = b;
        if (b->ops->slot[HAL_OP_GET_RESOURCE_USAGE].fn) {
            hal_resource_usage_t u;
            std::memset(&u, 0, sizeof u);
            op<hal_get_resource_usage_fn>(b, HAL_OP_GET_RESOURCE_USAGE)(b, &u);
            if (u.ecmp_width != 0 && (ecmp_width_ == 0 || u.ecmp_width < ecmp_width_))
                ecmp_width_ = u.ecmp_width;
            if (u.routes_max != 0)
                slots_ = std::min<size_t>(slots_, u.routes_max);
        }
        devices_.push_back(d);
    }
    if (policy_.slots != 0)
        slots_ = std::min(slots_, policy_.slots);
    set_quotas();
}

program::~program() { remove_all(); }

// Each VRF's guaranteed share of the slots, by weight.
void program::set_quotas()
{
    uint64_t total = 0;
    auto weight = [this](size_t v) -> uint64_t {
        return v < policy_.shares.size() ? policy_.shares[v] : 1;
    };
    for (size_t v = 0; v < vrfs_.size(); ++v)
        total += weight(v);
    for (size_t v = 0; v < vrfs_.size(); ++v)
        vrfs_[v].quota = slots_ == SIZE_MAX || total == 0 ? SIZE_MAX
                                                        : static_cast<size_t>(slots_ * weight(v) / total);
}

program::entry *program::find(const hw_key &k)
{
    auto it = routes_.find(k);
    return it == routes_.end() ? nullptr : &it->second;
}

const program::entry *program::find(const hw_key &k) const
{
    auto it = routes_.find(k);
    return it == routes_.end() ? nullptr : &it->second;
}

// The routes covering k, nearest first.
std::vector<program::entry *> program::covering_chain(const hw_key &k)
{
    std::vector<entry *> chain;
    hw_key at = k, up;
    while (index_.covering(at, up)) {
        if (entry *e = find(up))
            chain.push_back(e);
        at = up;
    }
    return chain;
}

uint32_t program::count_holes(const hw_key &k) const
{
    uint32_t n = 0;
    index_.beneath(k, [&](const prefix &p) {
        const entry *e = find({k.vrf, p});
        n += e != nullptr && e->held == hold::off;
        return true;
    });
    return n;
}

hw_route program::version_for(const entry &e) const
{
    hw_route v = e.want;
    if (e.cpu_reason != nullptr)
        v.nexthops.clear();
    return v;
}

const char *program::reason_of(const entry &e) const
{
    switch (e.held) {
    case hold::fwd: return "";
    case hold::cpu: return e.cpu_reason;
    case hold::off: break;
    }
    // A reason of its own first: it would stay in software with devices too.
    if (e.cpu_reason != nullptr)
        return e.cpu_reason;
    if (devices_.empty())
        return no_device_word;
    if (e.refused)
        return refused_word;
    // A forwarding route over a hole could not be held even with room.
    return e.holes > 0 ? covers_word : e.off_reason;
}

void program::count(const entry &e, int delta)
{
    if (e.held == hold::fwd)
        offloaded_ += delta;
    else if (e.held == hold::cpu)
        to_cpu_ += delta;
    else if ((not_offloaded_[reason_of(e)] += delta) == 0)
        not_offloaded_.erase(reason_of(e));
}

// Every change of what decides a route's state goes through here: its
// counts, and the sets it is filed in, follow.
template <typename F> void program::change(entry &e, F &&f)
{
    count(e, -1);
    f();
    count(e, +1);
    refile(e);
}

void program::refile(entry &e)
{
    vrf_slots &v = vrfs_[e.want.key.vrf];
    const int f = e.want.key.dst.addr.family == 6;
    if (e.filed != hold::off) {
        v.holding.erase(e.rk);
        v.held--;
        (e.filed == hold::fwd ? v.fwd : v.cpu)[f]--;
        used_--;
        e.filed = hold::off;
    }
    if (e.waiting) {
        v.waiting.erase(e.rk);
        e.waiting = false;
    }
    e.rk.cls = class_of(e.want.protocol);
    // An IPv4 length counts double: a /24 is as specific as an IPv6 /48.
    e.rk.len = static_cast<uint8_t>(f ? e.want.key.dst.len : 2 * e.want.key.dst.len);
    e.rk.fwd = e.cpu_reason == nullptr;
    e.rk.key = e.want.key;
    if (e.held != hold::off) {
        v.holding.insert(e.rk);
        v.held++;
        (e.held == hold::fwd ? v.fwd : v.cpu)[f]++;
        used_++;
        e.filed = e.held;
    } else if (!e.refused && !devices_.empty() && (e.cpu_reason != nullptr || e.holes == 0)) {
        // A CPU entry is safe whatever lies beneath it; a forwarding route
        // only with its whole subtree held.
        v.waiting.insert(e.rk);
        e.waiting = true;
    }
}

void program::holes_changed(const std::vector<entry *> &chain, int delta)
{
    for (entry *a : chain)
        change(*a, [&] { a->holes += delta; });
}

// A route off the devices for itself (no room, or a reason of its own), not
// only because of what lies beneath it.
bool program::true_hole(const entry &e) const
{
    return e.held == hold::off && (e.holes == 0 || e.cpu_reason != nullptr);
}

// `hole` is off: every route in its chain that forwards covers it and comes
// off, broadest first.
void program::enforce(const std::vector<entry *> &chain, const entry &hole)
{
    for (size_t i = chain.size(); i-- > 0;) {
        entry &a = *chain[i];
        if (a.held != hold::fwd || a.holes == 0)
            continue;
        const hw_route old = a.version;
        change(a, [&] {
            a.held = hold::off;
            a.off_reason = covers_word;
            a.covers = hole.want.key.dst;
        });
        holes_changed({chain.begin() + static_cast<long>(i) + 1, chain.end()}, +1);
        device_remove(old);
    }
}

bool program::device_add(const hw_route &r)
{
    route_holder rec(r);
    for (size_t d = 0; d < devices_.size(); ++d) {
        hal_backend_t *b = devices_[d].backend;
        if (!op<hal_route_op_fn>(b, HAL_OP_ADD_ROUTE)(b, rec.get())) {
            // Every device holds the same routes: take it back where taken.
            for (size_t e = 0; e < d; ++e)
                op<hal_route_op_fn>(devices_[e].backend, HAL_OP_REMOVE_ROUTE)(devices_[e].backend, rec.get());
            return false;
        }
    }
    return true;
}

bool program::device_update(const hw_route &old, const hw_route &now)
{
    route_holder rec(now);
    for (size_t d = 0; d < devices_.size(); ++d) {
        hal_backend_t *b = devices_[d].backend;
        if (!op<hal_route_op_fn>(b, HAL_OP_UPDATE_ROUTE)(b, rec.get())) {
            // Nothing out of date may stay: off every device.
            route_holder before(old);
            for (size_t e = 0; e < devices_.size(); ++e)
                op<hal_route_op_fn>(devices_[e].backend, HAL_OP_REMOVE_ROUTE)(devices_[e].backend,
                                                                                 e < d ? rec.get() : before.get());
            return false;
        }
    }
    return true;
}

void program::device_remove(const hw_route &r)
{
    route_holder rec(r);
    for (device &d : devices_)
        op<hal_route_op_fn>(d.backend, HAL_OP_REMOVE_ROUTE)(d.backend, rec.get());
}

// An off route that may be held takes a free slot.  A device that refuses
// tells how many routes it holds: no add is tried again until one leaves.
bool program::admit(entry &e)
{
    const hw_route v = version_for(e);
    if (!device_add(v)) {
        slots_ = used_;
        set_quotas();
        change(e, [&] { e.off_reason = full_word; });
        return false;
    }
    change(e, [&] {
        e.held = e.cpu_reason != nullptr ? hold::cpu : hold::fwd;
        e.off_reason = nullptr;
        e.covers.reset();
        e.version = v;
    });
    holes_changed(covering_chain(e.want.key), -1);
    return true;
}

// A held route comes off: the routes covering it come off first.
void program::take_off(entry &e, const char *reason)
{
    const hw_route old = e.version;
    std::vector<entry *> chain = covering_chain(e.want.key);
    change(e, [&] {
        e.held = hold::off;
        e.off_reason = reason;
    });
    holes_changed(chain, +1);
    enforce(chain, e);
    device_remove(old);
}

// Frees a slot for e by taking off a route that deserves it less: the worst
// held one of e's VRF, or of the VRF furthest over its share while e's is
// under its own.  Never one beneath e (e needs it).
bool program::make_room_for(const entry &e)
{
    const size_t vx = e.want.key.vrf;
    vrf_slots *from = &vrfs_[vx];
    if (from->held < from->quota) {
        size_t most = 0;
        for (vrf_slots &v : vrfs_)
            if (v.held > v.quota && v.held - v.quota > most) {
                most = v.held - v.quota;
                from = &v;
            }
    }
    const bool own = from == &vrfs_[vx];
    int looked = 0;
    for (auto it = from->holding.begin(); it != from->holding.end() && looked < 16; ++it, ++looked) {
        const rank &r = *it;
        if (own && !r.deserves_less(e.rk))
            return false; // nothing held deserves it less
        if (r.key.dst.len > e.want.key.dst.len && within(r.key.dst, e.want.key.dst))
            continue;
        take_off(*find(r.key), full_word);
        return true;
    }
    return false;
}

bool program::try_place(entry &e)
{
    if (!e.waiting)
        return false;
    if (full() && !make_room_for(e))
        return false;
    return !full() && e.waiting && admit(e);
}

// Shares the slots out again after a change: free slots go to the best
// routes that may be held, VRFs under their share first; a route better
// than the worst held takes its slot.
void program::settle()
{
    if (devices_.empty())
        return;
    int evictions = 0;
    for (;;) {
        std::vector<std::pair<std::pair<bool, rank>, size_t>> order;
        for (size_t v = 0; v < vrfs_.size(); ++v)
            if (!vrfs_[v].waiting.empty())
                order.push_back({{vrfs_[v].held < vrfs_[v].quota, *vrfs_[v].waiting.rbegin()}, v});
        std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
        bool placed = false;
        for (const auto &[score, v] : order) {
            entry &x = *find(score.second.key);
            if (!full()) {
                if (!admit(x))
                    return;
                placed = true;
                break;
            }
            if (evictions >= max_evictions)
                return;
            if (make_room_for(x)) {
                // A slot came free: x takes it (or, refused, tells the
                // slots); either way the shares are looked at again.
                evictions++;
                try_place(x);
                placed = true;
                break;
            }
        }
        if (!placed)
            return;
    }
}

void program::set(const hw_route &r, const char *cpu_reason)
{
    if (cpu_reason == nullptr && ecmp_width_ != 0 && r.nexthops.size() > ecmp_width_)
        cpu_reason = ecmp_word;
    auto [it, added] = routes_.try_emplace(r.key);
    entry &e = it->second;
    std::vector<entry *> chain = devices_.empty() ? std::vector<entry *>{} : covering_chain(r.key);
    if (added) {
        // A new route is a hole until it is held.
        e.want = r;
        e.holes = devices_.empty() ? 0 : count_holes(r.key);
        e.off_reason = full_word;
        count(e, +1);
        holes_changed(chain, +1);
    }
    const bool same = e.want == r && e.cpu_reason == cpu_reason;
    change(e, [&] {
        e.want = r;
        e.cpu_reason = cpu_reason;
        e.refused = e.refused && same;
    });
    if (e.held == hold::cpu && cpu_reason == nullptr && e.holes > 0) {
        // It would forward now, but not everything beneath it is held.
        take_off(e, covers_word);
    } else if (e.held != hold::off) {
        const hw_route v = version_for(e);
        if (!(v == e.version)) {
            if (device_update(e.version, v)) {
                change(e, [&] {
                    e.version = v;
                    e.held = cpu_reason != nullptr ? hold::cpu : hold::fwd;
                });
            } else {
                // Off until its route changes; then it waits for a slot
                // like any other route.
                change(e, [&] {
                    e.held = hold::off;
                    e.refused = true;
                    e.off_reason = full_word;
                });
                holes_changed(chain, +1);
            }
        }
    }
    // The route first, so that the routes above it need not come off; if it
    // gets no slot, they do, before anything else is programmed.
    if (e.held == hold::off)
        try_place(e);
    if (e.held == hold::off)
        enforce(chain, e);
    settle();
}

void program::clear(const hw_key &key)
{
    auto it = routes_.find(key);
    if (it == routes_.end())
        return;
    entry &e = it->second;
    if (e.held != hold::off) {
        // The kernel no longer has it: what covers it is the kernel's choice now.
        device_remove(e.version);
    } else if (!devices_.empty()) {
        holes_changed(covering_chain(key), -1);
    }
    change(e, [&] {
        e.held = hold::off;
        e.refused = true; // filed nowhere
    });
    count(e, -1);
    routes_.erase(it);
    settle();
}

void program::remove_all()
{
    // Broadest first, so that no moment holds a route without its subtree.
    std::vector<entry *> held;
    for (auto &[key, e] : routes_)
        if (e.held != hold::off)
            held.push_back(&e);
    std::sort(held.begin(), held.end(),
              [](const entry *a, const entry *b) { return a->want.key.dst.len < b->want.key.dst.len; });
    for (entry *e : held)
        device_remove(e->version);
    routes_.clear();
    for (vrf_slots &v : vrfs_) {
        v.held = 0;
        v.waiting.clear();
        v.holding.clear();
        v.fwd[0] = v.fwd[1] = v.cpu[0] = v.cpu[1] = 0;
    }
    used_ = offloaded_ = to_cpu_ = 0;
    not_offloaded_.clear();
}

program::state program::state_of(const hw_key &key) const
{
    state s;
    const entry *e = find(key);
    if (e == nullptr)
        return s;
    s.known = true;
    s.held = e->held;
    s.offloaded = e->held == hold::fwd;
    s.reason = reason_of(*e);
    if (s.reason == covers_word) {
        // The hole it saw, while that one still is one; else the first one
        // beneath it.
        const entry *h = e->covers ? find({key.vrf, *e->covers}) : nullptr;
        if (h != nullptr && true_hole(*h)) {
            s.covers = e->covers;
        } else {
            index_.beneath(key, [&](const prefix &p) {
                const entry *b = find({key.vrf, p});
                if (b == nullptr || !true_hole(*b))
                    return true;
                s.covers = p;
                return false;
            });
        }
    }
    return s;
}

program::answer program::device_answer(const hw_key &longest) const
{
    answer a;
    hw_key at = longest;
    for (;;) {
        const entry *e = find(at);
        if (e != nullptr && e->held != hold::off) {
            a.held = e->held;
            a.route = e->version;
            return a;
        }
        hw_key up;
        if (!index_.covering(at, up))
            return a;
        at = up;
    }
}

std::vector<program::device_usage> program::devices_usage() const
{
    device_usage shared;
    shared.slots = slots_ == SIZE_MAX ? 0 : slots_;
    shared.used = used_;
    std::set<std::vector<hw_nexthop>, bool (*)(const std::vector<hw_nexthop> &, const std::vector<hw_nexthop> &)>
        sets([](const std::vector<hw_nexthop> &a, const std::vector<hw_nexthop> &b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](const hw_nexthop &x, const hw_nexthop &y) {
                                                    int c = std::memcmp(x.gateway.bytes, y.gateway.bytes, 16);
                                                    if (c != 0)
                                                        return c < 0;
                                                    if (x.port != y.port)
                                                        return x.port < y.port;
                                                    c = std::memcmp(x.mac, y.mac, sizeof x.mac);
                                                    if (c != 0)
                                                        return c < 0;
                                                    return x.weight < y.weight;
                                                });
        });
    for (size_t v = 0; v < vrfs_.size(); ++v) {
        for (int f = 0; f < 2; ++f)
            if (vrfs_[v].fwd[f] + vrfs_[v].cpu[f] != 0)
                shared.by_vrf.push_back({static_cast<uint32_t>(v), static_cast<uint8_t>(f ? 6 : 4),
                                         vrfs_[v].fwd[f], vrfs_[v].cpu[f]});
        // What is held is bounded by the slots: walking it costs no more.
        for (const rank &r : vrfs_[v].holding) {
            const entry *e = find(r.key);
            if (e != nullptr && e->version.nexthops.size() > 1)
                sets.insert(e->version.nexthops);
        }
    }
    shared.ecmp_sets = sets.size();
    std::vector<device_usage> out;
    for (const device &d : devices_) {
        device_usage u = shared;
        if (d.backend->ops->slot[HAL_OP_GET_RESOURCE_USAGE].fn) {
            u.reported = true;
            op<hal_get_resource_usage_fn>(d.backend, HAL_OP_GET_RESOURCE_USAGE)(d.backend, &u.report);
        }
        out.push_back(u);
    }
    return out;
}

size_t program::waiting() const
{
    size_t n = 0;
    for (const vrf_slots &v : vrfs_)
        n += v.waiting.size();
    return n;
}

program::usage program::usage_of() const
{
    usage u;
    u.slots = slots_ == SIZE_MAX ? 0 : slots_;
    u.used = used_;
    u.offloaded = offloaded_;
    u.to_cpu = to_cpu_;
    u.not_offloaded = not_offloaded_;
    return u;
}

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

hw_key key_of(const hal_route_t &r)
{
    hw_key k;
    k.vrf = r.vrf;
    k.dst.addr.family = r.family == HAL_AF_INET6 ? 6 : 4;
    std::memcpy(k.dst.addr.bytes, r.dest, sizeof k.dst.addr.bytes);
    k.dst.len = r.prefix_len;
    return k;
}

int collect_route(const void *, uint32_t, void *value, void *user)
{
    auto *r = static_cast<hal_route_t *>(value);
    (*static_cast<std::unordered_map<hw_key, const hal_route_t *, hw_key_hash> *>(user))[key_of(*r)] = r;
    return HASH_TABLE_CB_CONTINUE;
}

} // namespace

std::vector<std::string> program::compare_devices() const
{
    std::vector<std::string> diffs;
    for (size_t d = 0; d < devices_.size(); ++d) {
        hal_backend_t *b = devices_[d].backend;
        const std::string name = "dev" + std::to_string(d) + ": ";
        hash_table *table = op<hal_get_routes_fn>(b, HAL_OP_GET_ROUTES)(b);
        std::unordered_map<hw_key, const hal_route_t *, hw_key_hash> held;
        hash_table_foreach_keyval(table, collect_route, &held);
        for (const auto &[key, e] : routes_) {
            auto it = held.find(key);
            if (e.held == hold::off) {
                if (it == held.end())
                    continue;
                diffs.push_back(name + "holds " + describe(key) + ", recorded as not held");
                continue;
            }
            if (it == held.end()) {
                diffs.push_back(name + "missing " + describe(key));
                continue;
            }
            route_holder want(e.version);
            if (!hal_route_cmp(it->second, want.get()))
                diffs.push_back(name + "differs " + describe(key));
        }
        for (const auto &[key, r] : held)
            if (routes_.find(key) == routes_.end())
                diffs.push_back(name + "extra " + describe(key));
        // The rule, on what the device really holds: every kernel route
        // beneath a route it forwards with is held too, or caught by a CPU
        // entry between them.  Walked from the device's routes, so that it
        // costs what the device holds, not what the table holds.
        std::vector<std::string> broken;
        for (const auto &device_route : held) {
            const hw_key &key = device_route.first; // named: a lambda may not capture a structured binding
            if (hal_next_hop_get(device_route.second->nh_ref)->count == 0)
                continue;
            index_.beneath(key, [&](const prefix &p) {
                const hw_key k{key.vrf, p};
                if (held.count(k))
                    return true;
                for (hw_key at = k, up; index_.covering(at, up) && !(up == key); at = up) {
                    auto c = held.find(up);
                    if (c != held.end()) {
                        if (hal_next_hop_get(c->second->nh_ref)->count == 0)
                            return true; // a CPU entry catches it
                        break;
                    }
                }
                broken.push_back(name + "rule broken: " + describe(key) + " forwards " + describe(k) +
                                 ", which it does not hold");
                return false; // one line per device route
            });
        }
        std::sort(broken.begin(), broken.end());
        diffs.insert(diffs.end(), broken.begin(), broken.end());
        hash_table_free(table, release_route);
    }
    return diffs;
}

} // namespace follow
