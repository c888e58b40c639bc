// Pushes the software table's routes to every device through its operation
// table and keeps what the devices hold meaningful.
//
// The rule, kept at every step on every device: for every address, the
// longest route a device holds is the kernel's choice for that address with
// the kernel's next hops, or an entry that hands the packet to the CPU, or
// there is none.  A device forwards by the longest prefix it holds, so it may
// hold a route only with everything the kernel holds beneath it: each of
// those held too, or caught by a CPU entry.
//
// A device route with no next hops is a CPU entry: the device hands its
// packets to the CPU, which forwards them as the kernel does.  Routes that
// stay in software for a reason other than room (no-drop, not-a-port,
// unresolved, ecmp-width, link-down) get one where a slot is free.
//
// Slots.  Every device holds the same routes; the slots are the smallest
// device's capacity (or fewer, by policy).  Per route the number of routes
// beneath it that the devices do not hold ("holes") is kept as changes
// happen, walking up the covering routes only; a route forwards on the
// devices only while it has none.  When a route gets no slot, every route
// holding above it covers a hole and is taken off (covers-unoffloaded),
// broadest first; the slots they free go to the best routes that may be
// held.  Which routes are best is not arrival order: a route may be held only
// with its subtree, so the most specific go first; then connected and static
// routes before learned ones; and every followed table (VRF) has a share of
// the slots that the others may borrow while it does not need them.
//
// Order of device operations: a more-specific route (or its CPU entry) goes
// on before the route covering it; a covering route comes off before the
// routes beneath it.
#pragma once

#include "growing_map.h"
#include "intern_pool.h"
#include "records.h"

#include "fabricd_hal.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// What the devices should hold for a key.  No next hops: a CPU entry.
struct hw_route {
    hw_key key;
    uint32_t metric = 0;
    uint32_t protocol = 0;
    std::vector<hw_nexthop> nexthops;
    friend bool operator==(const hw_route &, const hw_route &) = default;
};

// A device's route record built from r (released by the caller with
// hal_route_uninit).  The same hw_route always gives the same bytes.
void build_hal_route(const hw_route &r, hal_route_t *out);

// Cheap and noexcept: maps keyed by hw_key do not cache it in their nodes,
// so it is computed again on rehash and lookups.
struct hw_key_hash {
    size_t operator()(const hw_key &k) const noexcept;
};

// The routes' prefix index, which the table keeps: the programming asks it
// for the routes covering a route and for those beneath one.
class prefix_index {
public:
    virtual ~prefix_index() = default;
    // The nearest route whose prefix contains k's and is shorter (same VRF
    // and family).  False when there is none.
    virtual bool covering(const hw_key &k, hw_key &out) const = 0;
    // What a walk beneath a route does after a prefix: go on, leave out the
    // routes beneath that prefix, or stop.
    enum class walk_next : uint8_t { on, skip, stop };
    // Calls each(prefix) for every route strictly beneath k (longer prefixes
    // inside it), in prefix order, as each answer says.
    virtual void beneath(const hw_key &k, const std::function<walk_next(const prefix &)> &each) const = 0;
    // The same walk from `from` (a prefix beneath k) on, the routes before
    // it left out: a walk stopped at a prefix goes on from that prefix.
    virtual void beneath_from(const hw_key &k, const prefix &from,
                              const std::function<walk_next(const prefix &)> &each) const = 0;
};

// How the slots are shared.
struct slot_policy {
    size_t slots = 0; // per device; 0: the devices' own capacity (the smallest)
    // Weight of each VRF's guaranteed share, in VRF order; missing: 1.
    std::vector<uint32_t> shares;
};

class program {
public:
    // pool: where the routes' records come from (null: the C++ runtime);
    // it must outlive the program.
    program(std::vector<hal_backend_t *> devices, const prefix_index &index, size_t vrfs, slot_policy policy = {},
            slab_pool *pool = nullptr);
    ~program(); // remove_all()
    program(const program &) = delete;
    program &operator=(const program &) = delete;

    // The route the kernel forwards with for r.key.  cpu_reason null: the
    // devices forward it by r.nexthops; otherwise it stays in software for
    // that reason (a static word), and the devices may trap it to the CPU.
    void set(const hw_route &r, const char *cpu_reason = nullptr);
    // No kernel route for key any more: off the devices.
    void clear(const hw_key &key);
    // Removes every route from every device.
    void remove_all();

