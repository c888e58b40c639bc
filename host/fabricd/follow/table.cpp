// The software table.  Per followed kernel table: an IPv4 and an IPv6 libzolt
// LPM database whose entries point at the table's per-prefix entry, and, for
// IPv6 host routes (/113 to /128, longer than libzolt's 112-bit keys), one
// libkelda exact-match table per length.  An entry holds every kernel route
// to its prefix, sorted by metric; the first is the one the kernel forwards
// with, and the one handed to the devices.
#include "table.h"

#include "hash_table.h"
#include "zolt.h"
#include "zolt_db.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

namespace follow {

namespace {

// Stride layouts, from the LPM benchmark (bench/README.md, full-size tables,
// libzolt as shipped with its node array checks on): 4-bit strides are the
// best layout there on every figure that matters to a follower.  IPv4 4x8
// added 547k/s and removed 484k/s against 298k/192k (8x4) and 43k/24k
// (14-10-8), looked up fastest, and held 241 MiB for 900k prefixes against
// 547 MiB and 539 MiB; IPv6 4x28 added 595k/s, removed 577k/s and held
// 69 MiB for 200k prefixes against 372 MiB for both byte-wide layouts.  A
// follower adds and removes as fast as the kernel churns and keeps the table
// for good, so update rate and memory decide; wide roots (14 bits) also make
// every checked lookup count 32k entries.
const zolt_stride_t v4_strides[8] = {4, 4, 4, 4, 4, 4, 4, 4};
const zolt_stride_t v6_strides[28] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                      4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr int v6_trie_bits = 112;
constexpr int host_lengths = 128 - v6_trie_bits; // /113 .. /128
constexpr uint32_t host_buckets = 4096;
char v4_app_name[] = "fabricd-follow-ipv4";
char v6_app_name[] = "fabricd-follow-ipv6";

// The library counts bytes allocated and bytes freed separately; the difference is what is held
// now. Both are made signed before the subtraction.
int64_t held_bytes(zolt_db_t *db)
{
    const zolt_memory_stats_t &m = db->status->memory_status.mem_stats;
    return static_cast<int64_t>(m.allocated_bytes) - static_cast<int64_t>(m.freed_bytes);
}

prefix masked(const address &a, uint8_t len)
{
    prefix p;
    p.addr = a;
    p.len = len;
    const int bytes = a.family == 6 ? 16 : 4;
    for (int i = 0; i < 16; ++i) {
        int bit = i * 8;
        // The first test also zeroes the twelve bytes IPv4 does not use, since comparisons
        // elsewhere run over all sixteen.
        if (i >= bytes || bit >= len)
            p.addr.bytes[i] = 0;
        else if (bit + 8 > len)
            p.addr.bytes[i] &= static_cast<uint8_t>(0xff00 >> (len - bit));
    }
    return p;
}

struct prefix_less {
    bool operator()(const prefix &a, const prefix &b) const
    {
        if (a.addr.family != b.addr.family)
            return a.addr.family < b.addr.family;
        int c = std::memcmp(a.addr.bytes, b.addr.bytes, sizeof a.addr.bytes);
        if (c != 0)
            return c < 0;
        return a.len < b.len;
    }
};

bool same_nexthops(const std::vector<nexthop> &a, const std::vector<nexthop> &b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    // The kernel may list a multipath route's next hops in another order
    // than it was given them.
    auto less = [](const nexthop &x, const nexthop &y) {
        if (x.ifindex != y.ifindex)
            return x.ifindex < y.ifindex;
        if (x.gateway.family != y.gateway.family)
            return x.gateway.family < y.gateway.family;
        int c = std::memcmp(x.gateway.bytes, y.gateway.bytes, sizeof x.gateway.bytes);
        if (c != 0)
            return c < 0;
        return x.weight < y.weight;
    };
    std::vector<nexthop> x = a, y = b;
    std::sort(x.begin(), x.end(), less);
    std::sort(y.begin(), y.end(), less);
    return x == y;
}

// Whether two routes of one prefix and metric are the same route to the
// kernel (it refuses a second one): type and next hops, whatever the state
// of the next hops' links.
bool same_alias(route_type ta, uint32_t nha, const std::vector<nexthop> &a, const route &b)
{
    if (ta != b.type || nha != b.nh_id)
        return false;
    if (nha != 0)
        return true;
    auto live = [](std::vector<nexthop> hops) {
        for (nexthop &h : hops)
            h.dead = false;
        return hops;
    };
    return same_nexthops(live(a), live(b.nexthops));
}

// Whether an IPv6 route is one the kernel merges into the multipath route of
// its prefix and metric: a unicast route through gateways, without a next-hop
// object.  The kernel holds one such route per metric and announces the whole
// of it when a next hop joins; any other route of the prefix and metric (a
// device without a gateway, a next-hop object, a blackhole) is one of its own.
bool joins_multipath(route_type t, uint32_t nh_id, const std::vector<nexthop> &hops)
{
    return t == route_type::unicast && nh_id == 0 && !hops.empty() &&
           std::all_of(hops.begin(), hops.end(), [](const nexthop &n) { return n.gateway.family != 0; });
}

bool joins_multipath(const route &r) { return joins_multipath(r.type, r.nh_id, r.nexthops); }

} // namespace

// ---- Text forms ---------------------------------------------------------------

const char *type_word(route_type t)
{
    switch (t) {
    case route_type::unicast: return "unicast";
    case route_type::blackhole: return "blackhole";
    case route_type::unreachable: return "unreachable";
    case route_type::prohibit: return "prohibit";
    }
    return "unknown";
}

// Family 0, as a connected route's gateway has it, gives "none".
std::string to_string(const address &a)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (a.family == 4)
        inet_ntop(AF_INET, a.bytes, buf, sizeof buf);
    else if (a.family == 6)
        inet_ntop(AF_INET6, a.bytes, buf, sizeof buf);
    else
        return "none";
    return buf;
}

std::string to_string(const prefix &p) { return to_string(p.addr) + "/" + std::to_string(p.len); }

bool within(const prefix &inner, const prefix &outer)
{
    return inner.addr.family == outer.addr.family && inner.len >= outer.len &&
           masked(inner.addr, outer.len).addr == outer.addr;
}

// Tries IPv4 first, then IPv6, and writes `out` only on success.
bool parse_address(const std::string &text, address &out)
{
    address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = 4;
    } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.family = 6;
    } else {
        return false;
    }
    out = a;
    return true;
}

bool parse_prefix(const std::string &text, prefix &out)
{
    size_t slash = text.find('/');
    address a;
    if (!parse_address(text.substr(0, slash), a))
        return false;
    int max = a.family == 6 ? 128 : 32;
    int len = max;
    if (slash != std::string::npos) {
        std::string l = text.substr(slash + 1);
        // One to three digits and nothing else, so std::stoi below can neither throw nor accept a
        // sign; the range is checked after it.
        if (l.empty() || l.size() > 3 || l.find_first_not_of("0123456789") != std::string::npos)
            return false;
        len = std::stoi(l);
        if (len > max)
            return false;
    }
    out = masked(a, static_cast<uint8_t>(len));
    return true;
}

bool parse_table_list(const std::string &list, std::vector<uint32_t> &tables, std::string &error)
{
    std::vector<uint32_t> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint32_t id = 0;
        if (item == "main") {
            id = 254;
        } else if (!item.empty() && item.size() <= 10 &&
                   item.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoull(item) >= 1 && std::stoull(item) <= 0xffffffffull) {
            id = static_cast<uint32_t>(std::stoull(item));
        } else {
            error = "table '" + item + "' is not a kernel table id (1 to 4294967295, or main)";
            return false;
        }
        if (id == 255) {
            error = "table 255 is the kernel's local table, which is not followed";
            return false;
        }
        if (std::find(out.begin(), out.end(), id) != out.end()) {
            error = "table " + std::to_string(id) + " is listed twice";
            return false;
        }
        out.push_back(id);
        if (out.size() > 65535) {
            error = "more than 65535 tables listed";
            return false;
        }
    }
    if (out.empty() || list.back() == ',') {
        error = "no table in '" + list + "'";
        return false;
    }
    tables = std::move(out);
    return true;
}

bool parse_share_list(const std::string &list, size_t tables, std::vector<uint32_t> &shares, std::string &error)
{
    std::vector<uint32_t> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty() || item.size() > 4 || item.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(item) < 1 || std::stoul(item) > 1000) {
            error = "share '" + item + "' is not a weight from 1 to 1000";
            return false;
        }
        out.push_back(static_cast<uint32_t>(std::stoul(item)));
    }
    if (out.size() != tables || list.empty() || list.back() == ',') {
        error = "'" + list + "' gives " + std::to_string(out.size()) + " shares for " + std::to_string(tables) +
                " followed tables";
        return false;
    }
    shares = std::move(out);
    return true;
}

bool parse_port_map(const std::string &text, const std::string &name, std::map<std::string, int> &map,
                    std::string &error)
{
    std::map<std::string, int> out;
    std::map<int, std::string> names; // port -> the interface mapped to it
    std::stringstream in(text);
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line)) {
        ++n;
        line = line.substr(0, line.find('#'));
        std::stringstream words(line);
        std::string ifname, port, extra;
        if (!(words >> ifname))
            continue;
        auto where = name + ":" + std::to_string(n) + ": ";
        if (!(words >> port) || (words >> extra)) {
            error = where + "expected 'IFNAME PORT'";
            return false;
        }
        if (ifname.size() > 15) {
            error = where + "interface name '" + ifname + "' is longer than 15 characters";
            return false;
        }
        if (port.empty() || port.size() > 2 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) >= HAL_PORTS_PER_DEVICE) {
            error = where + "port '" + port + "' is not 0 to 63";
            return false;
        }
        if (!out.emplace(ifname, std::stoi(port)).second) {
            error = where + "interface '" + ifname + "' is mapped twice";
            return false;
        }
        // Two interfaces on one port would share its link state and routes.
        auto [held, fresh] = names.emplace(std::stoi(port), ifname);
        if (!fresh) {
            error = where + "port " + std::to_string(held->first) + " is mapped twice (" + held->second + " and " +
                    ifname + ")";
            return false;
        }
    }
    map = std::move(out);
    return true;
}

