// Programming the devices under the rule (program.h).  What every device
// holds for a held route is what the route wants (its version); the record
// given to a device is always rebuilt from the key and that version, byte for
// byte, so updates and removes find what the device stored.
#include "program.h"

#include "hash_table.h"
#include "table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace follow {

namespace {

// Reads a slot's untyped function pointer as signature F. The cast checks nothing, so F must be
// the type that belongs to that slot, and the slot must be filled before the result is called.
template <typename F>
F op(hal_backend_t *dev, unsigned slot)
{
    return reinterpret_cast<F>(dev->ops->slot[slot].fn);
}

std::string describe(const hw_key &k)
{
    return to_string(k.dst) + " vrf " + std::to_string(k.vrf);
}

void build_record(const hw_key &key, uint32_t metric, uint32_t protocol, const std::vector<hw_nexthop> &hops,
                  hal_route_t *out)
{
    hal_route_init(out, static_cast<uint32_t>(hops.size()));
    const bool v6 = key.dst.addr.family == 6;
    out->family = v6 ? HAL_AF_INET6 : HAL_AF_INET;
    std::memcpy(out->dest, key.dst.addr.bytes, sizeof out->dest);
    out->prefix_len = key.dst.len;
    out->vrf = key.vrf;
    out->protocol = protocol;
    out->metric = metric;
    out->flags = v6 ? HAL_ROUTE_F_IPV6 : 0;
    hal_next_hop_desc_t *desc = hal_next_hop_get(out->nh_ref);
    for (size_t i = 0; i < hops.size(); ++i) {
        const hw_nexthop &n = hops[i];
        hal_next_hop_t &h = desc->next_hops[i];
        // A connected route's next hop has no gateway: it takes the route's family.
        h.family = (n.gateway.family ? n.gateway.family == 6 : v6) ? HAL_AF_INET6 : HAL_AF_INET;
        std::memcpy(h.gateway, n.gateway.bytes, sizeof h.gateway);
        h.port = n.port;
        std::memcpy(h.mac, n.mac, sizeof h.mac);
        h.weight = n.weight;
    }
}

class route_holder {
public:
    route_holder(const hw_key &key, uint32_t metric, uint32_t protocol, const std::vector<hw_nexthop> &hops)
    {
        build_record(key, metric, protocol, hops, &route_);
    }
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
    build_record(r.key, r.metric, r.protocol, r.nexthops, out);
}

namespace {

uint64_t mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

size_t fold(uint64_t h)
{
    return static_cast<size_t>(h ^ (h >> 32));
}

// A few multiplications over what tells keys apart, eight bytes at a time.
size_t hash_key(const hw_key &k)
{
    uint64_t lo, hi;
    std::memcpy(&lo, k.dst.addr.bytes, 8);
    std::memcpy(&hi, k.dst.addr.bytes + 8, 8);
    uint64_t h = mix(uint64_t{k.vrf} << 16 | uint64_t{k.dst.addr.family} << 8 | k.dst.len, lo);
    return fold(mix(h, hi));
}

uint64_t hash_hops(const std::vector<hw_nexthop> &hops)
{
    uint64_t h = hops.size();
    for (const hw_nexthop &n : hops) {
        uint64_t lo, hi, mac = 0;
        std::memcpy(&lo, n.gateway.bytes, 8);
        std::memcpy(&hi, n.gateway.bytes + 8, 8);
        std::memcpy(&mac, n.mac, sizeof n.mac);
        h = mix(mix(mix(h, lo), hi), mac ^ uint64_t{n.gateway.family} << 48);
        h = mix(h, uint64_t{n.port} << 32 | n.weight);
    }
    return h;
}

} // namespace

size_t hw_key_hash::operator()(const hw_key &k) const noexcept
{
    return hash_key(k);
}

uint64_t program::hops_hash::operator()(const std::vector<hw_nexthop> &hops) const { return hash_hops(hops); }

namespace {

constexpr const char *covers_word = "covers-unoffloaded";
constexpr const char *full_word = "table-full";
constexpr const char *refused_word = "refused";
constexpr const char *no_device_word = "no-device";
constexpr const char *ecmp_word = "ecmp-width";
// The program's own words' codes, in reasons_ in this order; 0 is no word.
// An off route's own reason (entry::off) is one of the first three, so it
// fits in two bits.
constexpr uint8_t no_word = 0, covers_code = 1, full_code = 2, forwards_code = 3, refused_code = 4,
                  no_device_code = 5;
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
    const hw_key &a = *key, &b = *o.key;
    if (a.vrf != b.vrf)
        return a.vrf > b.vrf;
    if (a.dst.addr.family != b.dst.addr.family)
        return a.dst.addr.family > b.dst.addr.family;
    int c = std::memcmp(a.dst.addr.bytes, b.dst.addr.bytes, sizeof a.dst.addr.bytes);
    if (c != 0)
        return c > 0;
    return a.dst.len > b.dst.len;
}

program::rank program::rank_of(const node &n)
{
    const hw_key &k = n.first;
    rank r;
    r.cls = class_of(n.second.protocol);
    // An IPv4 length counts double: a /24 is as specific as an IPv6 /48.
    r.len = static_cast<uint8_t>(k.dst.addr.family == 6 ? k.dst.len : 2 * k.dst.len);
    r.fwd = n.second.cpu == no_word;
    r.key = &k;
    return r;
}

// A binary heap, the best route at the root; every move tells the route its
// new place, so that any route can leave in logarithmic time.
void program::waiting_heap::place(size_t i, node *n)
{
    heap_[i] = n;
    n->second.at = static_cast<uint32_t>(i);
}

void program::waiting_heap::up(size_t i)
{
    node *n = heap_[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!(rank_of(*heap_[parent]) < rank_of(*n)))
            break;
        place(i, heap_[parent]);
        i = parent;
    }
    place(i, n);
}

