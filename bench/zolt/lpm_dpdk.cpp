// DPDK's rte_lpm (IPv4) and rte_lpm6 (IPv6) as LPM peers.  They run without
// hugepages; each table is sized for the run's data (rules for every prefix,
// exactly the tbl8 groups the table needs plus a little headroom), as an
// application sizing it for a known full table would.  What a structure holds
// is read from DPDK's own heap statistics.
#include "lpm_bench.h"

#include <rte_eal.h>
#include <rte_lcore.h>
#include <rte_lpm.h>
#include <rte_lpm6.h>
#include <rte_malloc.h>

#include <sched.h>

#include <cstdio>
#include <string>
#include <vector>

namespace lpm {

namespace {

bool eal_running = false;

int64_t heap_allocated()
{
    int64_t sum = 0;
    for (unsigned i = 0; i < rte_socket_count(); ++i) {
        rte_malloc_socket_stats st;
        if (rte_malloc_get_socket_stats(rte_socket_id_by_idx(i), &st) == 0)
            sum += static_cast<int64_t>(st.heap_allocsz_bytes);
    }
    return sum;
}

uint32_t with_headroom(size_t groups) { return static_cast<uint32_t>(groups + groups / 32 + 16); }

// DPDK names every table and refuses a name in use.
std::string next_name(const char *kind)
{
    static unsigned serial = 0;
    return std::string(kind) + "_" + std::to_string(serial++);
}

// What the two DPDK tables have in common: creation sized from the table,
// and the heap bytes allocated since just before creation.
template <class F, class Handle, class Config, Handle *(*create_fn)(const char *, int, const Config *),
          void (*free_fn)(Handle *), class Derived>
class DpdkPeer {
public:
    DpdkPeer(Handle *t, int64_t heap0) : t_(t), heap0_(heap0) {}
    DpdkPeer(const DpdkPeer &) = delete;
    DpdkPeer &operator=(const DpdkPeer &) = delete;
    ~DpdkPeer() { free_fn(t_); }

    static std::unique_ptr<Derived> create()
    {
        const std::vector<Prefix<F>> &table = data<F>().table;
        Config cfg{};
        cfg.max_rules = static_cast<uint32_t>(table.size());
        cfg.number_tbl8s = with_headroom(tbl8_groups(table));
        const int64_t heap0 = heap_allocated();
        Handle *t = create_fn(next_name(F::name).c_str(), SOCKET_ID_ANY, &cfg);
        if (!t)
            return nullptr;
        return std::make_unique<Derived>(t, heap0);
    }

    int64_t held_bytes() const { return heap_allocated() - heap0_; }

protected:
    Handle *t_;
    int64_t heap0_;
};

class RteLpm : public DpdkPeer<V4, rte_lpm, rte_lpm_config, rte_lpm_create, rte_lpm_free, RteLpm> {
public:
    using DpdkPeer::DpdkPeer;
    bool add(const Prefix<V4> &p, uint32_t hop) { return rte_lpm_add(t_, p.addr, p.len, hop) == 0; }
    uint32_t lookup(uint32_t a) const
    {
        uint32_t hop;
        return rte_lpm_lookup(t_, a, &hop) == 0 ? hop : 0;
    }
    bool remove(const Prefix<V4> &p) { return rte_lpm_delete(t_, p.addr, p.len) == 0; }
};

class RteLpm6 : public DpdkPeer<V6, rte_lpm6, rte_lpm6_config, rte_lpm6_create, rte_lpm6_free, RteLpm6> {
public:
    using DpdkPeer::DpdkPeer;
    bool add(const Prefix<V6> &p, uint32_t hop) { return rte_lpm6_add(t_, p.addr.b, p.len, hop) == 0; }
    uint32_t lookup(const V6::Addr &a) const
    {
        uint32_t hop;
        return rte_lpm6_lookup(t_, a.b, &hop) == 0 ? hop : 0;
    }
    bool remove(const Prefix<V6> &p) { return rte_lpm6_delete(t_, p.addr.b, p.len) == 0; }
};

} // namespace

bool dpdk_start()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int first_cpu = 0;
    while (first_cpu < CPU_SETSIZE && !CPU_ISSET(first_cpu, &allowed))
        ++first_cpu;
    // One lcore (no worker threads) and no files shared with other DPDK
    // processes: several of these runs may share the machine.
    std::vector<std::string> args = {"bench_lpm", "--no-huge", "--no-pci", "-m", "1024", "--no-telemetry",
                                     "--no-shconf", "-l", std::to_string(first_cpu), "--log-level=lib.eal:error"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    eal_running = rte_eal_init(static_cast<int>(argv.size()), argv.data()) >= 0;
    // EAL pins the calling thread to its lcore; the other peers run unpinned,
    // so the scheduler gets the same freedom for all of them.
    sched_setaffinity(0, sizeof allowed, &allowed);
    if (!eal_running)
        std::fprintf(stderr, "bench_lpm: DPDK's EAL did not start; rte_lpm and rte_lpm6 are left out\n");
    return eal_running;
}

void dpdk_stop()
{
    if (eal_running)
        rte_eal_cleanup();
    eal_running = false;
}

int register_dpdk(Family family)
{
    if (!eal_running)
        return 0;
    if (family == Family::v4)
        register_peer<V4, RteLpm>("rte_lpm", RteLpm::create);
    else
        register_peer<V6, RteLpm6>("rte_lpm6", RteLpm6::create);
    return 1;
}

} // namespace lpm