bool read_port_map(const std::string &path, std::map<std::string, int> &map, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_port_map(text.str(), path, map, error);
}

// ---- The table's records --------------------------------------------------------

// One kernel route of an entry's prefix: 20 bytes, its next hops interned.
struct table::kroute {
    uint32_t metric = 0;
    uint32_t nh_id = 0; // the next-hop object it refers to, 0 when none
    uint32_t hops = 0;  // its own next hops in hops_ (0: none)
    // The sync that last confirmed it (or under which it came): one before
    // sync_mark_ means held before the sync under way began and not
    // confirmed yet.
    uint32_t mark = 0;
    uint8_t protocol = 0;
    route_type type = route_type::unicast;
};

// A next-hop list's hash: FNV-1a over the fields (not the bytes: nexthop
// has padding).
uint64_t table::hops_hash::operator()(const std::vector<nexthop> &hops) const
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void *p, size_t n) {
        for (size_t k = 0; k < n; ++k)
            h = (h ^ static_cast<const uint8_t *>(p)[k]) * 1099511628211ull;
    };
    for (const nexthop &n : hops) {
        mix(&n.gateway.family, 1);
        mix(n.gateway.bytes, sizeof n.gateway.bytes);
        mix(&n.ifindex, sizeof n.ifindex);
        mix(&n.weight, sizeof n.weight);
        mix(&n.dead, 1);
    }
    return h;
}

// A prefix's routes, in order: nearly always one, which the entry holds
// itself; a second spills them all to the heap, and the list comes back
// inline when one is left.  kroute is plain bytes, moved with memmove.
class table::route_list {
public:
    route_list() = default;
    ~route_list() { release(); }
    route_list(route_list &&o) noexcept : size_(o.size_), cap_(o.cap_)
    {
        std::memcpy(static_cast<void *>(&u_), &o.u_, sizeof u_);
        o.size_ = 0;
        o.cap_ = 1;
    }
    route_list(const route_list &) = delete;
    route_list &operator=(const route_list &) = delete;
    route_list &operator=(route_list &&) = delete;

    kroute *begin() { return cap_ > 1 ? u_.heap : &u_.one; }
    kroute *end() { return begin() + size_; }
    const kroute *begin() const { return cap_ > 1 ? u_.heap : &u_.one; }
    const kroute *end() const { return begin() + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    kroute &front() { return *begin(); }
    const kroute &front() const { return *begin(); }
    kroute &operator[](size_t i) { return begin()[i]; }
    const kroute &operator[](size_t i) const { return begin()[i]; }

    kroute *insert(kroute *pos, const kroute &v)
    {
        const size_t at = static_cast<size_t>(pos - begin());
        if (size_ == cap_)
            grow();
        kroute *b = begin();
        std::memmove(static_cast<void *>(b + at + 1), b + at, (size_ - at) * sizeof(kroute));
        b[at] = v;
        size_++;
        return b + at;
    }
    void erase(kroute *pos)
    {
        kroute *b = begin();
        const size_t at = static_cast<size_t>(pos - b);
        std::memmove(static_cast<void *>(b + at), b + at + 1, (size_ - at - 1) * sizeof(kroute));
        size_--;
        fit();
    }
    // Removes the routes `gone` picks, keeping the others' order; how many.
    template <class P> size_t erase_if(P gone)
    {
        kroute *b = begin(), *e = end();
        kroute *kept = std::remove_if(b, e, gone);
        const size_t n = static_cast<size_t>(e - kept);
        size_ -= static_cast<uint32_t>(n);
        fit();
        return n;
    }

private:
    void grow()
    {
        const uint32_t cap = cap_ * 2;
        auto *heap = static_cast<kroute *>(std::malloc(size_t{cap} * sizeof(kroute)));
        if (heap == nullptr) {
            std::fprintf(stderr, "fabricd-sim: out of memory for a prefix's routes\n");
            std::abort();
        }
        std::memcpy(static_cast<void *>(heap), begin(), size_ * sizeof(kroute));
        release();
        u_.heap = heap;
        cap_ = cap;
    }
    // Back inline when one route (or none) is left.
    void fit()
    {
        if (cap_ == 1 || size_ > 1)
            return;
        kroute *heap = u_.heap;
        kroute keep = size_ == 1 ? heap[0] : kroute{};
        std::free(heap);
        u_.one = keep;
        cap_ = 1;
    }
    void release()
    {
        if (cap_ > 1)
            std::free(u_.heap);
        cap_ = 1;
    }
    union storage {
        storage() : one{} {}
        kroute one;
        kroute *heap;
    } u_;
    uint32_t size_ = 0;
    uint32_t cap_ = 1;
};

namespace {

// What a selected route depends on, as the reverse index files it: a
// next-hop object or an interned next-hop list.
enum : uint8_t { dep_none = 0, dep_object = 1, dep_hops = 2 };
uint64_t dep_of(uint8_t kind, uint32_t id) { return uint64_t{kind} << 32 | id; }

} // namespace

// A prefix's routes.  The set of entries orders them by prefix and is the
// only place the prefix is kept; everything but the prefix may change while
// the entry is in the set.
struct table::entry {
    prefix dst;
    mutable bool queued = false; // waits in the work queue
    mutable uint8_t dep_kind = dep_none;
    mutable uint16_t vrf = 0; // at most 65,535 followed tables
    mutable bool alternates = false; // more than one route: in with_alternates_
    mutable bool in_sweep = false;   // waits in a link sync's sweep list
    mutable uint32_t dep_id = 0;
    mutable uint32_t queued_at = 0; // its place in the queue, while queued
    // The entries filed under the same dependency, a list through them.
    mutable entry *dep_prev = nullptr, *dep_next = nullptr;
    mutable route_list routes; // by metric, lowest (the selected one) first
    // Its place in the set of entries, so that removing it needs no search
    // (twenty tree nodes and as many cache misses in a million): the set's
    // iterator, kept as its bytes, since the entry is the set's element and
    // the set's type cannot be complete here (vrf_state::place_of()).
    alignas(void *) mutable unsigned char place[sizeof(void *)] = {};
};

namespace {

struct entry_order {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A &a, const B &b) const
    {
        return prefix_less()(key(a), key(b));
    }
    static const prefix &key(const prefix &p) { return p; }
    template <class E> static auto key(const E &e) -> decltype((e.dst)) { return e.dst; }
};

} // namespace

struct table::vrf_state {
    // The entries' nodes come from the table's pool.
    using entry_set = std::set<entry, entry_order, pool_allocator<entry>>;
    static_assert(sizeof(entry_set::const_iterator) == sizeof(entry::place) &&
                      std::is_trivially_copyable_v<entry_set::const_iterator>,
                  "an entry keeps its place in the set as the iterator's bytes");
    static void set_place(const entry &e, entry_set::const_iterator it) { std::memcpy(e.place, &it, sizeof it); }
    static entry_set::const_iterator place_of(const entry &e)
    {
        entry_set::const_iterator it;
        std::memcpy(&it, e.place, sizeof it);
        return it;
    }

    uint32_t kernel_table = 0;
    uint32_t vrf = 0;
    zolt_db_t *db[2] = {}; // IPv4, IPv6
    int64_t base_bytes[2] = {};
    hash_table *hosts[host_lengths] = {}; // IPv6 /113 .. /128, key: the 16 address bytes
    entry_set entries;
    size_t kernel_routes[2] = {};
    explicit vrf_state(slab_pool *pool) : entries(pool_allocator<entry>(pool)) {}
    size_t prefixes[2] = {};
};

bool table::neigh_key::operator<(const neigh_key &o) const
{
    if (ifindex != o.ifindex)
        return ifindex < o.ifindex;
    if (addr.family != o.addr.family)
        return addr.family < o.addr.family;
    return std::memcmp(addr.bytes, o.addr.bytes, sizeof addr.bytes) < 0;
}

namespace {

// Hands each key of `held` that `seen` lacks to `remove`; the keys are
// collected first, since removing changes `held`.
template <class Map, class Seen, class Remove> void sweep(const Map &held, const Seen &seen, Remove remove)
{
    std::vector<typename Map::key_type> gone;
    for (const auto &kv : held)
        if (!seen.count(kv.first))
            gone.push_back(kv.first);
    // Removing one key may take later ones with it, as an object removal takes emptied groups, so
    // `remove` must accept a key that is no longer held.
    for (const auto &k : gone)
        remove(k);
}

} // namespace

table::table(const config &cfg, std::vector<hal_backend_t *> devices)
    : cfg_(cfg), pool_(std::make_unique<slab_pool>()),
      prog_(std::make_unique<program>(std::move(devices), *this, cfg.tables.size(), cfg.slots, pool_.get())),
      hops_(std::make_unique<hop_pool>())
{
    for (size_t i = 0; i < cfg_.tables.size(); ++i) {
        auto v = std::make_unique<vrf_state>(pool_.get());
        v->kernel_table = cfg_.tables[i];
        v->vrf = static_cast<uint32_t>(i);
        // The databases' nodes come from the pool too (it copies the record).
        zolt_memory_callback_config_t memory{};
        pool_->zolt_callbacks(memory);
        v->db[0] = zolt_db_create_lpm_match(v4_app_name, 0, const_cast<zolt_stride_t *>(v4_strides), 8, 32,
                                            nullptr, nullptr, &memory, nullptr);
        v->db[1] = zolt_db_create_lpm_match(v6_app_name, 0, const_cast<zolt_stride_t *>(v6_strides), 28,
                                            v6_trie_bits, nullptr, nullptr, &memory, nullptr);
        if (v->db[0] == nullptr || v->db[1] == nullptr) {
            std::fprintf(stderr, "fabricd-sim: cannot create the LPM databases\n");
            std::abort();
        }
        for (int f = 0; f < 2; ++f)
            v->base_bytes[f] = held_bytes(v->db[f]);
        for (hash_table *&h : v->hosts)
            h = hash_table_alloc(host_buckets);
        vrfs_.push_back(std::move(v));
    }
}

table::~table() { shutdown(); }