void program::waiting_heap::down(size_t i)
{
    node *n = heap_[i];
    const size_t size = heap_.size();
    for (;;) {
        size_t best = 2 * i + 1;
        if (best >= size)
            break;
        if (best + 1 < size && rank_of(*heap_[best]) < rank_of(*heap_[best + 1]))
            best++;
        if (!(rank_of(*n) < rank_of(*heap_[best])))
            break;
        place(i, heap_[best]);
        i = best;
    }
    place(i, n);
}

void program::waiting_heap::push(node *n)
{
    heap_.push_back(n);
    up(heap_.size() - 1);
}

void program::waiting_heap::erase(node *n)
{
    const size_t i = n->second.at;
    n->second.at = UINT32_MAX;
    node *last = heap_.back();
    heap_.pop_back();
    if (last != n) {
        place(i, last);
        up(i);
        down(last->second.at);
    }
}

program::program(std::vector<hal_backend_t *> devices, const prefix_index &index, size_t vrfs, slot_policy policy,
                 slab_pool *pool)
    : index_(index), policy_(std::move(policy)), vrfs_(std::max<size_t>(vrfs, 1)), routes_(pool),
      reasons_{nullptr, covers_word, full_word, "", refused_word, no_device_word, ecmp_word},
      off_by_reason_(reasons_.size())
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
            d.report = u; // what stands while the device is read, until asked again
        }
        devices_.push_back(std::move(d));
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

program::node *program::find(const hw_key &k) { return routes_.find(k); }

const program::node *program::find(const hw_key &k) const { return routes_.find(k); }

// The routes covering k, nearest first.
std::vector<program::node *> program::covering_chain(const hw_key &k)
{
    std::vector<node *> chain;
    hw_key at = k, up;
    while (index_.covering(at, up)) {
        if (node *n = find(up))
            chain.push_back(n);
        at = up;
    }
    return chain;
}

uint32_t program::count_holes(const hw_key &k) const
{
    uint32_t n = 0;
    index_.beneath(k, [&](const prefix &p) {
        const node *b = find({k.vrf, p});
        n += b != nullptr && b->second.held == hold::off;
        return prefix_index::walk_next::on;
    });
    return n;
}

// What the devices hold, or are to hold, for the route: a CPU entry has no
// next hops.
program::version program::version_of(const entry &e) const
{
    return {e.metric, e.protocol, e.cpu != no_word ? hops_id{0} : e.hops};
}

hw_route program::route_of(const node &n) const
{
    const version v = version_of(n.second);
    return {n.first, v.metric, v.protocol, hops_.at(v.hops)};
}

// The code of a caller's word: the same address, the same code.
program::reason_code program::code_of(const char *word)
{
    if (word == nullptr)
        return no_word;
    for (size_t c = 1; c < reasons_.size(); ++c)
        if (reasons_[c] == word)
            return static_cast<reason_code>(c);
    if (reasons_.size() <= UINT8_MAX) {
        reasons_.push_back(word);
        off_by_reason_.push_back(0);
        return static_cast<reason_code>(reasons_.size() - 1);
    }
    // Words are a program's static few; past 255 addresses, the same text
    // shares a code.
    for (size_t c = 1; c < reasons_.size(); ++c)
        if (std::strcmp(reasons_[c], word) == 0)
            return static_cast<reason_code>(c);
    throw std::length_error("follow::program: more than 255 reasons");
}

program::reason_code program::reason_of(const entry &e) const
{
    switch (e.held) {
    case hold::fwd: return forwards_code;
    case hold::cpu: return e.cpu;
    case hold::off: break;
    }
    // A reason of its own first: it would stay in software with devices too.
    if (e.cpu != no_word)
        return e.cpu;
    if (devices_.empty())
        return no_device_code;
    if (e.refused)
        return refused_code;
    // A forwarding route over a hole could not be held even with room.
    return e.holes > 0 ? covers_code : e.off;
}

void program::count(const entry &e, int delta)
{
    if (e.held == hold::fwd)
        offloaded_ += delta;
    else if (e.held == hold::cpu)
        to_cpu_ += delta;
    else
        off_by_reason_[reason_of(e)] += delta;
}

