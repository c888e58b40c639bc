// The follower's software forwarding table: what the kernel's followed routing
// tables hold, kept per table (VRF) in libzolt LPM databases, resolved through
// the kernel's next-hop objects, links and neighbours, and handed to `program`,
// which keeps every device in step.  It is the sink the kernel side feeds.
#pragma once

#include "intern_pool.h"
#include "program.h"
#include "records.h"
#include "sink.h"
#include "slab_pool.h"

#include "fabricd_hal.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <string>
#include <vector>

struct hash_table;
struct zolt_db;

namespace follow {

// What the follower follows and how kernel interfaces map to device ports.
struct config {
    // Kernel routing tables followed, in order; table i is VRF i on the
    // devices.  Default: the main table (254) as VRF 0.
    std::vector<uint32_t> tables{254};
    // IFNAME -> port, for interfaces not named swpN (swpN is port N, 0..63).
    std::map<std::string, int> port_map;
    // How the devices' slots are shared between the followed tables.
    slot_policy slots;
};

// "1,3": the weights of the followed tables' shares of the slots, one per
// table in order (1 to 1000 each).
bool parse_share_list(const std::string &list, size_t tables, std::vector<uint32_t> &shares, std::string &error);
// "254,100" or "main,100": the kernel table ids to follow, each at most once.
bool parse_table_list(const std::string &list, std::vector<uint32_t> &tables, std::string &error);
// Lines "IFNAME PORT" ('#' starts a comment), each interface and each port at
// most once; error "NAME:LINE: what is wrong".
bool parse_port_map(const std::string &text, const std::string &name, std::map<std::string, int> &map,
                    std::string &error);
bool read_port_map(const std::string &path, std::map<std::string, int> &map, std::string &error);

// One route as the control socket shows it: the route the kernel forwards
// with for a prefix (the lowest metric), its next hops in the kernel's order
// (resolved through next-hop objects where it refers to one), and whether the
// devices hold it.
struct route_view {
    // A next hop as shown: what the kernel says, the next-hop object it was
    // resolved from (0 when the route lists it itself), and the gateway's MAC
    // address when the neighbour table knows it.
    struct hop : nexthop {
        uint32_t nh_id = 0;
        bool mac_known = false;
        uint8_t mac[6] = {};
    };
    uint32_t table = 0;
    prefix dst;
    uint32_t metric = 0;
    route_type type = route_type::unicast;
    uint32_t nh_id = 0; // the next-hop object the route refers to, 0 when none
    std::vector<hop> nexthops;
    program::hold held = program::hold::off; // on the devices: forwarding, to the CPU, or not
    bool offloaded = false;                  // held forwarding
    std::string reason; // to the CPU or not held: why (not-a-port, table-full, ...)
    std::optional<prefix> covers; // covers-unoffloaded: a route beneath it the devices do not hold
};

// What the devices do with an address: the route they hold that matches it.
struct device_view {
    program::hold held = program::hold::off; // off: no device route matches
    prefix dst;
    std::vector<hw_nexthop> nexthops;
};

// Counters and sizes for `stats`, in the order they are printed.
using stats_lines = std::vector<std::pair<std::string, std::string>>;

// Next hops through a link that is down, or flagged dead, are withheld from
// the devices; what the kernel drops silently when a link goes down (IPv4
// routes, objects, group members) is not guessed here: the kernel side reads
// again what the link's routes and the objects are (a link sync), and the
// sync's sweep removes what is gone.
class table : public sink, public prefix_index {
    struct entry;
    struct neigh_key;

public:
    table(const config &cfg, std::vector<hal_backend_t *> devices);
    ~table() override; // shutdown()
    table(const table &) = delete;
    table &operator=(const table &) = delete;

    // Removes every route from the devices, empties and destroys every
    // libzolt database and host table.  Idempotent; the table is unusable
    // afterwards.  True when every database's accounted memory came back to
    // what it held when it was created empty.
    bool shutdown();

    // sink
    void begin_sync() override;
    void begin_link_sync(const std::vector<int> &links) override;
    void apply(const change &c) override;
    void end_sync(bool complete) override;
    bool sweeping() const override { return sweep_.active; }
    void ignored(const std::string &reason) override;
    void resynced(resync_cause why) override;