bool table::shutdown()
{
    if (shut_)
        return true;
    shut_ = true;
    sweep_.active = false;
    queue_.clear();
    queue_popped_ = queue_pushed_;
    queue_live_ = 0;
    dep_queue_.clear();
    deps_queued_.clear();
    prog_->remove_all();
    bool balanced = true;
    for (auto &v : vrfs_) {
        for (const entry &e : v->entries) {
            const prefix &p = e.dst;
            if (p.addr.family == 6 && p.len > v6_trie_bits) {
                hash_table_delete(v->hosts[p.len - v6_trie_bits - 1], p.addr.bytes, 16, nullptr);
                continue;
            }
            zolt_db_remove_args_t args{};
            args.mdb = v->db[p.addr.family == 6];
            args.key = p.addr.bytes;
            args.key_bitsize = p.len;
            zolt_db_remove(&args);
        }
        v->entries.clear();
        for (int f = 0; f < 2; ++f) {
            balanced = balanced && held_bytes(v->db[f]) == v->base_bytes[f] && v->db[f]->root_node == nullptr;
            if (zolt_db_destroy_lpm_match(v->db[f]) != ZOLT_SUCCESS)
                balanced = false;
            v->db[f] = nullptr;
        }
        for (hash_table *&h : v->hosts) {
            balanced = balanced && hash_table_count(h) == 0;
            hash_table_free(h, nullptr);
            h = nullptr;
        }
    }
    vrfs_.clear();
    dependents_.clear();
    other_users_.clear();
    with_alternates_.clear();
    sweep_list_.clear();
    sweep_next_ = 0;
    sweep_deps_.clear();
    sweep_listing_ = false;
    other_objects_.clear();
    return balanced;
}

bool table::follows(uint32_t kernel_table) const { return vrf_of(kernel_table) != nullptr; }

table::vrf_state *table::vrf_of(uint32_t kernel_table) const
{
    for (const auto &v : vrfs_)
        if (v->kernel_table == kernel_table)
            return v.get();
    return nullptr;
}

// Through the prefix index, not the ordered set: a handful of trie nodes
// (or one hash lookup for a long IPv6 prefix) instead of a search through a
// million-entry tree, twenty nodes and as many cache misses.
table::entry *table::find_entry(vrf_state &v, const prefix &p) const
{
    if (p.addr.family == 6 && p.len > v6_trie_bits) {
        void *value = nullptr;
        return hash_table_find(v.hosts[p.len - v6_trie_bits - 1], p.addr.bytes, 16, &value)
                   ? static_cast<entry *>(value)
                   : nullptr;
    }
    entry *e = longest_match(v, p.addr, p.len);
    return e != nullptr && e->dst.len == p.len ? e : nullptr;
}

table::entry *table::make_entry(vrf_state &v, const prefix &p)
{
    entry fresh;
    fresh.dst = p;
    fresh.vrf = static_cast<uint16_t>(v.vrf);
    const auto at = v.entries.insert(std::move(fresh)).first;
    vrf_state::set_place(*at, at);
    entry *raw = const_cast<entry *>(&*at);
    if (p.addr.family == 6 && p.len > v6_trie_bits) {
        hash_table_add(v.hosts[p.len - v6_trie_bits - 1], p.addr.bytes, 16, raw);
    } else {
        zolt_db_add_args_t args{};
        args.mdb = v.db[p.addr.family == 6];
        args.key = p.addr.bytes;
        args.key_bitsize = p.len;
        args.data = raw;
        if (zolt_db_add(&args) != ZOLT_SUCCESS) {
            std::fprintf(stderr, "fabricd-sim: libzolt refused %s\n", to_string(p).c_str());
            std::abort();
        }
    }
    v.prefixes[p.addr.family == 6]++;
    return raw;
}

void table::drop_entry(vrf_state &v, entry *e)
{
    unlink(e);
    if (e->alternates)
        with_alternates_.erase(e);
    if (e->in_sweep) {
        // Only the sweep drops entries while it runs, once it has taken
        // them off its list; should anything else, its place is emptied.
        auto it = std::find(sweep_list_.begin() + static_cast<std::ptrdiff_t>(sweep_next_), sweep_list_.end(), e);
        if (it != sweep_list_.end())
            *it = nullptr;
    }
    prog_->clear({v.vrf, e->dst});
    const prefix p = e->dst;
    if (e->queued) {
        queue_[e->queued_at - queue_popped_] = nullptr;
        queue_live_--;
    }
    if (p.addr.family == 6 && p.len > v6_trie_bits) {
        hash_table_delete(v.hosts[p.len - v6_trie_bits - 1], p.addr.bytes, 16, nullptr);
    } else {
        zolt_db_remove_args_t args{};
        args.mdb = v.db[p.addr.family == 6];
        args.key = p.addr.bytes;
        args.key_bitsize = p.len;
        zolt_db_remove(&args);
    }
    v.entries.erase(vrf_state::place_of(*e));
    v.prefixes[p.addr.family == 6]--;
}

// ---- The reverse index ----------------------------------------------------------

// An entry is filed under its selected route's object, or else under its
// next-hop list; the other routes are filed only by the objects they use.
void table::relink(entry *e)
{
    uint8_t kind = dep_none;
    uint32_t id = 0;
    if (!e->routes.empty()) {
        const kroute &sel = e->routes.front();
        kind = sel.nh_id != 0 ? dep_object : sel.hops != 0 ? dep_hops : dep_none;
        id = sel.nh_id != 0 ? sel.nh_id : sel.hops;
    }
    if (kind != e->dep_kind || id != e->dep_id) {
        unfile(e);
        if (kind != dep_none) {
            e->dep_kind = kind;
            e->dep_id = id;
            entry *&head = dependents_[dep_of(kind, id)];
            e->dep_next = head;
            if (head != nullptr)
                head->dep_prev = e;
            head = e;
        }
    }
    // The entries with routes that are not selected (rare: a metric stack
    // or several routes of one metric), for a link sync's sweep.
    if (const bool alt = e->routes.size() > 1; alt != e->alternates) {
        e->alternates = alt;
        if (alt)
            with_alternates_.insert(e);
        else
            with_alternates_.erase(e);
    }
    // The routes that are not selected, by the objects they use.
    drop_other_users(e);
    for (size_t i = 1; i < e->routes.size(); ++i)
        if (uint32_t o = e->routes[i].nh_id; o != 0) {
            other_users_.insert({o, e});
            other_objects_.insert({e, o});
        }
}

void table::drop_other_users(entry *e)
{
    if (other_objects_.empty())
        return;
    auto mine = other_objects_.lower_bound({e, 0});
    while (mine != other_objects_.end() && mine->first == e) {
        other_users_.erase({mine->second, e});
        mine = other_objects_.erase(mine);
    }
}

void table::unlink(entry *e)
{
    drop_other_users(e);
    unfile(e);
}

// Takes e off the list of entries of its selected route's dependency.
void table::unfile(entry *e)
{
    if (e->dep_kind == dep_none)
        return;
    if (e->dep_prev != nullptr) {
        e->dep_prev->dep_next = e->dep_next;
    } else {
        auto head = dependents_.find(dep_of(e->dep_kind, e->dep_id));
        if (e->dep_next != nullptr)
            head->second = e->dep_next;
        else
            dependents_.erase(head);
    }
    if (e->dep_next != nullptr)
        e->dep_next->dep_prev = e->dep_prev;
    e->dep_prev = e->dep_next = nullptr;
    e->dep_kind = dep_none;
    e->dep_id = 0;
}

void table::drop_route(const kroute &kr) { hops_->release(kr.hops); }

size_t table::remove_routes(entry *e, const std::function<bool(const kroute &)> &gone)
{
    const size_t n = e->routes.erase_if([&](const kroute &kr) {
        if (!gone(kr))
            return false;
        drop_route(kr);
        return true;
    });
    vrfs_[e->vrf]->kernel_routes[e->dst.addr.family == 6] -= n;
    return n;
}

// A link, object or neighbour may have a million routes through it: they are
// queued (each once) and work() re-resolves them in slices.  Changes that
// arrive while an entry waits need no care: refresh() reads the state as it
// is when the entry's turn comes, so an entry changed meanwhile (its own
// event refreshes it at once) is refreshed as it now is, and one removed
// leaves an empty place (one made again at its prefix was refreshed when it
// was made).  An entry filed under what its route depended on before it
// changed is refreshed by that change itself, so the index never misses one.
void table::queue_later(uint64_t dep)
{
    if (deps_queued_.insert(dep).second)
        dep_queue_.push_back(dep);
}

void table::queue_dependents(uint64_t dep)
{
    auto head = dependents_.find(dep);
    if (head == dependents_.end())
        return;
    for (entry *e = head->second; e != nullptr; e = e->dep_next)
        queue(e);
}

// The lists and objects are few (hundreds, against a million routes): a
// link or neighbour change looks through them all, then queues the entries
// of those that name it.  A route whose object the table does not know
// resolves through what the kernel said of it: those are queued too.
void table::refresh_through(const std::function<bool(const nexthop &)> &touches)
{
    for (uint64_t d : deps_through(touches))
        queue_later(d);
}

// The reverse index's keys of the next-hop lists and objects with a next hop
// that `touches` picks, and of the objects the table does not know (their
// routes resolve through what the kernel said of them).
std::vector<uint64_t> table::deps_through(const std::function<bool(const nexthop &)> &touches) const
{
    std::vector<uint64_t> deps;
    hops_->each([&](hop_pool::id id, const std::vector<nexthop> &hops) {
        if (std::any_of(hops.begin(), hops.end(), touches))
            deps.push_back(dep_of(dep_hops, id));
    });
    for (const auto &[id, o] : objects_)
        if (object_through(o, touches))
            deps.push_back(dep_of(dep_object, id));
    for (const auto &[dep, head] : dependents_)
        if (dep >> 32 == dep_object && !objects_.count(static_cast<uint32_t>(dep)))
            deps.push_back(dep);
    return deps;
}

bool table::object_through(const nh_object &o, const std::function<bool(const nexthop &)> &touches) const
{
    if (o.group.empty())
        return !o.blackhole && touches(o.single);
    return std::any_of(o.group.begin(), o.group.end(), [&](const nh_object::member &m) {
        auto mo = objects_.find(m.id);
        return mo != objects_.end() && mo->second.group.empty() && !mo->second.blackhole &&
               touches(mo->second.single);
    });
}