// Every change of what decides a route's state goes through here: its
// counts, and the sets it is filed in, follow.  It leaves the sets before
// anything changes, since they are ordered by what may change.
template <typename F> void program::change(node &n, F &&f)
{
    // A device comparison's cursor over a holding set is a rank: a held
    // route whose rank moves is touched.
    const bool watched = !watching_.empty() && n.second.filed != hold::off;
    const rank before = watched ? rank_of(n) : rank{};
    count(n.second, -1);
    unfile(n);
    f();
    count(n.second, +1);
    file(n);
    if (watched && (before.deserves_less(rank_of(n)) || rank_of(n).deserves_less(before)))
        touch(n.first);
}

void program::unfile(node &n)
{
    entry &e = n.second;
    vrf_slots &v = vrfs_[n.first.vrf];
    const int f = n.first.dst.addr.family == 6;
    if (e.filed != hold::off) {
        v.holding.erase(&n);
        v.held--;
        (e.filed == hold::fwd ? v.fwd : v.cpu)[f]--;
        used_--;
        e.filed = hold::off;
    }
    if (e.at != UINT32_MAX)
        v.waiting.erase(&n);
}

void program::file(node &n)
{
    entry &e = n.second;
    vrf_slots &v = vrfs_[n.first.vrf];
    const int f = n.first.dst.addr.family == 6;
    if (e.held != hold::off) {
        v.holding.insert(&n);
        v.held++;
        (e.held == hold::fwd ? v.fwd : v.cpu)[f]++;
        used_++;
        e.filed = e.held;
    } else if (!e.refused && !devices_.empty() && (e.cpu != no_word || e.holes == 0)) {
        // A CPU entry is safe whatever lies beneath it; a forwarding route
        // only with its whole subtree held.
        v.waiting.push(&n);
    }
}

void program::set_covers(node &n, const prefix &hole)
{
    covers_[n.first] = hole;
    n.second.has_covers = 1;
}

void program::drop_covers(node &n)
{
    if (n.second.has_covers) {
        covers_.erase(n.first);
        n.second.has_covers = 0;
    }
}

void program::holes_changed(std::span<node *const> chain, int delta)
{
    for (node *a : chain)
        change(*a, [&] { a->second.holes += delta; });
}

// A route off the devices for itself (no room, or a reason of its own), not
// only because of what lies beneath it.
bool program::true_hole(const entry &e) const
{
    return e.held == hold::off && (e.holes == 0 || e.cpu != no_word);
}

// `hole` is off: every route in its chain that forwards covers it and comes
// off, broadest first.
void program::enforce(std::span<node *const> chain, const node &hole)
{
    for (size_t i = chain.size(); i-- > 0;) {
        node &a = *chain[i];
        entry &x = a.second;
        if (x.held != hold::fwd || x.holes == 0)
            continue;
        const version old = version_of(x);
        change(a, [&] {
            x.held = hold::off;
            x.off = covers_code;
            set_covers(a, hole.first.dst);
        });
        holes_changed(chain.subspan(i + 1), +1);
        device_remove(a.first, old);
    }
}

void program::touch(const hw_key &k) const
{
    for (std::unordered_set<hw_key, hw_key_hash> *touched : watching_)
        touched->insert(k);
}

bool program::to_device(size_t d, deferred::what what, const hw_key &k, const version &v, const hal_route_t *rec,
                        const version *old) const
{
    const device &dev = devices_[d];
    if (dev.reading) {
        deferred x;
        x.op = what;
        x.key = k;
        x.metric = v.metric;
        x.protocol = v.protocol;
        x.hops = hops_.at(v.hops);
        if (old != nullptr) {
            x.old_metric = old->metric;
            x.old_protocol = old->protocol;
            x.old_hops = hops_.at(old->hops);
        }
        dev.later.push_back(std::move(x));
        return true; // as the device would: it had room, or it will say
    }
    return tell(d, what, k, rec, nullptr, false);
}

bool program::tell(size_t d, deferred::what what, const hw_key &k, const hal_route_t *rec, const hal_route_t *before,
                   bool replay) const
{
    const device &dev = devices_[d];
    hal_backend_t *b = dev.backend;
    switch (what) {
    case deferred::what::remove:
        if (dev.missing.erase(k) == 0)
            op<hal_route_op_fn>(b, HAL_OP_REMOVE_ROUTE)(b, rec);
        return true;
    case deferred::what::add:
    case deferred::what::update: {
        const bool held = dev.missing.count(k) == 0;
        const bool add = what == deferred::what::add || !held;
        if (op<hal_route_op_fn>(b, add ? HAL_OP_ADD_ROUTE : HAL_OP_UPDATE_ROUTE)(b, rec)) {
            dev.missing.erase(k);
            return true;
        }
        if (replay) {
            // What it held of the route goes: it holds nothing of it now.
            if (!add)
                op<hal_route_op_fn>(b, HAL_OP_REMOVE_ROUTE)(b, before);
            dev.missing.insert(k);
            refused_later_.push_back({k, d, what == deferred::what::add});
        }
        return false;
    }
    case deferred::what::port: break;
    }
    return true;
}