    // The work that is not done inside the call that caused it, so that no
    // call of the loop runs long on a full table: re-resolving the routes
    // that depend on a link, next-hop object or neighbour that changed, and
    // the sweep after a complete sync.  work() does up to `budget` entries
    // (the sweep first) and says whether more is queued; the loop calls it
    // again with the event socket served in between.
    bool work(size_t budget) override;
    bool pending_work() const override
    {
        return sweep_.active || !queue_.empty() || !dep_queue_.empty() || prog_->refused_pending();
    }
    // Entries waiting to be re-resolved (those of the next-hop lists and
    // objects still to expand not counted yet: queued_lists()).
    size_t queued() const { return queue_live_; }
    size_t queued_lists() const { return dep_queue_.size(); }

    // Kernel table ids followed, in VRF order.
    const std::vector<uint32_t> &tables() const { return cfg_.tables; }
    bool follows(uint32_t kernel_table) const;

    // Longest-prefix match of addr in a followed table (IPv6: the /113-/128
    // host tables first, then the trie).
    std::optional<route_view> lookup(const address &addr, uint32_t kernel_table) const;
    // The route of exactly that prefix, if the table has one.
    std::optional<route_view> exact(const prefix &p, uint32_t kernel_table) const;
    // What the devices do with the addresses of p (an address: a full-length
    // prefix) in a followed table: the route they hold that matches them.
    device_view device_lookup(const prefix &p, uint32_t kernel_table) const;
    // The name of the interface a device port stands for ("port N" when none).
    std::string port_name(uint32_t port) const;
    // Every prefix of a followed table with its selected route, sorted by
    // family, address and length; with `under`, only that prefix and the
    // prefixes inside it.
    std::vector<route_view> routes(uint32_t kernel_table, const std::optional<prefix> &under = std::nullopt) const;
    // At most max of a table's routes, from the first prefix that sorts after
    // `after` (from the start when null): a listing resumes from the last
    // prefix it was given, so a large table is listed in bounded slices.
    // The table may change between two calls: prefixes added or removed
    // after the cursor show as they then are; prefixes added behind it are
    // not shown (and those removed behind it were shown already).
    // With `including`, the listing starts at `after` itself.
    std::vector<route_view> routes(uint32_t kernel_table, const prefix *after, size_t max,
                                   bool including = false) const;
    // The interface name the kernel gave ifindex ("if7" when no link is known).
    std::string ifname(int ifindex) const;

    stats_lines stats() const;
    // Mends what a device refused when told after its read (an audit step
    // may have told it): program::fix_refused().
    void fix_refused() { prog_->fix_refused(); }
    // Hands the memory of the small records' pool that nothing uses back
    // to the system (the loop's idle trim calls it).
    void release_memory() { pool_->release(); }
    // The kernel's records the table holds: routes of the followed tables,
    // next-hop objects, links and neighbours.
    size_t records_held() const;

    // Compares a fresh kernel dump with the table: one line per difference
    // (routes of followed tables missing, extra or different, next-hop
    // objects, links), then what each device holds against what the table
    // says is offloaded.  Empty when in sync.
    std::vector<std::string> compare(const std::vector<record> &dump) const;

    // compare() in bounded steps, so that the audit of a large table leaves
    // the loop between them: the dump is indexed once, then the table's
    // entries (VRF by VRF, in prefix order), next-hop objects, links and
    // neighbours are walked from a cursor that is a key, never a pointer,
    // and the devices are compared last, each in steps of its own
    // (program::device_comparison, which says what it makes of changes to
    // the device between two steps).  The table may change between two
    // steps: an entry is compared as it is when the walk reaches it; one
    // added behind the cursor is not compared (its kernel routes then show
    // as missing), one removed before the walk reaches it is not either.
    // Run to its end without a change between steps, it finds exactly
    // compare()'s lines, in its order (compare() is this, in one step).
    class comparison {
    public:
        // t and dump must outlive the comparison; the dump is not copied.
        // With `wake`, each device is read on a thread of its own (what the
        // table tells it meanwhile waits: program::device_comparison):
        // step() returns while waiting() and `wake` is called from that
        // thread when the read is over.
        comparison(const table &t, const std::vector<record> &dump, std::function<void()> wake = {});
        ~comparison();
        comparison(const comparison &) = delete;
        comparison &operator=(const comparison &) = delete;
        // Compares at most `budget` more items (a table entry, an object, a
        // link, a neighbour, a kernel fact the table lacks, a device
        // comparison's item).  True once the comparison is complete.
        bool step(size_t budget);
        bool done() const;
        bool waiting() const;
        // The lines found so far; all of them once done().
        std::vector<std::string> &differences();