// An object's routes, and those of the groups it is a member of.
void table::refresh_object_users(uint32_t id)
{
    queue_later(dep_of(dep_object, id));
    for (const auto &[gid, g] : objects_)
        if (std::any_of(g.group.begin(), g.group.end(), [id](const nh_object::member &m) { return m.id == id; }))
            queue_later(dep_of(dep_object, gid));
}

void table::queue(entry *e)
{
    if (e->queued)
        return;
    e->queued = true;
    e->queued_at = queue_pushed_++;
    queue_.push_back(e);
    queue_live_++;
}

bool table::work(size_t budget)
{
    if (shut_)
        return false;
    prog_->fix_refused();
    size_t done = sweep_.active ? sweep_routes(budget) : 0;
    // A dependency's entries are queued in a step of their own (tens of
    // thousands may share one next-hop list); its routes' turns come after
    // those queued before.
    while (done < budget && !dep_queue_.empty()) {
        const uint64_t dep = dep_queue_.front();
        dep_queue_.pop_front();
        deps_queued_.erase(dep);
        queue_dependents(dep);
        ++done;
    }
    while (done < budget && !queue_.empty()) {
        entry *e = queue_.front();
        queue_.pop_front();
        queue_popped_++;
        if (e == nullptr)
            continue; // removed since: nothing to do
        ++done;
        queue_live_--;
        e->queued = false;
        refresh(e);
    }
    return pending_work();
}

// ---- Resolution and programming ---------------------------------------------------

bool table::resolve(const kroute &kr, std::vector<nexthop> &out, bool &blackhole) const
{
    out.clear();
    blackhole = false;
    if (kr.nh_id == 0) {
        out = hops_->at(kr.hops);
        return true;
    }
    auto o = objects_.find(kr.nh_id);
    if (o == objects_.end()) {
        // Not known (yet): what the kernel resolved it to, if it said.
        out = hops_->at(kr.hops);
        return !out.empty();
    }
    if (o->second.blackhole) {
        blackhole = true;
        return true;
    }
    if (o->second.group.empty()) {
        out.push_back(o->second.single);
        return true;
    }
    for (const nh_object::member &m : o->second.group) {
        auto mo = objects_.find(m.id);
        if (mo == objects_.end() || mo->second.blackhole || !mo->second.group.empty())
            continue;
        nexthop n = mo->second.single;
        n.weight = m.weight;
        out.push_back(n);
    }
    return !out.empty();
}

// The device port of an interface, by its name; nothing for an unknown link or a name that means
// no port. It reads `links_`, so apply_link calls it both before and after changing that map.
std::optional<int> table::port_of(int ifindex) const
{
    auto l = links_.find(ifindex);
    if (l == links_.end())
        return std::nullopt;
    const std::string &name = l->second.name;
    // The configured map wins over the name: with swp3 mapped to 7, the answer is 7.
    auto m = cfg_.port_map.find(name);
    if (m != cfg_.port_map.end())
        return m->second;
    // Accepts "swp" and one or two digits without a leading zero: swp0 and swp12 pass, swp07 and
    // swp1s0 do not.
    if (name.size() > 3 && name.size() <= 5 && name.compare(0, 3, "swp") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos && (name.size() == 4 || name[3] != '0')) {
        int n = std::stoi(name.substr(3));
        // Two digits can still be beyond the last port; such an interface has none.
        if (n < HAL_PORTS_PER_DEVICE)
            return n;
    }
    return std::nullopt;
}

void table::refresh(entry *e)
{
    vrf_state &v = *vrfs_[e->vrf];
    if (e->routes.empty()) {
        drop_entry(v, e);
        return;
    }
    relink(e);
    const kroute &sel = e->routes[0];
    std::vector<nexthop> hops;
    bool blackhole = false;
    bool resolved = resolve(sel, hops, blackhole);
    // Why the route stays in software, if it does (a static word): the
    // devices may still hand its packets to the CPU.
    const char *reason = nullptr;
    if (sel.type != route_type::unicast || blackhole) {
        reason = "no-drop"; // the devices' route records cannot say "drop"
    } else if (!resolved) {
        reason = "unresolved";
    }
    hw_route hw;
    hw.key = {v.vrf, e->dst};
    hw.metric = sel.metric;
    hw.protocol = sel.protocol;
    for (size_t i = 0; reason == nullptr && i < hops.size(); ++i) {
        const nexthop &n = hops[i];
        std::optional<int> port = port_of(n.ifindex);
        if (!port) {
            reason = "not-a-port";
            break;
        }
        auto l = links_.find(n.ifindex);
        if (n.dead || (l != links_.end() && !l->second.up))
            continue; // the kernel does not forward through it either
        hw_nexthop h;
        h.gateway = n.gateway;
        h.port = static_cast<uint32_t>(*port);
        h.weight = n.weight;
        if (n.gateway.family != 0) {
            auto nb = neighbours_.find({n.ifindex, n.gateway});
            if (nb != neighbours_.end() && nb->second.valid)
                std::memcpy(h.mac, nb->second.mac, sizeof h.mac);
        }
        hw.nexthops.push_back(h);
    }
    if (reason == nullptr && hw.nexthops.empty())
        reason = "link-down";
    if (reason != nullptr)
        hw.nexthops.clear();
    prog_->set(hw, reason);
}

// ---- Applying changes -------------------------------------------------------------

void table::apply(const change &c)
{
    if (shut_)
        return;
    // The session holds its events until the sweep is done; a caller that
    // does not gets the same order: the sweep's removals first.
    while (sweep_.active)
        sweep_routes(SIZE_MAX);
    events_++;
    std::visit(
        [&](const auto &rec) {
            using T = std::decay_t<decltype(rec)>;
            if constexpr (std::is_same_v<T, route>)
                apply_route(rec, c.removed, c.at);
            else if constexpr (std::is_same_v<T, nh_object>)
                apply_object(rec, c.removed);
            else if constexpr (std::is_same_v<T, link>)
                apply_link(rec, c.removed);
            else
                apply_neighbour(rec, c.removed);
        },
        c.rec);
}

// A prefix holds its routes by metric, several of one metric in the kernel's
// order; the kernel forwards by the first.  IPv4 places an added one as the
// message's flags say (see `place`).  IPv6 merges gateway routes into one
// multipath route per metric (see joins_multipath): one arrives as the whole
// multipath route and takes that route's place.  Any other IPv6 route goes
// after those of its metric, whatever the flags, and an IPv6 replace takes
// the place of the first route of its kind (multipath or not), else of the
// first.  In either family a route the same as one held (an event the dump
// already showed, applied after it) takes that one's place, and a removal
// takes out the route it describes, or the only one of its metric.  A dump
// lists the routes in the kernel's order: each dumped route goes after those
// the dump confirmed.  A dumped route the same as one the dump already
// confirmed is that route listed again, and takes its place: the kernel's
// dump, resumed after the routes changed under it, walks them again from the
// start and skips as many as it had sent, so it lists some twice (the IPv6
// one does when routes change during it), and does not mark the dump
// interrupted.  Added as another route, it would stay (confirmed) where the
// kernel has one.
void table::apply_route(const route &r, bool removed, place at)
{
    vrf_state *v = vrf_of(r.table);
    if (v == nullptr) {
        ignored_["table"]++;
        return;
    }
    if (r.dst.addr.family != 4 && r.dst.addr.family != 6) {
        ignored_["family"]++;
        return;
    }
    const prefix p = masked(r.dst.addr, r.dst.len);
    const int f = p.addr.family == 6;
    entry *e = find_entry(*v, p);
    // A link sync's dump lists only the routes through its links, so it
    // cannot say where a route it lists and the table lacks stands among the
    // others of its prefix, or which it replaced.  No event was lost since
    // the last sync (a loss asks for a sync of everything), so such a route
    // came after the link sync began, and its event, held until the sweep is
    // over, brings it in its place: the dump only confirms what is held.
    const bool confirm_only = syncing_ && !sync_links_.empty();
    if (e == nullptr && (removed || confirm_only))
        return;
    if (e == nullptr)
        e = make_entry(*v, p);
    auto lo = std::lower_bound(e->routes.begin(), e->routes.end(), r.metric,
                               [](const kroute &k, uint32_t m) { return k.metric < m; });
    auto hi = std::find_if(lo, e->routes.end(), [&](const kroute &k) { return k.metric != r.metric; });
    auto joins = [this](const kroute &k) { return joins_multipath(k.type, k.nh_id, hops_->at(k.hops)); };
    // The route of [from, to) that r describes (else `to`): the same route, or
    // for IPv6 the multipath route a gateway route joins or leaves.
    auto described = [&](auto from, auto to) {
        auto it = std::find_if(from, to,
                               [&](const kroute &k) { return same_alias(k.type, k.nh_id, hops_->at(k.hops), r); });
        if (it == to && f && joins_multipath(r))
            it = std::find_if(from, to, joins);
        return it;
    };
    if (removed) {
        // One that names no next hop takes the only route of its metric; one
        // that names another route's (a removal the dump showed already,
        // applied after it) leaves what is held.
        auto it = described(lo, hi);
        if (it == hi && hi - lo == 1 && r.nexthops.empty() && r.nh_id == 0)
            it = lo;
        if (it == hi)
            return;
        // An IPv6 removal naming one of a multipath route's next hops takes
        // out that next hop only (one the route does not have: nothing).
        const std::vector<nexthop> &hops = hops_->at(it->hops);
        if (p.addr.family == 6 && r.nexthops.size() == 1 && hops.size() > 1) {
            auto h = std::find_if(hops.begin(), hops.end(), [&](const nexthop &n) {
                return n.gateway == r.nexthops[0].gateway && n.ifindex == r.nexthops[0].ifindex;
            });
            if (h != hops.end()) {
                std::vector<nexthop> left = hops;
                left.erase(left.begin() + (h - hops.begin()));
                const hop_pool::id was = it->hops;
                it->hops = hops_->intern(left);
                hops_->release(was);
                refresh(e);
            }
            return;
        }
        drop_route(*it);
        e->routes.erase(it);
        v->kernel_routes[f]--;
        refresh(e);
        return;
    }
    kroute kr;
    kr.metric = r.metric;
    kr.nh_id = r.nh_id;
    kr.protocol = r.protocol;
    kr.type = r.type;
    kr.mark = sync_mark_;
    // The place it takes (`taken`) or goes before (`before`).
    auto taken = e->routes.end(), before = e->routes.end();
    bool moved = false; // a route held was moved to another place
    if (confirm_only) {
        // A route held keeps its place (its flags may have changed).
        taken = described(lo, hi);
        if (taken == hi)
            return;
    } else if (syncing_) {
        auto confirmed_end = std::find_if(lo, hi, [this](const kroute &k) { return k.mark != sync_mark_; });
        auto again = described(lo, confirmed_end);
        auto same = described(confirmed_end, hi);
        if (again != confirmed_end) {
            taken = again;
        } else if (same != hi) {
            moved = same != confirmed_end;
            std::rotate(confirmed_end, same, same + 1);
            taken = confirmed_end;
        } else {
            before = confirmed_end;
        }
    } else if (f && at == place::replace && lo != hi) {
        const bool multipath = joins_multipath(r);
        auto kind = std::find_if(lo, hi, [&](const kroute &k) { return joins(k) == multipath; });
        taken = kind != hi ? kind : lo;
    } else if (auto same = described(lo, hi); same != hi) {
        taken = same;
    } else if (f) {
        before = hi;
    } else if (at == place::replace && lo != hi) {
        taken = lo;
    } else {
        before = at == place::append ? hi : lo;
    }
    kr.hops = hops_->intern(r.nexthops);
    if (taken != e->routes.end()) {
        const bool unchanged = !moved && taken->hops == kr.hops && taken->nh_id == kr.nh_id &&
                               taken->protocol == kr.protocol && taken->type == kr.type;
        drop_route(*taken);
        *taken = kr;
        // The same route again (a resync's dump confirming what the table
        // holds, or an event the dump showed already): nothing to re-resolve
        // or program, which keeps a resync of a full table cheap.
        if (unchanged)
            return;
    } else {
        e->routes.insert(before, kr);
        v->kernel_routes[f]++;
    }
    refresh(e);
}