bool program::device_add(const hw_key &k, const version &v)
{
    touch(k);
    route_holder rec(k, v.metric, v.protocol, hops_.at(v.hops));
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (!to_device(d, deferred::what::add, k, v, rec.get())) {
            // Every device holds the same routes: take it back where taken.
            for (size_t e = 0; e < d; ++e)
                to_device(e, deferred::what::remove, k, v, rec.get());
            return false;
        }
    }
    return true;
}

bool program::device_update(const hw_key &k, const version &old, const version &now)
{
    touch(k);
    route_holder rec(k, now.metric, now.protocol, hops_.at(now.hops));
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (!to_device(d, deferred::what::update, k, now, rec.get(), &old)) {
            // Nothing out of date may stay: off every device.
            route_holder before(k, old.metric, old.protocol, hops_.at(old.hops));
            for (size_t e = 0; e < devices_.size(); ++e)
                if (e < d)
                    to_device(e, deferred::what::remove, k, now, rec.get());
                else
                    to_device(e, deferred::what::remove, k, old, before.get());
            return false;
        }
    }
    return true;
}

void program::device_remove(const hw_key &k, const version &v)
{
    touch(k);
    route_holder rec(k, v.metric, v.protocol, hops_.at(v.hops));
    for (size_t d = 0; d < devices_.size(); ++d)
        to_device(d, deferred::what::remove, k, v, rec.get());
}

namespace {

void port_link(hal_backend_t *b, int port, bool up)
{
    hal_swp_port_t p;
    std::memset(&p, 0, sizeof p);
    op<hal_get_port_fn>(b, HAL_OP_GET_PORT)(b, port, &p);
    if ((p.link_up != 0) == up)
        return;
    p.link_up = up ? 1 : 0;
    op<hal_set_port_fn>(b, HAL_OP_SET_PORT)(b, port, &p);
}

} // namespace

void program::start_read(size_t d) const { devices_[d].reading = true; }

// What waited is told in its order, for up to 2 ms a call.  Once the
// device refuses something, the rest is told at once, so that the program
// mends what the refusal left (fix_refused()) before anything else runs.
bool program::finish_read(size_t d, size_t &budget) const
{
    const device &dev = devices_[d];
    const auto start = std::chrono::steady_clock::now();
    const size_t refusals = refused_later_.size();
    for (; dev.told < dev.later.size(); ++dev.told) {
        const bool all = refused_later_.size() != refusals;
        if (!all && (budget == 0 || ((dev.told & 15) == 15 && std::chrono::steady_clock::now() - start >
                                                                   std::chrono::milliseconds(2)))) {
            budget = 0;
            return false;
        }
        budget -= std::min(budget, replay_cost);
        const deferred &x = dev.later[dev.told];
        if (x.op == deferred::what::port) {
            port_link(dev.backend, static_cast<int>(x.metric), x.protocol != 0);
            continue;
        }
        route_holder rec(x.key, x.metric, x.protocol, x.hops);
        if (x.op == deferred::what::update) {
            route_holder before(x.key, x.old_metric, x.old_protocol, x.old_hops);
            tell(d, x.op, x.key, rec.get(), before.get(), true);
        } else {
            tell(d, x.op, x.key, rec.get(), nullptr, true);
        }
    }
    dev.reading = false;
    dev.later = {};
    dev.told = 0;
    return true;
}

// A route one device refused after its read is on the others (the program
// records it held): it comes off them all, as a refusal at the time would
// have taken it off, with the routes covering it that forward.  The device
// that refused lets the removal pass (it holds nothing of the route).
void program::fix_refused()
{
    if (refused_later_.empty())
        return;
    // Only a device told after its read records refusals, never what is
    // done here (its removals are let pass or wait behind the read).
    std::vector<refusal> todo;
    todo.swap(refused_later_);
    for (const refusal &r : todo) {
        if (devices_[r.device].missing.count(r.key) == 0)
            continue; // told since: it holds what it should
        node *n = find(r.key);
        if (n == nullptr || n->second.held == hold::off)
            continue; // its removal is on its way to every device
        // take_off()'s steps, with the slots counted as admit() counts a
        // refusal: after the route left them, before what covers it does.
        entry &e = n->second;
        const version old = version_of(e);
        std::vector<node *> chain = covering_chain(n->first);
        change(*n, [&] {
            e.held = hold::off;
            e.off = full_code;
            if (!r.add)
                e.refused = 1; // off until its route changes
        });
        if (r.add) {
            // The device is full: what it holds is what it can.
            slots_ = used_;
            set_quotas();
        }
        holes_changed(chain, +1);
        enforce(chain, *n);
        device_remove(n->first, old);
    }
    settle();
}