    private:
        struct state;
        bool index_step();
        bool sort_step();
        void entry_step(uint32_t kernel_table, const prefix &p, const entry &e);
        void object_step(uint32_t id, const nh_object &o);
        void link_step(int ifindex, const link &l);
        void neighbour_step(const neigh_key &key, const neighbour &n);
        const table &t_;
        std::unique_ptr<state> s_;
    };

    // The devices' side, for tests and the audit.
    const program &devices() const { return *prog_; }

    // prefix_index, over the followed tables' routes
    bool covering(const hw_key &k, hw_key &out) const override;
    void beneath(const hw_key &k, const std::function<walk_next(const prefix &)> &each) const override;
    void beneath_from(const hw_key &k, const prefix &from,
                      const std::function<walk_next(const prefix &)> &each) const override;

private:
    struct kroute;
    struct vrf_state;
    struct hops_hash {
        uint64_t operator()(const std::vector<nexthop> &hops) const;
    };
    using hop_pool = intern_pool<nexthop, hops_hash>;
    class route_list;
    vrf_state *vrf_of(uint32_t kernel_table) const;
    entry *find_entry(vrf_state &v, const prefix &p) const;
    entry *longest_match(const vrf_state &v, const address &addr, int max_len) const;
    entry *make_entry(vrf_state &v, const prefix &p);
    void drop_entry(vrf_state &v, entry *e);
    void apply_route(const route &r, bool removed, place at);
    void apply_object(const nh_object &o, bool removed);
    void apply_link(const link &l, bool removed);
    void apply_neighbour(const neighbour &n, bool removed);
    void remove_routes_using(uint32_t nh_id);
    void refresh(entry *e);               // re-resolve, re-index, re-program
    void queue(entry *e);
    // Queues every entry whose selected route goes through next hops that
    // `touches` picks (a link, a neighbour), or through an object it picks.
    void refresh_through(const std::function<bool(const nexthop &)> &touches);
    std::vector<uint64_t> deps_through(const std::function<bool(const nexthop &)> &touches) const;
    void refresh_object_users(uint32_t id); // the object's routes and its groups'
    void queue_dependents(uint64_t dep);
    void queue_later(uint64_t dep); // its entries queued by work(), in a step of their own
    size_t sweep_routes(size_t budget);   // entries swept; ends the routes' phase
    void sweep_records();                 // objects, neighbours, links not confirmed
    void start_sync();
    // Whether a route the sync did not confirm is the sweep's: any route in
    // a sync of everything, one through the sync's links in a link sync.
    bool swept(const kroute &kr) const;
    // Whether an object (a group through its single members) has a next
    // hop that `touches` picks.
    bool object_through(const nh_object &o, const std::function<bool(const nexthop &)> &touches) const;
    void begin_link_listing();
    size_t list_link_sweep(size_t budget); // steps taken
    void relink(entry *e);                // files e under what its routes depend on
    void unlink(entry *e);                // off the reverse index
    void unfile(entry *e);
    void drop_other_users(entry *e);
    void drop_route(const kroute &kr);    // releases what a route held of the pool
    // Removes e's routes that `gone` picks (counted, their lists released),
    // without refreshing e; how many.
    size_t remove_routes(entry *e, const std::function<bool(const kroute &)> &gone);
    bool resolve(const kroute &r, std::vector<nexthop> &out, bool &blackhole) const;
    std::optional<int> port_of(int ifindex) const;
    route_view view(const vrf_state &v, const entry &e) const;
    // A route as the kernel would describe it, from the table's record.
    route as_route(uint32_t kernel_table, const prefix &p, const kroute &kr) const;
    // The audit's texts of a fact as the table or the kernel has it.
    std::string hops_text(const std::vector<nexthop> &hops) const;
    std::string kroute_text(const route &r) const;
    std::string object_text(const nh_object &o) const;
    std::string neighbour_text(const neighbour &n) const;