    // An audit may read a device on a thread of its own (its get-routes
    // operation copies all it holds: tens of milliseconds at a full table).
    // Until that read is over nothing else calls the device: what the
    // program tells it meanwhile (adds, updates, removals, port links)
    // waits, in order, and is told when the read ends, as if the device had
    // been busy.  An add or update the device then refuses leaves that
    // device without the route; the rest of what waited is then told at
    // once, and the program takes the route off the others and counts it
    // off (table-full, or refused for an update) at its next change, or
    // when fix_refused() is called, whichever comes first (the audit calls
    // it after each step).
    bool refused_pending() const { return !refused_later_.empty(); }
    void fix_refused(); // nothing when none is pending

    enum class hold : uint8_t { off, fwd, cpu };
    struct state {
        bool known = false; // set() and not cleared since
        hold held = hold::off;
        bool offloaded = false; // every device forwards it (held as fwd)
        // to the CPU: why it stays in software; off: why it is not held
        // (table-full, covers-unoffloaded, refused, no-device, or the CPU
        // reason when no slot was free).
        std::string reason;
        std::optional<prefix> covers; // covers-unoffloaded: a route beneath it not held
    };
    state state_of(const hw_key &key) const;

    // What the devices do with an address whose longest kernel route is
    // `longest`: the route they hold that matches it (that one or the
    // nearest covering one held), or nothing.
    struct answer {
        hold held = hold::off; // off: no device route matches
        hw_route route;        // held: what the devices hold
    };
    answer device_answer(const hw_key &longest) const;

    // A switch port's link on every device (the device tells the daemon
    // through its link callback when the state changes).
    void set_port_link(int port, bool up);
    bool port_up(size_t device, int port) const;

    size_t device_count() const { return devices_.size(); }
    size_t routes_known() const { return routes_.size(); }
    // Routes off the devices that may take a slot when one frees.
    size_t waiting() const;

    // What every device holds, counted as it changes.
    struct usage {
        size_t slots = 0; // the slots the follower uses per device (0: no limit known)
        size_t used = 0;
        size_t offloaded = 0;
        size_t to_cpu = 0;
        std::map<std::string, size_t> not_offloaded; // by reason
    };
    usage usage_of() const;

    // One device's use of its slots, per VRF and family, and its own report.
    struct device_usage {
        size_t slots = 0, used = 0;
        struct held {
            uint32_t vrf = 0;
            uint8_t family = 4;
            size_t forwarding = 0, to_cpu = 0;
        };
        std::vector<held> by_vrf; // VRFs and families holding anything
        size_t ecmp_sets = 0;     // distinct sets of next hops among multipath routes held
        bool reported = false;    // the device has a resource report
        hal_resource_usage_t report{};
    };
    std::vector<device_usage> devices_usage() const;

    // Reads every device's routes (its get-routes operation) and compares
    // them with what this records as held, then checks the rule on each: one
    // line per difference.
    std::vector<std::string> compare_devices() const;
    // The same for device d alone.
    std::vector<std::string> compare_device(size_t d) const;

    // compare_device() in bounded steps, so that the audit of a device that
    // holds thousands of routes leaves the loop between them.  The first
    // step reads the device's routes (its get-routes operation, a copy of
    // them all: the snapshot); the next ones index the snapshot by key, walk
    // the holding sets from a cursor that is a copy of the last route's rank
    // (never a pointer) comparing each route recorded as held, walk the
    // snapshot for what it holds otherwise, check the rule from each
    // forwarding route of the snapshot (a walk stopped halfway goes on from
    // the prefix it stopped at), and release the snapshot.
    //
    // The program may change the devices between two steps.  From the read
    // on, and while the comparison is under way only, the program records
    // every key it adds, updates or removes on the devices, and every key
    // whose place in a holding set moves.  The comparison neither reports a
    // recorded key nor trusts the snapshot for it: no line names it (no
    // missing, differs, extra or holds, no rule check from it), and a rule
    // check that reaches it leaves out what lies beneath it.  The next audit
    // compares those keys.  What the program did not touch is recorded as it
    // was at the read, so every line is a difference the device had then.
    // Run to its end without a change between steps, it finds exactly
    // compare_device()'s lines, in its order (compare_device() is this, in
    // one go).
    class device_comparison {
    public:
        // p must outlive the comparison.
        // With `wake`, the device is read on a thread of its own: step()
        // starts the read and returns; waiting() is true until it is over,
        // and `wake` is called from that thread when it is (it must be
        // safe to call from any thread).  Without, the first step reads.
        device_comparison(const program &p, size_t d, std::function<void()> wake = {});
        ~device_comparison();
        device_comparison(const device_comparison &) = delete;
        device_comparison &operator=(const device_comparison &) = delete;
        // Does at most `budget` more items, counting them off (a route of
        // the snapshot indexed, compared, checked or released, a route
        // recorded as held compared, a prefix the rule check looks at); the
        // read takes what is left of the budget, ending its step.  False
        // only with the budget spent; true once the comparison is complete.
        bool step(size_t &budget);
        bool done() const;
        bool waiting() const;
        // The lines, once done().
        std::vector<std::string> &differences();