// An off route that may be held takes a free slot.  A device that refuses
// tells how many routes it holds: no add is tried again until one leaves.
bool program::admit(node &n)
{
    entry &e = n.second;
    if (!device_add(n.first, version_of(e))) {
        slots_ = used_;
        set_quotas();
        change(n, [&] { e.off = full_code; });
        return false;
    }
    change(n, [&] {
        e.held = e.cpu != no_word ? hold::cpu : hold::fwd;
        e.off = no_word;
        drop_covers(n);
    });
    holes_changed(covering_chain(n.first), -1);
    return true;
}

// A held route comes off (the devices hold `old` for it): the routes
// covering it come off first.
void program::take_off(node &n, reason_code reason, const version &old)
{
    std::vector<node *> chain = covering_chain(n.first);
    change(n, [&] {
        n.second.held = hold::off;
        n.second.off = reason;
    });
    holes_changed(chain, +1);
    enforce(chain, n);
    device_remove(n.first, old);
}

// Frees a slot for x by taking off a route that deserves it less: the worst
// held one of x's VRF, or of the VRF furthest over its share while x's is
// under its own.  Never one beneath x (x needs it).
bool program::make_room_for(const node &x)
{
    const size_t vx = x.first.vrf;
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
    const rank want = rank_of(x);
    int looked = 0;
    for (auto it = from->holding.begin(); it != from->holding.end() && looked < 16; ++it, ++looked) {
        node &h = **it;
        if (own && !rank_of(h).deserves_less(want))
            return false; // nothing held deserves it less
        if (h.first.dst.len > x.first.dst.len && within(h.first.dst, x.first.dst))
            continue;
        take_off(h, full_code, version_of(h.second));
        return true;
    }
    return false;
}