void table::remove_routes_using(uint32_t nh_id)
{
    std::vector<entry *> users;
    auto head = dependents_.find(dep_of(dep_object, nh_id));
    if (head != dependents_.end())
        for (entry *e = head->second; e != nullptr; e = e->dep_next)
            users.push_back(e);
    for (auto it = other_users_.lower_bound({nh_id, nullptr}); it != other_users_.end() && it->first == nh_id; ++it)
        if (it->second->dep_kind != dep_object || it->second->dep_id != nh_id) // not listed above
            users.push_back(it->second);
    for (entry *e : users) {
        remove_routes(e, [nh_id](const kroute &kr) { return kr.nh_id == nh_id; });
        refresh(e);
    }
}

void table::apply_object(const nh_object &o, bool removed)
{
    if (syncing_)
        seen_objects_.insert(o.id);
    if (!removed) {
        auto [it, added] = objects_.try_emplace(o.id, o);
        nh_object &held = it->second;
        // The same object again (a sync's dump, or an event the dump showed
        // already): its routes resolve as they did.
        if (!added && held == o)
            return;
        held = o;
        refresh_object_users(o.id);
        return;
    }
    if (objects_.erase(o.id) == 0)
        return;
    // The kernel deletes the routes that use the object, and takes it out of
    // the groups it is a member of (a group left empty goes too).
    remove_routes_using(o.id);
    std::vector<uint32_t> emptied, shrunk;
    for (auto &[id, g] : objects_) {
        size_t before = g.group.size();
        if (before == 0)
            continue;
        std::erase_if(g.group, [&](const nh_object::member &m) { return m.id == o.id; });
        if (g.group.empty())
            emptied.push_back(id);
        else if (g.group.size() != before)
            shrunk.push_back(id);
    }
    for (uint32_t id : shrunk)
        queue_later(dep_of(dep_object, id));
    for (uint32_t id : emptied) {
        nh_object gone;
        gone.id = id;
        apply_object(gone, true);
    }
}

void table::apply_link(const link &l, bool removed)
{
    if (syncing_)
        seen_links_.insert(l.ifindex);
    auto old = links_.find(l.ifindex);
    // -1: no port.
    const int old_port = old == links_.end() ? -1 : port_of(l.ifindex).value_or(-1);
    bool changed = old == links_.end() || old->second.name != l.name || old->second.up != l.up || removed;
    if (removed) {
        if (old == links_.end())
            return;
        links_.erase(old);
    } else {
        links_[l.ifindex] = l;
    }
    const int port = removed ? -1 : port_of(l.ifindex).value_or(-1);
    if (old_port >= 0 && old_port != port)
        prog_->set_port_link(old_port, false);
    if (port >= 0)
        prog_->set_port_link(port, l.up);
    if (!changed)
        return;
    refresh_through([i = l.ifindex](const nexthop &n) { return n.ifindex == i; });
}

void table::apply_neighbour(const neighbour &n, bool removed)
{
    const neigh_key nk{n.ifindex, n.addr};
    if (syncing_)
        seen_neighbours_.insert(nk);
    auto old = neighbours_.find(nk);
    if (removed) {
        if (old == neighbours_.end())
            return;
        neighbours_.erase(old);
    } else {
        if (old != neighbours_.end() && old->second.valid == n.valid &&
            std::memcmp(old->second.mac, n.mac, sizeof n.mac) == 0)
            return;
        neighbours_[nk] = n;
    }
    refresh_through([&nk](const nexthop &h) { return h.ifindex == nk.ifindex && h.gateway == nk.addr; });
}

// ---- Syncs: mark, confirm, sweep ---------------------------------------------------

void table::begin_sync()
{
    if (shut_)
        return;
    start_sync();
    sync_links_.clear();
}

void table::begin_link_sync(const std::vector<int> &links)
{
    if (shut_)
        return;
    start_sync();
    sync_links_ = links;
}

void table::start_sync()
{
    while (sweep_.active) // the sweep before belongs to the sync before
        sweep_routes(SIZE_MAX);
    syncing_ = true;
    syncs_++;
    sync_mark_++; // every route held is now one the dump has not confirmed
    seen_objects_.clear();
    seen_links_.clear();
    seen_neighbours_.clear();
}

void table::end_sync(bool complete)
{
    if (shut_ || !syncing_)
        return;
    syncing_ = false;
    // After a dump that failed or was interrupted, what it did not confirm
    // may still be in the kernel: it stays until a complete sync's sweep (the
    // marks left behind are read by nothing until begin_sync sets them anew).
    if (!complete)
        return;
    if (!sync_links_.empty()) {
        // What the dump could confirm: the routes through the links, whether
        // a next hop of their own or of their object names one.  Found once
        // (lists and objects are few), before the sweep removes objects.
        // When no route goes through them (a port's peer, a link without
        // routes), the objects alone are swept.
        sweep_deps_ = deps_through([this](const nexthop &n) {
            return std::find(sync_links_.begin(), sync_links_.end(), n.ifindex) != sync_links_.end();
        });
        sweep_through_ = {sweep_deps_.begin(), sweep_deps_.end()};
        if (!sweep_deps_.empty())
            begin_link_listing();
        sweep_ = {true, vrfs_.size(), std::nullopt};
        return;
    }
    // The sweep runs in work()'s slices: routes first, then the records.
    sweep_ = {true, 0, std::nullopt};
}

// The entries a link sync's sweep looks at: those whose selected route is
// filed under a list or object through the links (or under an object the
// table does not know, which resolves through its own next hops), and every
// entry with more than one route (its other routes are filed by their
// objects only).  Each once.
// Listed in slices, a list or object a step (tens of thousands of entries
// may share one list): nothing else changes the table while the sweep runs.
void table::begin_link_listing()
{
    sweep_list_.clear();
    sweep_next_ = 0;
    sweep_deps_next_ = 0;
    sweep_listing_ = true;
}

size_t table::list_link_sweep(size_t budget)
{
    size_t done = 0;
    auto take = [this](entry *e) {
        if (!e->in_sweep) {
            e->in_sweep = true;
            sweep_list_.push_back(e);
        }
    };
    for (; done < budget && sweep_deps_next_ < sweep_deps_.size(); ++done) {
        auto head = dependents_.find(sweep_deps_[sweep_deps_next_++]);
        if (head != dependents_.end())
            for (entry *e = head->second; e != nullptr; e = e->dep_next)
                take(e);
    }
    if (sweep_deps_next_ < sweep_deps_.size())
        return done;
    // The other routes' objects need no look: their entries hold more than
    // one route.
    for (entry *e : with_alternates_)
        take(e);
    sweep_deps_.clear();
    sweep_listing_ = false;
    return done + 1;
}

bool table::swept(const kroute &kr) const
{
    if (kr.mark == sync_mark_)
        return false;
    if (sync_links_.empty())
        return true;
    // A route on an object the table knows goes where the object goes (the
    // next hops the kernel listed with it are the object's as they were).
    if (kr.nh_id != 0 && objects_.count(kr.nh_id))
        return sweep_through_.count(dep_of(dep_object, kr.nh_id)) != 0;
    return sweep_through_.count(dep_of(dep_hops, kr.hops)) != 0;
}

// Sweeps up to `budget` entries: a route the dump did not confirm goes.  The
// cursor is the prefix of the next entry to sweep, not an iterator, since the
// map changes between slices: a slice resumes at the first prefix not before
// it, so entries removed meanwhile are skipped, and entries made meanwhile
// hold only confirmed routes (made after begin_sync), whichever side of the
// cursor they fall.  After the last VRF, the objects, neighbours and links go
// in one step (there are few), and the sweep is over.  An entry the sweep
// keeps costs a step through the set; one it changes, a route's removal and
// programming: the budget counts `kept_per_item` kept entries as one, so that
// a slice passing entries it keeps does not spend its time finding its place
// again.
constexpr size_t kept_per_item = 16;