    private:
        struct state;
        // The phases, in order: each goes on while the budget lasts, true
        // once it is over.
        bool read(size_t &budget);
        bool index(size_t &budget);
        bool holding(size_t &budget);
        bool extra(size_t &budget);
        bool rule(size_t &budget);
        bool release(size_t &budget);
        const program &p_;
        std::unique_ptr<state> s_;
    };

private:
    // Nearly every route of a full table waits for a slot, so what is kept
    // per route is small: its key once (the map's), an entry of a few words,
    // and a place in its VRF's waiting heap.  What a device holds is never
    // stored: a held route holds exactly what it wants (version_of), because
    // every change of what it wants is programmed, or takes it off, at once.

    // Sets of next hops, shared by every route that has the same list (a
    // full table has a few hundred among a million routes); immutable while
    // used, freed with their last user.  Id 0 is the empty list.
    struct hops_hash {
        uint64_t operator()(const std::vector<hw_nexthop> &hops) const;
    };
    using hop_pool = intern_pool<hw_nexthop, hops_hash>;
    using hops_id = hop_pool::id;

    // Reasons are codes into reasons_: the program's own words first, then
    // the callers' static words as they come (compared by address).
    using reason_code = uint8_t;

    struct entry {
        uint32_t metric = 0;
        uint32_t protocol = 0;
        hops_id hops = 0;              // the kernel's next hops
        uint32_t holes = 0;            // routes beneath it that are off
        uint32_t at = UINT32_MAX;      // in its VRF's waiting heap; UINT32_MAX: not waiting
        reason_code cpu = 0;           // stays in software: why (0: it may forward)
        hold held = hold::off;
        hold filed = hold::off;        // as counted in its VRF's holding set (off: not in it)
        uint8_t off : 2 = 0;           // off: why, a code (none, covers-unoffloaded, table-full)
        uint8_t refused : 1 = 0;       // a device refused its current version
        uint8_t has_covers : 1 = 0;    // covers_ has the hole it was taken off for
    };
    using node = std::pair<const hw_key, entry>;

    // What the devices hold for a held route.  Two versions are equal
    // exactly when the records built from them are.
    struct version {
        uint32_t metric = 0;
        uint32_t protocol = 0;
        hops_id hops = 0;
        friend bool operator==(const version &, const version &) = default;
    };

    // The order in which routes deserve a slot: the greater, the better.
    // Made from a route's entry when compared, so that nothing is copied
    // into the sets.
    struct rank {
        uint8_t cls = 0; // 1: connected or static, 0: learned
        uint8_t len = 0;
        uint8_t fwd = 0; // 1: forwards; a CPU entry of equal rank yields to it
        const hw_key *key = nullptr;
        bool operator<(const rank &o) const;
        bool deserves_less(const rank &o) const; // by class, length and kind only
    };
    static rank rank_of(const node &n);
    struct by_rank {
        bool operator()(const node *a, const node *b) const { return rank_of(*a) < rank_of(*b); }
    };
    // The routes of a VRF that may be held, the best on top: only the best
    // is ever asked for.  Each entry knows its place (entry::at).
    class waiting_heap {
    public:
        void push(node *n);
        void erase(node *n);
        node *top() const { return heap_.front(); }
        bool empty() const { return heap_.empty(); }
        size_t size() const { return heap_.size(); }
        void clear() { std::deque<node *>().swap(heap_); }