bool program::try_place(node &n)
{
    if (n.second.at == UINT32_MAX)
        return false;
    if (full() && !make_room_for(n))
        return false;
    return !full() && n.second.at != UINT32_MAX && admit(n);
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
        std::vector<std::pair<std::pair<bool, rank>, node *>> order;
        for (vrf_slots &v : vrfs_)
            if (!v.waiting.empty())
                order.push_back({{v.held < v.quota, rank_of(*v.waiting.top())}, v.waiting.top()});
        std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
        bool placed = false;
        for (const auto &[score, best] : order) {
            node &x = *best;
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
    fix_refused();
    if (cpu_reason == nullptr && ecmp_width_ != 0 && r.nexthops.size() > ecmp_width_)
        cpu_reason = ecmp_word;
    const reason_code why = code_of(cpu_reason);
    auto [at, added] = routes_.try_emplace(r.key);
    node &n = *at;
    entry &e = n.second;
    // Off before and after: the routes covering it counted it as a hole
    // and took themselves off for it then, so they need no look.
    const bool was_off = !added && e.held == hold::off;
    // The routes covering it, found only when something needs them.
    std::vector<node *> chain;
    bool chained = false;
    auto covering = [&]() -> const std::vector<node *> & {
        if (!chained && !devices_.empty())
            chain = covering_chain(r.key);
        chained = true;
        return chain;
    };
    if (added) {
        // A new route is a hole until it is held.
        e.metric = r.metric;
        e.protocol = r.protocol;
        e.hops = hops_.intern(r.nexthops);
        e.holes = devices_.empty() ? 0 : count_holes(r.key);
        e.off = full_code;
        count(e, +1);
        holes_changed(covering(), +1);
    }
    // What the devices hold for it, if they hold it; its next hops stay
    // while the devices may still be told about them.
    const version before = version_of(e);
    const hops_id old_hops = e.hops;
    const bool same_hops = hops_.at(e.hops) == r.nexthops;
    const bool same = same_hops && e.metric == r.metric && e.protocol == r.protocol && e.cpu == why;
    if (added || !same) {
        const hops_id hops = same_hops ? e.hops : hops_.intern(r.nexthops);
        change(n, [&] {
            e.metric = r.metric;
            e.protocol = r.protocol;
            e.hops = hops;
            e.cpu = why;
            e.refused = e.refused && same;
        });
    }
    if (e.held == hold::cpu && why == no_word && e.holes > 0) {
        // It would forward now, but not everything beneath it is held.
        take_off(n, covers_code, before);
    } else if (e.held != hold::off) {
        const version now = version_of(e);
        if (!(now == before)) {
            if (device_update(n.first, before, now)) {
                change(n, [&] { e.held = why != no_word ? hold::cpu : hold::fwd; });
            } else {
                // Off until its route changes; then it waits for a slot
                // like any other route.
                change(n, [&] {
                    e.held = hold::off;
                    e.refused = 1;
                    e.off = full_code;
                });
                holes_changed(covering(), +1);
            }
        }
    }
    // The route first, so that the routes above it need not come off; if it
    // gets no slot, they do, before anything else is programmed.
    if (e.held == hold::off)
        try_place(n);
    if (e.held == hold::off && !was_off)
        enforce(covering(), n);
    settle();
    if (old_hops != e.hops)
        hops_.release(old_hops);
}

void program::clear(const hw_key &key)
{
    fix_refused();
    node *found = routes_.find(key);
    if (found == nullptr)
        return;
    node &n = *found;
    entry &e = n.second;
    if (e.held != hold::off) {
        // The kernel no longer has it: what covers it is the kernel's choice now.
        device_remove(n.first, version_of(e));
    } else if (!devices_.empty()) {
        holes_changed(covering_chain(n.first), -1);
    }
    change(n, [&] {
        e.held = hold::off;
        e.refused = 1; // filed nowhere
    });
    count(e, -1);
    drop_covers(n);
    hops_.release(e.hops);
    routes_.erase(key);
    settle();
}

void program::remove_all()
{
    fix_refused();
    // Broadest first, so that no moment holds a route without its subtree.
    std::vector<const node *> held;
    routes_.for_each([&held](const node &n) {
        if (n.second.held != hold::off)
            held.push_back(&n);
    });
    std::sort(held.begin(), held.end(),
              [](const node *a, const node *b) { return a->first.dst.len < b->first.dst.len; });
    for (const node *n : held)
        device_remove(n->first, version_of(n->second));
    for (vrf_slots &v : vrfs_) {
        v.held = 0;
        v.waiting.clear();
        v.holding.clear();
        v.fwd[0] = v.fwd[1] = v.cpu[0] = v.cpu[1] = 0;
    }
    routes_.clear();
    covers_.clear();
    hops_.clear();
    used_ = offloaded_ = to_cpu_ = 0;
    std::fill(off_by_reason_.begin(), off_by_reason_.end(), 0);
}

program::state program::state_of(const hw_key &key) const
{
    state s;
    const node *n = find(key);
    if (n == nullptr)
        return s;
    const entry &e = n->second;
    s.known = true;
    s.held = e.held;
    s.offloaded = e.held == hold::fwd;
    const char *word = reasons_[reason_of(e)];
    s.reason = word != nullptr ? word : "";
    if (s.reason == covers_word) {
        // The hole it saw, while that one still is one; else the first one
        // beneath it.
        const prefix *seen = e.has_covers ? &covers_.at(key) : nullptr;
        const node *h = seen != nullptr ? find({key.vrf, *seen}) : nullptr;
        if (h != nullptr && true_hole(h->second)) {
            s.covers = *seen;
        } else {
            index_.beneath(key, [&](const prefix &p) {
                const node *b = find({key.vrf, p});
                if (b == nullptr || !true_hole(b->second))
                    return prefix_index::walk_next::on;
                s.covers = p;
                return prefix_index::walk_next::stop;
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
        const node *n = find(at);
        if (n != nullptr && n->second.held != hold::off) {
            a.held = n->second.held;
            a.route = route_of(*n);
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
    using hop_list = std::vector<hw_nexthop>;
    std::set<const hop_list *, bool (*)(const hop_list *, const hop_list *)> sets(
        [](const hop_list *a, const hop_list *b) {
            return std::lexicographical_compare(a->begin(), a->end(), b->begin(), b->end(),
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
        for (const node *n : vrfs_[v].holding) {
            const hop_list &hops = hops_.at(version_of(n->second).hops);
            if (hops.size() > 1)
                sets.insert(&hops);
        }
    }
    shared.ecmp_sets = sets.size();
    std::vector<device_usage> out;
    for (const device &d : devices_) {
        device_usage u = shared;
        if (d.backend->ops->slot[HAL_OP_GET_RESOURCE_USAGE].fn) {
            u.reported = true;
            // A device being read is not asked: its last report serves.
            if (!d.reading)
                op<hal_get_resource_usage_fn>(d.backend, HAL_OP_GET_RESOURCE_USAGE)(d.backend, &d.report);
            u.report = d.report;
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
    for (size_t c = 0; c < off_by_reason_.size(); ++c)
        if (off_by_reason_[c] != 0 && reasons_[c] != nullptr)
            u.not_offloaded[reasons_[c]] += off_by_reason_[c];
    return u;
}

void program::set_port_link(int port, bool up)
{
    if (port < 0 || port >= HAL_PORTS_PER_DEVICE)
        return;
    for (const device &d : devices_) {
        if (d.reading) {
            deferred x;
            x.op = deferred::what::port;
            x.metric = static_cast<uint32_t>(port);
            x.protocol = up ? 1 : 0;
            d.later.push_back(std::move(x));
            continue;
        }
        port_link(d.backend, port, up);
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

hw_key key_of(const hal_route_t &r)
{
    hw_key k;
    k.vrf = r.vrf;
    k.dst.addr.family = r.family == HAL_AF_INET6 ? 6 : 4;
    std::memcpy(k.dst.addr.bytes, r.dest, sizeof k.dst.addr.bytes);
    k.dst.len = r.prefix_len;
    return k;
}

} // namespace

std::vector<std::string> program::compare_devices() const
{
    std::vector<std::string> diffs;
    for (size_t d = 0; d < devices_.size(); ++d) {
        std::vector<std::string> one = compare_device(d);
        diffs.insert(diffs.end(), std::make_move_iterator(one.begin()), std::make_move_iterator(one.end()));
    }
    return diffs;
}

// Walks what the device holds and what is recorded as held (the holding
// sets), never the whole table: an audit of a device costs what it holds.
std::vector<std::string> program::compare_device(size_t d) const
{
    device_comparison c(*this, d);
    for (size_t budget = SIZE_MAX; !c.step(budget); budget = SIZE_MAX) {
    }
    return std::move(c.differences());
}

// The snapshot (the device's table of routes, indexed by key), the cursors,
// the keys touched since the read, and the lines.
struct program::device_comparison::state {
    enum class phase : uint8_t { read, index, holding, extra, rule, release, done } at = phase::read;
    size_t device = 0;
    // A read on a thread of its own: started, and over (set by that thread).
    std::function<void()> wake;
    std::thread reader;
    bool started = false, told = false; // told: what waited was told the device
    std::atomic<bool> over{false};
    std::string name; // "devN: "
    hash_table *table = nullptr; // the snapshot: every route not released yet is in it
    // Indexing: the next bucket, and the next node of the current one.
    uint32_t bucket = 0;
    const hash_node *next = nullptr;
    std::unordered_map<hw_key, const hal_route_t *, hw_key_hash> held;
    std::unordered_set<hw_key, hw_key_hash> touched;
    bool watched = false; // touched is in the program's watching_
    // The holding sets' walk: the VRF, and a copy of the last route
    // compared in it (its rank is the cursor).
    size_t vrf = 0;
    std::optional<node> after;
    // The snapshot's walks (it does not change): the next route, and where
    // its rule check goes on when one stopped halfway.
    std::unordered_map<hw_key, const hal_route_t *, hw_key_hash>::const_iterator route;
    std::optional<prefix> resume;
    std::vector<std::string> diffs, broken;
};

program::device_comparison::device_comparison(const program &p, size_t d, std::function<void()> wake)
    : p_(p), s_(std::make_unique<state>())
{
    s_->device = d;
    s_->wake = std::move(wake);
    s_->name = "dev" + std::to_string(d) + ": ";
    if (d >= p.devices_.size())
        s_->at = state::phase::done;
}

program::device_comparison::~device_comparison()
{
    // A read under way is waited for: the device is the program's again
    // only once it is over.
    if (s_->reader.joinable())
        s_->reader.join();
    size_t all = SIZE_MAX;
    if (s_->started && !s_->told)
        p_.finish_read(s_->device, all);
    if (s_->watched)
        std::erase(p_.watching_, &s_->touched);
    if (s_->table != nullptr)
        hash_table_free(s_->table, release_route);
}

bool program::device_comparison::done() const { return s_->at == state::phase::done; }

bool program::device_comparison::waiting() const
{
    return s_->at == state::phase::read && s_->started && !s_->over.load(std::memory_order_acquire);
}

std::vector<std::string> &program::device_comparison::differences() { return s_->diffs; }

// The phases in order; each goes on from its cursor while the budget lasts
// and says when it is over.
bool program::device_comparison::step(size_t &budget)
{
    using phase = state::phase;
    state &s = *s_;
    while (budget > 0 && s.at != phase::done) {
        bool over = false;
        switch (s.at) {
        case phase::read: over = read(budget); break;
        case phase::index: over = index(budget); break;
        case phase::holding: over = holding(budget); break;
        case phase::extra: over = extra(budget); break;
        case phase::rule: over = rule(budget); break;
        case phase::release: over = release(budget); break;
        case phase::done: break;
        }
        if (over)
            s.at = static_cast<phase>(static_cast<uint8_t>(s.at) + 1);
    }
    return done();
}

// One call of the device's get-routes operation, a step's work; what the
// program touches from here on is recorded.  On a thread of its own, the
// read is started by one step and taken by the first step after it ended;
// what the program touched from its start on is recorded (while it runs,
// what it tells the device waits: the snapshot is the device as it was
// when the read began).
bool program::device_comparison::read(size_t &budget)
{
    state &s = *s_;
    hal_backend_t *b = p_.devices_[s.device].backend;
    if (!s.wake) {
        s.table = op<hal_get_routes_fn>(b, HAL_OP_GET_ROUTES)(b);
        p_.watching_.push_back(&s.touched);
        s.watched = true;
        budget = 0;
        return true;
    }
    if (!s.started) {
        budget = 0;
        p_.watching_.push_back(&s.touched);
        s.watched = true;
        p_.start_read(s.device);
        s.started = true;
        state *st = &s;
        s.reader = std::thread([st, b] {
            st->table = op<hal_get_routes_fn>(b, HAL_OP_GET_ROUTES)(b);
            st->over.store(true, std::memory_order_release);
            st->wake();
        });
        return false;
    }
    if (!s.over.load(std::memory_order_acquire)) {
        budget = 0;
        return false;
    }
    if (s.reader.joinable())
        s.reader.join();
    // What waited is told in slices of the step's budget.
    s.told = p_.finish_read(s.device, budget);
    return s.told;
}

// The snapshot's routes by key, in the order its walks give them (bucket by
// bucket, each bucket's chain in order).
bool program::device_comparison::index(size_t &budget)
{
    state &s = *s_;
    for (; budget > 0; --budget) {
        while (s.next == nullptr && s.bucket < s.table->size)
            s.next = s.table->buckets[s.bucket++];
        if (s.next == nullptr)
            return true;
        const auto *r = static_cast<const hal_route_t *>(s.next->data);
        s.held[key_of(*r)] = r;
        s.next = s.next->next;
    }
    return false;
}

// Each route recorded as held, against the snapshot.
bool program::device_comparison::holding(size_t &budget)
{
    state &s = *s_;
    const program &p = p_;
    while (s.vrf < p.vrfs_.size()) {
        const auto &set = p.vrfs_[s.vrf].holding;
        auto it = s.after ? set.upper_bound(&*s.after) : set.begin();
        for (; it != set.end() && budget > 0; ++it, --budget) {
            const node *n = *it;
            const hw_key &key = n->first;
            s.after.reset();
            s.after.emplace(key, n->second);
            if (s.touched.count(key))
                continue;
            auto found = s.held.find(key);
            if (found == s.held.end()) {
                s.diffs.push_back(s.name + "missing " + describe(key));
                continue;
            }
            const version v = p.version_of(n->second);
            route_holder want(key, v.metric, v.protocol, p.hops_.at(v.hops));
            if (!hal_route_cmp(found->second, want.get()))
                s.diffs.push_back(s.name + "differs " + describe(key));
        }
        if (it != set.end())
            return false;
        s.vrf++;
        s.after.reset();
    }
    s.route = s.held.begin();
    return true;
}

// Each route of the snapshot the program does not record as held.
bool program::device_comparison::extra(size_t &budget)
{
    state &s = *s_;
    for (; s.route != s.held.end() && budget > 0; ++s.route, --budget) {
        const hw_key &key = s.route->first;
        if (s.touched.count(key))
            continue;
        const node *n = p_.find(key);
        if (n == nullptr)
            s.diffs.push_back(s.name + "extra " + describe(key));
        else if (n->second.held == hold::off)
            s.diffs.push_back(s.name + "holds " + describe(key) + ", recorded as not held");
    }
    if (s.route != s.held.end())
        return false;
    s.route = s.held.begin();
    return true;
}

// The rule, on what the device really holds: every kernel route beneath a
// route it forwards with is held too, or caught by a CPU entry between them.
// Walked from the device's routes, each walk leaving out what lies beneath a
// route the device holds (a CPU entry catches it; a forwarding route's own
// walk checks it), so that a kernel route is looked at once, from the nearest
// route the device holds above it: the check costs what the device holds and
// what lies right beneath it, not the table times its depth.  A walk the
// budget stops goes on from the prefix it stopped at; one from a route
// touched since is given up.
bool program::device_comparison::rule(size_t &budget)
{
    state &s = *s_;
    using walk = prefix_index::walk_next;
    while (s.route != s.held.end() && budget > 0) {
        const hw_key &key = s.route->first;
        const bool resuming = s.resume.has_value();
        if (!resuming)
            budget--; // the device's route
        if (s.touched.count(key) || hal_next_hop_get(s.route->second->nh_ref)->count == 0) {
            s.resume.reset();
            ++s.route;
            continue;
        }
        bool stopped = false;
        auto each = [&](const prefix &q) {
            if (budget == 0) {
                s.resume = q;
                stopped = true;
                return walk::stop;
            }
            budget--;
            const hw_key k{key.vrf, q};
            if (s.touched.count(k) || s.held.count(k))
                return walk::skip;
            // Nothing the device holds lies between: it forwards k by key.
            s.broken.push_back(s.name + "rule broken: " + describe(key) + " forwards " + describe(k) +
                               ", which it does not hold");
            return walk::stop; // one line per device route
        };
        if (resuming) {
            const prefix from = *s.resume;
            s.resume.reset();
            p_.index_.beneath_from(key, from, each);
        } else {
            p_.index_.beneath(key, each);
        }
        if (stopped)
            return false;
        ++s.route;
    }
    if (s.route != s.held.end())
        return false;
    std::sort(s.broken.begin(), s.broken.end());
    s.diffs.insert(s.diffs.end(), std::make_move_iterator(s.broken.begin()), std::make_move_iterator(s.broken.end()));
    s.broken.clear();
    // Nothing is looked up in the snapshot any more.
    std::erase(p_.watching_, &s.touched);
    s.watched = false;
    return true;
}

// The snapshot's routes given back, then its table.
bool program::device_comparison::release(size_t &budget)
{
    state &s = *s_;
    for (; !s.held.empty() && budget > 0; --budget) {
        auto it = s.held.begin();
        auto *r = const_cast<hal_route_t *>(it->second);
        hash_table_delete(s.table, HAL_ROUTE_KEY(r), HAL_ROUTE_KEYSIZE, nullptr);
        release_route(r);
        s.held.erase(it);
    }
    if (!s.held.empty())
        return false;
    // Whatever is left (routes of one key listed twice) goes with the table.
    hash_table_free(s.table, release_route);
    s.table = nullptr;
    return true;
}

} // namespace follow