size_t table::sweep_routes(size_t budget)
{
    size_t done = 0, kept = 0;
    // One entry's turn (refresh() may drop e, never another entry).
    auto sweep_one = [&](entry *e) {
        if (remove_routes(e, [this](const kroute &kr) { return swept(kr); }) != 0) {
            refresh(e);
            ++done;
        } else if (++kept == kept_per_item) {
            kept = 0;
            ++done;
        }
    };
    if (sweep_.active && sweep_listing_)
        done += list_link_sweep(budget);
    if (sweep_listing_)
        return done;
    // A link sync's list, in slices (its places never move: an entry the
    // sweep drops has left the list first).
    while (sweep_.active && done < budget && sweep_next_ < sweep_list_.size()) {
        entry *e = sweep_list_[sweep_next_++];
        if (e == nullptr)
            continue;
        e->in_sweep = false;
        sweep_one(e);
    }
    if (sweep_next_ == sweep_list_.size() && !sweep_list_.empty()) {
        sweep_list_.clear();
        sweep_next_ = 0;
    }
    while (sweep_.active && done < budget) {
        if (sweep_.vrf == vrfs_.size()) {
            sweep_.active = false;
            sweep_records();
            break;
        }
        vrf_state &v = *vrfs_[sweep_.vrf];
        auto it = sweep_.from ? v.entries.lower_bound(*sweep_.from) : v.entries.begin();
        while (it != v.entries.end() && done < budget) {
            entry *e = const_cast<entry *>(&*it);
            ++it;
            sweep_one(e);
        }
        if (it == v.entries.end()) {
            sweep_.vrf++;
            sweep_.from.reset();
        } else {
            sweep_.from = it->dst;
        }
    }
    return done;
}

void table::sweep_records()
{
    sweep(objects_, seen_objects_, [this](uint32_t id) {
        nh_object o;
        o.id = id;
        apply_object(o, true);
    });
    if (!sync_links_.empty()) { // a link sync reads no neighbours nor links
        sweep_through_.clear();
        return;
    }
    sweep(neighbours_, seen_neighbours_, [this](const neigh_key &k) {
        neighbour n;
        n.ifindex = k.ifindex;
        n.addr = k.addr;
        apply_neighbour(n, true);
    });
    sweep(links_, seen_links_, [this](int i) {
        link l;
        l.ifindex = i;
        apply_link(l, true);
    });
}

void table::ignored(const std::string &reason) { ignored_[reason]++; }

void table::resynced(resync_cause why) { resyncs_[static_cast<int>(why)]++; }

// ---- Questions ---------------------------------------------------------------------

route_view table::view(const vrf_state &v, const entry &e) const
{
    route_view rv;
    const kroute &sel = e.routes.front();
    rv.table = v.kernel_table;
    rv.dst = e.dst;
    rv.metric = sel.metric;
    rv.type = sel.type;
    rv.nh_id = sel.nh_id;
    bool blackhole = false;
    std::vector<nexthop> hops;
    if (!resolve(sel, hops, blackhole))
        hops = hops_->at(sel.hops);
    if (blackhole && rv.type == route_type::unicast)
        rv.type = route_type::blackhole;
    if (rv.type != route_type::unicast)
        hops.clear();
    // The objects the next hops came from: the route's own, or its group's
    // members that are single next hops, in order, as resolve() takes them.
    std::vector<uint32_t> ids;
    auto o = objects_.find(sel.nh_id);
    if (o != objects_.end() && o->second.group.empty()) {
        ids.push_back(o->first);
    } else if (o != objects_.end()) {
        for (const nh_object::member &m : o->second.group) {
            auto mo = objects_.find(m.id);
            if (mo != objects_.end() && !mo->second.blackhole && mo->second.group.empty())
                ids.push_back(m.id);
        }
    }
    for (size_t i = 0; i < hops.size(); ++i) {
        route_view::hop h;
        static_cast<nexthop &>(h) = hops[i];
        h.nh_id = ids.size() == hops.size() ? ids[i] : 0;
        auto nb = hops[i].gateway.family == 0 ? neighbours_.end() : neighbours_.find({hops[i].ifindex, hops[i].gateway});
        if (nb != neighbours_.end() && nb->second.valid) {
            h.mac_known = true;
            std::memcpy(h.mac, nb->second.mac, sizeof h.mac);
        }
        rv.nexthops.push_back(h);
    }
    program::state st = prog_->state_of({v.vrf, e.dst});
    rv.held = st.held;
    rv.offloaded = st.offloaded;
    rv.reason = st.reason;
    rv.covers = st.covers;
    return rv;
}

route table::as_route(uint32_t kernel_table, const prefix &p, const kroute &kr) const
{
    route r;
    r.table = kernel_table;
    r.dst = p;
    r.metric = kr.metric;
    r.protocol = kr.protocol;
    r.type = kr.type;
    r.nh_id = kr.nh_id;
    r.nexthops = hops_->at(kr.hops);
    return r;
}

// The longest route of v whose prefix holds addr and is at most max_len
// long: the IPv6 host tables (/113 to /128) first, then the trie.
table::entry *table::longest_match(const vrf_state &v, const address &addr, int max_len) const
{
    if (max_len < 0)
        return nullptr;
    if (addr.family == 6) {
        for (int len = max_len; len > v6_trie_bits; --len) {
            prefix p = masked(addr, static_cast<uint8_t>(len));
            void *value = nullptr;
            if (hash_table_find(v.hosts[len - v6_trie_bits - 1], p.addr.bytes, 16, &value))
                return static_cast<entry *>(value);
        }
    }
    zolt_db_lookup_args_t args{};
    args.mdb = v.db[addr.family == 6];
    args.key = addr.bytes;
    args.key_bitsize = static_cast<int16_t>(std::min(max_len, addr.family == 6 ? v6_trie_bits : 32));
    if (zolt_db_lookup(&args) != ZOLT_SUCCESS || args.r_data == nullptr)
        return nullptr;
    return static_cast<entry *>(args.r_data);
}

std::optional<route_view> table::lookup(const address &addr, uint32_t kernel_table) const
{
    vrf_state *v = vrf_of(kernel_table);
    if (v == nullptr || shut_ || (addr.family != 4 && addr.family != 6))
        return std::nullopt;
    entry *e = longest_match(*v, addr, addr.family == 6 ? 128 : 32);
    if (e == nullptr)
        return std::nullopt;
    return view(*v, *e);
}

device_view table::device_lookup(const prefix &p, uint32_t kernel_table) const
{
    device_view dv;
    vrf_state *v = vrf_of(kernel_table);
    if (v == nullptr || shut_ || (p.addr.family != 4 && p.addr.family != 6))
        return dv;
    // The devices hold only kernel routes: the longest one they hold that
    // matches p is p's own route or the nearest held above it.
    program::answer a = prog_->device_answer({v->vrf, p});
    dv.held = a.held;
    dv.dst = a.route.key.dst;
    dv.nexthops = a.route.nexthops;
    return dv;
}

std::string table::port_name(uint32_t port) const
{
    for (const auto &[i, l] : links_)
        if (port_of(i) == static_cast<int>(port))
            return l.name;
    return "port " + std::to_string(port);
}

bool table::covering(const hw_key &k, hw_key &out) const
{
    if (k.vrf >= vrfs_.size() || k.dst.len == 0)
        return false;
    entry *e = longest_match(*vrfs_[k.vrf], k.dst.addr, k.dst.len - 1);
    if (e == nullptr)
        return false;
    out = {k.vrf, e->dst};
    return true;
}

void table::beneath(const hw_key &k, const std::function<walk_next(const prefix &)> &each) const
{
    // Ordered by family, address, length: what lies inside k follows it.
    prefix from = k.dst;
    from.len++;
    beneath_from(k, from, each);
}

void table::beneath_from(const hw_key &k, const prefix &from,
                         const std::function<walk_next(const prefix &)> &each) const
{
    if (k.vrf >= vrfs_.size())
        return;
    const auto &entries = vrfs_[k.vrf]->entries;
    // What lies inside p follows p.
    for (auto it = entries.lower_bound(from); it != entries.end();) {
        const prefix &p = it->dst;
        if (p.addr.family != k.dst.addr.family || !(masked(p.addr, k.dst.len).addr == k.dst.addr))
            return;
        const walk_next next = each(p);
        if (next == walk_next::stop)
            return;
        if (next == walk_next::on || p.len == 0) {
            ++it;
            continue;
        }
        // Past p's subtree: the first address after its range, at length 0.
        prefix after = p;
        after.len = 0;
        const int bytes = p.addr.family == 6 ? 16 : 4;
        int bit = p.len - 1;
        bool carry = true;
        for (int byte = bit / 8; carry && byte >= 0; --byte) {
            const unsigned add = byte == bit / 8 ? 0x80u >> (bit % 8) : 1u;
            const unsigned sum = after.addr.bytes[byte] + add;
            after.addr.bytes[byte] = static_cast<uint8_t>(sum);
            carry = sum > 0xff;
        }
        if (carry || bit / 8 >= bytes)
            return; // p's range ends the family's
        it = entries.lower_bound(after);
    }
}

std::optional<route_view> table::exact(const prefix &p, uint32_t kernel_table) const
{
    vrf_state *v = vrf_of(kernel_table);
    if (v == nullptr || shut_)
        return std::nullopt;
    const entry *e = find_entry(*v, masked(p.addr, p.len));
    if (e == nullptr)
        return std::nullopt;
    return view(*v, *e);
}

std::vector<route_view> table::routes(uint32_t kernel_table, const std::optional<prefix> &under) const
{
    if (!under)
        return routes(kernel_table, nullptr, SIZE_MAX);
    std::vector<route_view> out;
    vrf_state *v = vrf_of(kernel_table);
    if (v == nullptr)
        return out;
    // In the entries' order, the prefixes inside `under` follow it without a
    // gap: same family, same leading bits, as long or longer.
    const prefix top = masked(under->addr, under->len);
    for (auto it = v->entries.lower_bound(top); it != v->entries.end(); ++it) {
        const prefix &p = it->dst;
        if (p.addr.family != top.addr.family || p.len < top.len || !(masked(p.addr, top.len) == top))
            break;
        out.push_back(view(*v, *it));
    }
    return out;
}