    config cfg_;
    // The small records' memory (the databases', the entries', the
    // programming unit's): made first, gone last.
    std::unique_ptr<slab_pool> pool_;
    std::unique_ptr<program> prog_;
    std::vector<std::unique_ptr<vrf_state>> vrfs_;
    std::map<uint32_t, nh_object> objects_;
    std::map<int, link> links_;
    struct neigh_key {
        int ifindex;
        address addr;
        bool operator<(const neigh_key &o) const;
    };
    std::map<neigh_key, neighbour> neighbours_;
    // Next-hop lists, interned: the routes that have the same next hops
    // share one list.
    std::unique_ptr<hop_pool> hops_;
    // The reverse index.  An entry is filed under what its selected route
    // depends on, a next-hop object or an interned next-hop list (links and
    // neighbours reach the entries through the lists and objects that name
    // them); dependents_ holds the first entry of each such list of entries.
    // Routes that are not selected matter only when their object goes (the
    // kernel takes them with it): those few are in other_users_.
    std::unordered_map<uint64_t, entry *> dependents_;
    std::set<std::pair<uint32_t, entry *>> other_users_;  // (object id, entry)
    std::set<std::pair<entry *, uint32_t>> other_objects_; // the same, by entry
    bool syncing_ = false;
    // The routes a sync's dump confirmed carry its number; the others are
    // the sweep's (begin_sync marks them all by counting one up).
    uint32_t sync_mark_ = 0;
    // The sweep after a complete sync, in slices: a cursor per VRF (the
    // prefix where the next slice starts), then the other records at once.
    struct sweep_state {
        bool active = false;
        size_t vrf = 0;
        std::optional<prefix> from; // empty: the VRF's first prefix
    } sweep_;
    // A link sync: its links, and once its dump is read, the next-hop lists
    // and objects through them (deps_through()): what its sweep may remove
    // routes of.
    std::vector<int> sync_links_;
    std::unordered_set<uint64_t> sweep_through_;
    // What a link sync's sweep looks at (list_link_sweep), and its cursor;
    // the lists and objects through the links, whose entries it lists.
    std::vector<entry *> sweep_list_;
    size_t sweep_next_ = 0;
    std::vector<uint64_t> sweep_deps_;
    size_t sweep_deps_next_ = 0;
    bool sweep_listing_ = false;
    // The entries holding more than one route.
    std::unordered_set<entry *> with_alternates_;
    // Entries to re-resolve, each at most once: a queued entry carries
    // `queued` and its place (the count of entries queued before it); one
    // dropped before its turn leaves an empty place, skipped.
    std::deque<entry *> queue_;
    uint32_t queue_pushed_ = 0, queue_popped_ = 0; // counted modulo 2^32
    size_t queue_live_ = 0;                        // the places not empty
    // Next-hop lists and objects whose entries work() is to queue, each once.
    std::deque<uint64_t> dep_queue_;
    std::unordered_set<uint64_t> deps_queued_;
    // What the dump of the sync under way confirmed (routes carry a mark).
    std::set<uint32_t> seen_objects_;
    std::set<int> seen_links_;
    std::set<neigh_key> seen_neighbours_;
    bool shut_ = false;
    uint64_t events_ = 0;
    uint64_t syncs_ = 0;
    uint64_t resyncs_[4] = {}; // by resync_cause
    std::map<std::string, uint64_t> ignored_;
};

// The one-word text of a route type ("unicast", "blackhole", ...).
const char *type_word(route_type t);
// "10.1.0.0/16", "2001:db8::/32"; addresses as inet_ntop writes them.
std::string to_string(const prefix &p);
std::string to_string(const address &a);
// Whether inner is outer or lies inside it (as long or longer, the same
// leading bits, the same family).
bool within(const prefix &inner, const prefix &outer);
bool parse_address(const std::string &text, address &out);
bool parse_prefix(const std::string &text, prefix &out);

} // namespace follow