    private:
        void place(size_t i, node *n);
        void up(size_t i);
        void down(size_t i);
        // In blocks: a vector of a million would be copied whole (8 MiB and
        // its page faults, inside one change) each time it doubled, and again
        // to shrink; blocks come and go one at a time at the back.
        std::deque<node *> heap_;
    };
    // An operation meant for a device while it is being read.
    struct deferred {
        enum class what : uint8_t { add, update, remove, port } op = what::add;
        hw_key key;
        uint32_t metric = 0, protocol = 0; // port: the port, and 1 for up
        std::vector<hw_nexthop> hops;
        // An update's: what the device holds until it is told.
        uint32_t old_metric = 0, old_protocol = 0;
        std::vector<hw_nexthop> old_hops;
    };
    struct device {
        hal_backend_t *backend = nullptr;
        // Read by a comparison's thread: everything for it waits in `later`.
        mutable bool reading = false;
        mutable std::vector<deferred> later;
        mutable size_t told = 0; // of later, told after the read
        // Keys it holds nothing of though the program may record them held
        // (it refused them when told after its read): a removal of one is
        // not passed on, an add or update of one is an add.
        mutable std::unordered_set<hw_key, hw_key_hash> missing;
        // Its last resource report, for whoever asks while it is read.
        mutable hal_resource_usage_t report{};
    };
    // An add (or update) a device refused when it was told after its read.
    struct refusal {
        hw_key key;
        size_t device = 0;
        bool add = true;
    };
    struct vrf_slots {
        size_t quota = 0;
        size_t held = 0;
        waiting_heap waiting;              // off, nothing beneath off: may be held
        std::set<node *, by_rank> holding; // held, worst first
        size_t fwd[2] = {}, cpu[2] = {};   // held, by family (IPv4, IPv6)
    };

    node *find(const hw_key &k);
    const node *find(const hw_key &k) const;
    std::vector<node *> covering_chain(const hw_key &k);
    uint32_t count_holes(const hw_key &k) const;
    version version_of(const entry &e) const;
    hw_route route_of(const node &n) const;
    reason_code code_of(const char *word);
    reason_code reason_of(const entry &e) const;
    void count(const entry &e, int delta);
    template <typename F> void change(node &n, F &&f);
    void unfile(node &n);
    void file(node &n);
    void set_covers(node &n, const prefix &hole);
    void drop_covers(node &n);
    void holes_changed(std::span<node *const> chain, int delta);
    bool true_hole(const entry &e) const;
    void enforce(std::span<node *const> chain, const node &hole);
    // Records k in the touched sets of the device comparisons under way.
    void touch(const hw_key &k) const;
    // The device operations: to device d at once, or, while d is being
    // read, into its `later`.
    bool to_device(size_t d, deferred::what op, const hw_key &k, const version &v, const hal_route_t *rec,
                   const version *old = nullptr) const;
    // Tells device d (`missing` heeded); after a read (`replay`), a refusal
    // is recorded for fix_refused(), and a refused update leaves nothing.
    bool tell(size_t d, deferred::what op, const hw_key &k, const hal_route_t *rec, const hal_route_t *before,
              bool replay) const;
    void start_read(size_t d) const;
    // Tells the device what waited, in order, `budget` items' worth (an
    // operation counts `replay_cost`, and one at least is told); true once
    // all is told, and the device is the program's again.  Until then what
    // comes waits too.
    bool finish_read(size_t d, size_t &budget) const;
    static constexpr size_t replay_cost = 1;
    bool device_add(const hw_key &k, const version &v);
    bool device_update(const hw_key &k, const version &old, const version &now);
    void device_remove(const hw_key &k, const version &v);
    bool admit(node &n);
    void take_off(node &n, reason_code reason, const version &old);
    bool make_room_for(const node &n);
    bool try_place(node &n);
    void settle();
    bool full() const { return used_ >= slots_; }
    void set_quotas();

    std::vector<device> devices_;
    const prefix_index &index_;
    slot_policy policy_;
    uint32_t ecmp_width_ = 0; // the narrowest device's; 0: no limit known
    size_t slots_ = SIZE_MAX; // SIZE_MAX: no limit known
    size_t used_ = 0;
    std::vector<vrf_slots> vrfs_;
    growing_map<hw_key, entry, hw_key_hash> routes_;
    hop_pool hops_;
    // covers-unoffloaded: the hole a route was taken off for (few have one).
    std::unordered_map<hw_key, prefix, hw_key_hash> covers_;
    std::vector<const char *> reasons_;
    // Counts by state, for usage_of(); off routes by reason code.
    size_t offloaded_ = 0, to_cpu_ = 0;
    std::vector<size_t> off_by_reason_;
    // The keys touched on the devices, one set per device comparison under
    // way (none most of the time).
    mutable std::vector<std::unordered_set<hw_key, hw_key_hash> *> watching_;
    mutable std::vector<refusal> refused_later_;
};

} // namespace follow