std::vector<route_view> table::routes(uint32_t kernel_table, const prefix *after, size_t max,
                                     bool including) const
{
    std::vector<route_view> out;
    vrf_state *v = vrf_of(kernel_table);
    if (v == nullptr)
        return out;
    // The cursor is a prefix, not an iterator: it stays valid whatever the
    // table did to its entries since the last slice.
    auto it = after == nullptr ? v->entries.begin()
              : including    ? v->entries.lower_bound(*after)
                             : v->entries.upper_bound(*after);
    out.reserve(std::min(max, v->entries.size()));
    for (; it != v->entries.end() && out.size() < max; ++it)
        out.push_back(view(*v, *it));
    return out;
}

// An interface with no known name is shown by number, such as "if7".
std::string table::ifname(int ifindex) const
{
    auto l = links_.find(ifindex);
    return l != links_.end() && !l->second.name.empty() ? l->second.name : "if" + std::to_string(ifindex);
}

size_t table::records_held() const
{
    size_t n = objects_.size() + links_.size() + neighbours_.size();
    for (const auto &v : vrfs_)
        n += v->kernel_routes[0] + v->kernel_routes[1];
    return n;
}

stats_lines table::stats() const
{
    stats_lines s;
    auto add = [&s](const std::string &name, uint64_t value) { s.emplace_back(name, std::to_string(value)); };
    for (const auto &v : vrfs_) {
        const std::string t = "table-" + std::to_string(v->kernel_table);
        add(t + "-vrf", v->vrf);
        add(t + "-ipv4-routes", v->kernel_routes[0]);
        add(t + "-ipv4-prefixes", v->prefixes[0]);
        add(t + "-ipv6-routes", v->kernel_routes[1]);
        add(t + "-ipv6-prefixes", v->prefixes[1]);
        add(t + "-zolt-ipv4-bytes", static_cast<uint64_t>(held_bytes(v->db[0])));
        add(t + "-zolt-ipv6-bytes", static_cast<uint64_t>(held_bytes(v->db[1])));
    }
    // Every device holds the same routes: one count serves them all, and
    // each device's lines say so for the operator who reads one device.
    const program::usage u = prog_->usage_of();
    add("offloaded", u.offloaded);
    add("to-cpu", u.to_cpu);
    for (const auto &[reason, n] : u.not_offloaded)
        add("not-offloaded-" + reason, n);
    for (size_t d = 0; d < prog_->device_count(); ++d) {
        const std::string dev = "dev" + std::to_string(d);
        add(dev + "-slots", u.slots);
        add(dev + "-slots-used", u.used);
        add(dev + "-offloaded", u.offloaded);
        add(dev + "-to-cpu", u.to_cpu);
        for (const auto &[reason, n] : u.not_offloaded)
            add(dev + "-not-offloaded-" + reason, n);
    }
    add("next-hop-objects", objects_.size());
    add("links", links_.size());
    add("neighbours", neighbours_.size());
    add("devices", prog_->device_count());
    // The small records' pool: what it maps, and how much of it is used.
    const slab_pool::figures &m = pool_->stats();
    add("pool-mapped-bytes", m.slabs * slab_pool::slab_size);
    add("pool-used-bytes", m.block_bytes);
    add("pool-spare-slabs", m.spare_slabs + m.empty_slabs);
    add("events", events_);
    // A sync is counted once it ends; begin_sync() counts the one under way.
    // A sync is under way until its sweep is done.
    const bool under_way = syncing_ || sweep_.active;
    add("syncs", syncs_ - (under_way ? 1 : 0));
    s.emplace_back("syncing", under_way ? "yes" : "no");
    add("work-queued", queue_live_);
    add("work-queued-lists", dep_queue_.size());
    add("resyncs-lost-events", resyncs_[static_cast<int>(resync_cause::lost_events)]);
    add("resyncs-link-change", resyncs_[static_cast<int>(resync_cause::link_change)]);
    add("resyncs-interrupted-dump", resyncs_[static_cast<int>(resync_cause::interrupted_dump)]);
    add("resyncs-failed-dump", resyncs_[static_cast<int>(resync_cause::failed_dump)]);
    uint64_t ignored_total = 0;
    for (const auto &[reason, n] : ignored_)
        ignored_total += n;
    add("ignored", ignored_total);
    for (const auto &[reason, n] : ignored_)
        add("ignored-" + reason, n);
    return s;
}

// ---- The audit -----------------------------------------------------------------------

// A fact's text as a difference line shows it.  What differs is shown as each
// side has it: "kernel ..., table ...".
namespace {

std::string sides(const std::string &kernel, const std::string &mine)
{
    return ": kernel " + kernel + ", table " + mine;
}

std::string route_text(const route &r)
{
    return "table " + std::to_string(r.table) + " " + to_string(r.dst) + " metric " + std::to_string(r.metric);
}

std::string link_text(const link &l, const link &other)
{
    return (l.name != other.name ? l.name + " " : "") + (l.up ? "up" : "down");
}

std::string lladdr_text(const neighbour &n)
{
    char mac[20];
    return n.valid ? "lladdr " + std::string(hal_mac_to_string(n.mac, mac)) : std::string("no lladdr");
}

// Routes of the followed tables, by (table, prefix, metric).
using rkey = std::tuple<uint32_t, prefix, uint32_t>;
struct rkey_less {
    bool operator()(const rkey &a, const rkey &b) const
    {
        if (std::get<0>(a) != std::get<0>(b))
            return std::get<0>(a) < std::get<0>(b);
        if (prefix_less{}(std::get<1>(a), std::get<1>(b)))
            return true;
        if (prefix_less{}(std::get<1>(b), std::get<1>(a)))
            return false;
        return std::get<2>(a) < std::get<2>(b);
    }
};

bool kernel_order(const std::pair<rkey, const route *> &a, const std::pair<rkey, const route *> &b)
{
    return rkey_less()(a.first, b.first);
}

// The audit's steps beside the budget: records indexed, routes merged.
constexpr size_t index_chunk = 2048;
constexpr size_t merge_chunk = 16384;
constexpr size_t first_run = 1024;

// Hands `each` the entries of m after the cursor `after` (from the start
// when empty), moving the cursor, until the budget is spent.  True once the
// walk passed m's end.  The cursor is a key, not an iterator: the map may
// change between two calls.
template <class Map, class Each>
bool walk(const Map &m, std::optional<typename Map::key_type> &after, size_t &budget, Each each)
{
    auto it = after ? m.upper_bound(*after) : m.begin();
    for (; it != m.end() && budget > 0; ++it, --budget) {
        after = it->first;
        each(it->first, it->second);
    }
    return it == m.end();
}

// Hands `each` the first entries of m and removes them, until the budget is
// spent.  True once m is empty.
template <class Map, class Each> bool drain(Map &m, size_t &budget, Each each)
{
    for (; !m.empty() && budget > 0; --budget) {
        each(*m.begin());
        m.erase(m.begin());
    }
    return m.empty();
}

} // namespace

// The dump indexed once (pointers into the caller's dump, which outlives the
// comparison), what of it the walk has not matched yet, and the cursors.
struct table::comparison::state {
    // The kernel's routes sorted by key, those of one key in the kernel's
    // order; a route the walk matched is cleared (null).  A flat array: the
    // dump of a full table is a million routes.
    std::vector<std::pair<rkey, const route *>> kernel;
    // Sorting them: the runs' length, and where the merge pass is.
    std::vector<std::pair<rkey, const route *>> spare;
    size_t run = 0, out = 0, a = 0, b = 0;
    size_t missing_at = 0; // the walk of what the table lacks
    std::map<uint32_t, const nh_object *> kobjects;
    std::map<int, const link *> klinks;
    std::map<neigh_key, const neighbour *> kneighbours;
    const std::vector<record> *dump = nullptr;
    size_t indexed = 0; // records of the dump indexed so far
    enum class phase : uint8_t {
        index, sort, routes, routes_missing, objects, objects_missing, links, links_missing,
        neighbours, neighbours_missing, devices, done
    } at = phase::index;
    size_t vrf = 0; // the routes' walk: the VRF, and the last prefix compared in it
    size_t device = 0; // the devices' phase: the device being compared
    std::unique_ptr<program::device_comparison> on_device; // its comparison, once begun
    std::function<void()> wake; // set: the devices are read on threads of their own
    std::optional<prefix> after_prefix;
    std::optional<uint32_t> after_object;
    std::optional<int> after_link;
    std::optional<neigh_key> after_neighbour;
    std::vector<std::string> diffs;
};

std::string table::hops_text(const std::vector<nexthop> &hops) const
{
    std::string s;
    for (const nexthop &n : hops) {
        if (!s.empty())
            s += " ";
        if (n.gateway.family != 0)
            s += "via " + to_string(n.gateway) + " ";
        s += "dev " + ifname(n.ifindex);
        if (n.weight != 1)
            s += " weight " + std::to_string(n.weight);
        if (n.dead)
            s += " dead";
    }
    return s.empty() ? std::string("no next hop") : s;
}

std::string table::kroute_text(const route &r) const
{
    if (r.type != route_type::unicast)
        return std::string(type_word(r.type));
    if (r.nh_id != 0)
        return "nhid " + std::to_string(r.nh_id);
    return hops_text(r.nexthops);
}

std::string table::object_text(const nh_object &o) const
{
    if (o.blackhole)
        return std::string("blackhole");
    if (o.group.empty())
        return hops_text({o.single});
    std::string s = "group ";
    for (const nh_object::member &m : o.group) {
        if (&m != &o.group.front())
            s += "/";
        s += std::to_string(m.id) + (m.weight != 1 ? "," + std::to_string(m.weight) : "");
    }
    return s;
}

std::string table::neighbour_text(const neighbour &n) const
{
    return to_string(n.addr) + " dev " + ifname(n.ifindex);
}

table::comparison::comparison(const table &t, const std::vector<record> &dump, std::function<void()> wake)
    : t_(t), s_(std::make_unique<state>())
{
    s_->dump = &dump;
    s_->wake = std::move(wake);
}

bool table::comparison::waiting() const { return s_->on_device && s_->on_device->waiting(); }

// Indexes up to 2048 more records of the dump, beside the step's budget (a
// million routes take a second in one go): true once all are.
bool table::comparison::index_step()
{
    const table &t = t_;
    // Room for every route at once (the dump's size bounds them): growing a
    // million-entry array copies it whole in one step.
    if (s_->indexed == 0)
        s_->kernel.reserve(s_->dump->size());
    for (size_t n = 0; s_->indexed < s_->dump->size() && n < index_chunk; ++n) {
        const record &rec = (*s_->dump)[s_->indexed++];
        if (const route *r = std::get_if<route>(&rec)) {
            if (t.follows(r->table) && (r->dst.addr.family == 4 || r->dst.addr.family == 6))
                s_->kernel.emplace_back(rkey{r->table, masked(r->dst.addr, r->dst.len), r->metric}, r);
        } else if (const nh_object *o = std::get_if<nh_object>(&rec)) {
            s_->kobjects[o->id] = o;
        } else if (const link *l = std::get_if<link>(&rec)) {
            s_->klinks[l->ifindex] = l;
        } else if (const neighbour *n = std::get_if<neighbour>(&rec)) {
            s_->kneighbours[{n->ifindex, n->addr}] = n;
        }
    }
    return s_->indexed == s_->dump->size();
}

// Sorts the kernel's routes in slices of at most `merge_chunk` routes a
// step: runs of `first_run` sorted each alone, then merged pairwise, pass
// after pass (ties take the left run first, so the routes of one key keep
// the kernel's order).  True once the routes are one run.
bool table::comparison::sort_step()
{
    state &s = *s_;
    auto &from = s.kernel;
    const size_t n = from.size();
    size_t moved = 0;
    if (s.run == 0) {
        for (; s.out < n && moved < merge_chunk; s.out += first_run, moved += first_run)
            std::stable_sort(from.begin() + static_cast<std::ptrdiff_t>(s.out),
                             from.begin() + static_cast<std::ptrdiff_t>(std::min(s.out + first_run, n)), kernel_order);
        if (s.out < n)
            return false;
        s.run = first_run;
        s.out = 0;
    }
    while (s.run < n && moved < merge_chunk) {
        if (s.out == 0) { // a pass begins: filled in order, without initialising it first
            s.spare.clear();
            s.spare.reserve(n);
        }
        const size_t lo = s.out - s.out % (2 * s.run); // the pair being merged
        const size_t mid = std::min(lo + s.run, n), hi = std::min(lo + 2 * s.run, n);
        if (s.out == lo) {
            s.a = lo;
            s.b = mid;
        }
        for (; s.out < hi && moved < merge_chunk; ++s.out, ++moved) {
            if (s.b == hi || (s.a < mid && !kernel_order(from[s.b], from[s.a])))
                s.spare.push_back(from[s.a++]);
            else
                s.spare.push_back(from[s.b++]);
        }
        if (s.out == n) { // the pass is over
            std::swap(s.kernel, s.spare);
            s.run *= 2;
            s.out = 0;
        }
    }
    if (s.run < n)
        return false;
    s.spare = {};
    return true;
}

table::comparison::~comparison() = default;

bool table::comparison::done() const { return s_->at == state::phase::done; }

std::vector<std::string> &table::comparison::differences() { return s_->diffs; }

// An entry's routes against the kernel's of the same table, prefix and
// metric, each list in the kernel's order (either family may hold several
// per metric), held to the table's order one by one.
void table::comparison::entry_step(uint32_t kernel_table, const prefix &p, const entry &e)
{
    const table &t = t_;
    auto &kernel = s_->kernel;
    for (const kroute &kr : e.routes) {
        const rkey key{kernel_table, p, kr.metric};
        auto it = std::lower_bound(kernel.begin(), kernel.end(), key,
                                   [](const auto &a, const rkey &b) { return rkey_less()(a.first, b); });
        while (it != kernel.end() && it->second == nullptr && !rkey_less()(key, it->first))
            ++it; // matched already
        if (it == kernel.end() || rkey_less()(key, it->first)) {
            s_->diffs.push_back("route not in the kernel: " + route_text(t.as_route(kernel_table, p, kr)));
            continue;
        }
        const route &k = *it->second;
        if (k.type != kr.type || k.nh_id != kr.nh_id ||
            (k.nh_id == 0 && !same_nexthops(k.nexthops, t.hops_->at(kr.hops)))) {
            const route mine = t.as_route(kernel_table, p, kr);
            s_->diffs.push_back("route differs: " + route_text(mine) + sides(t.kroute_text(k), t.kroute_text(mine)));
        }
        it->second = nullptr;
    }
}

void table::comparison::object_step(uint32_t id, const nh_object &o)
{
    auto it = s_->kobjects.find(id);
    if (it == s_->kobjects.end()) {
        s_->diffs.push_back("next-hop object not in the kernel: " + std::to_string(id));
        return;
    }
    const nh_object &k = *it->second;
    if (k.blackhole != o.blackhole || k.group != o.group ||
        (k.group.empty() && !k.blackhole && !(k.single == o.single)))
        s_->diffs.push_back("next-hop object differs: " + std::to_string(id) +
                            sides(t_.object_text(k), t_.object_text(o)));
    s_->kobjects.erase(it);
}

void table::comparison::link_step(int ifindex, const link &l)
{
    auto it = s_->klinks.find(ifindex);
    if (it == s_->klinks.end()) {
        s_->diffs.push_back("link not in the kernel: " + l.name);
        return;
    }
    if (it->second->name != l.name || it->second->up != l.up)
        s_->diffs.push_back("link differs: " + l.name + sides(link_text(*it->second, l), link_text(l, *it->second)));
    s_->klinks.erase(it);
}

// Neighbours: whether the MAC is known, and which.
void table::comparison::neighbour_step(const neigh_key &key, const neighbour &n)
{
    auto it = s_->kneighbours.find(key);
    if (it == s_->kneighbours.end()) {
        s_->diffs.push_back("neighbour not in the kernel: " + t_.neighbour_text(n));
        return;
    }
    const neighbour &k = *it->second;
    if (k.valid != n.valid || (n.valid && std::memcmp(k.mac, n.mac, sizeof n.mac) != 0))
        s_->diffs.push_back("neighbour differs: " + t_.neighbour_text(n) + sides(lladdr_text(k), lladdr_text(n)));
    s_->kneighbours.erase(it);
}

// The phases in compare()'s order; each goes on from its cursor while the
// budget lasts.  What the kernel has and the table lacks is reported once
// the table's side of its kind has been walked.
bool table::comparison::step(size_t budget)
{
    using phase = state::phase;
    state &s = *s_;
    const table &t = t_;
    auto put = [&s](std::string line) { s.diffs.push_back(std::move(line)); };
    if (s.at == phase::index) {
        if (!index_step())
            return false;
        s.at = phase::sort;
    }
    if (s.at == phase::sort) {
        if (!sort_step())
            return false;
        s.at = phase::routes;
    }
    while (budget > 0 && s.at != phase::done) {
        switch (s.at) {
        case phase::routes: {
            // The table's shutdown empties vrfs_: the walk then ends.
            if (s.vrf >= t.vrfs_.size()) {
                s.at = phase::routes_missing;
                break;
            }
            const vrf_state &v = *t.vrfs_[s.vrf];
            auto it = s.after_prefix ? v.entries.upper_bound(*s.after_prefix) : v.entries.begin();
            for (; it != v.entries.end() && budget > 0; ++it, --budget) {
                s.after_prefix = it->dst;
                entry_step(v.kernel_table, it->dst, *it);
            }
            if (it == v.entries.end()) {
                s.vrf++;
                s.after_prefix.reset();
            }
            break;
        }
        case phase::routes_missing:
            for (; s.missing_at < s.kernel.size() && budget > 0; ++s.missing_at, --budget)
                if (const route *r = s.kernel[s.missing_at].second)
                    put("route missing: " + route_text(*r));
            if (s.missing_at == s.kernel.size()) {
                s.kernel = {};
                s.at = phase::objects;
            }
            break;
        case phase::objects:
            if (walk(t.objects_, s.after_object, budget,
                     [&](uint32_t id, const nh_object &o) { object_step(id, o); }))
                s.at = phase::objects_missing;
            break;
        case phase::objects_missing:
            if (drain(s.kobjects, budget,
                      [&](const auto &kv) { put("next-hop object missing: " + std::to_string(kv.first)); }))
                s.at = phase::links;
            break;
        case phase::links:
            if (walk(t.links_, s.after_link, budget, [&](int i, const link &l) { link_step(i, l); }))
                s.at = phase::links_missing;
            break;
        case phase::links_missing:
            if (drain(s.klinks, budget, [&](const auto &kv) { put("link missing: " + kv.second->name); }))
                s.at = phase::neighbours;
            break;
        case phase::neighbours:
            if (walk(t.neighbours_, s.after_neighbour, budget,
                     [&](const neigh_key &k, const neighbour &n) { neighbour_step(k, n); }))
                s.at = phase::neighbours_missing;
            break;
        case phase::neighbours_missing:
            if (drain(s.kneighbours, budget,
                      [&](const auto &kv) { put("neighbour missing: " + t.neighbour_text(*kv.second)); }))
                s.at = phase::devices;
            break;
        case phase::devices:
            // Device by device, each in steps of its own under the same
            // budget (its read of the device's routes ends a step); its
            // lines come once it is done.
            if (s.device < t.prog_->device_count()) {
                if (!s.on_device)
                    s.on_device = std::make_unique<program::device_comparison>(*t.prog_, s.device, s.wake);
                if (!s.on_device->step(budget))
                    break;
                for (std::string &d : s.on_device->differences())
                    put(std::move(d));
                s.on_device.reset();
                s.device++;
            }
            if (s.device >= t.prog_->device_count())
                s.at = phase::done;
            break;
        case phase::index: // both done before the loop
        case phase::sort:
        case phase::done:
            break;
        }
    }
    return s.at == phase::done;
}

std::vector<std::string> table::compare(const std::vector<record> &dump) const
{
    comparison c(*this, dump);
    while (!c.step(SIZE_MAX)) {
    }
    return std::move(c.differences());
}

} // namespace follow
