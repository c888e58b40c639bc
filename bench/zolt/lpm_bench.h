// The frame every longest-prefix-match peer plugs into.  A peer is a class
// with add, lookup, remove and held_bytes, created by a factory and destroyed
// by its destructor; register_peer gives it four benchmarks on the run's data:
//   <family>/add/<peer>            the whole table into a new structure
//   <family>/lookup_random/<peer>  every random address once per iteration
//   <family>/lookup_hits/<peer>    every address inside a stored prefix
//   <family>/remove/<peer>         the whole table out again
// The loops are templates instantiated in the peer's own source file, so its
// calls inline there and its compile flags (DPDK's) stay with it.
#pragma once

#include "lpm_data.h"

#include <benchmark/benchmark.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lpm {

// The run's data, made once before any benchmark is registered.
void set_data(Dataset<V4> v4, Dataset<V6> v6);
template <class F> const Dataset<F> &data();
template <> const Dataset<V4> &data<V4>();
template <> const Dataset<V6> &data<V6>();

// Resident set of the process, from /proc/self/statm.
int64_t resident_bytes();
// Hands memory freed by earlier peers back to the system, so that the next
// peer's resident growth counts its own pages.
void return_free_heap();

// What one peer answered on one lookup set; the summary checks that all agree.
struct Answers {
    std::string peer;
    uint64_t hits, hop_sum;
};
void record_answers(const std::string &set, const std::string &peer, uint64_t hits, uint64_t hop_sum);
const std::map<std::string, std::vector<Answers>> &answers();

template <class P, class F>
concept Peer = std::destructible<P> &&
    requires(P &p, const P &cp, const Prefix<F> &pfx, const typename F::Addr &a, uint32_t hop) {
        { p.add(pfx, hop) } -> std::same_as<bool>;    // false: refused
        { cp.lookup(a) } -> std::same_as<uint32_t>;   // hop of the longest match, 0: none
        { p.remove(pfx) } -> std::same_as<bool>;      // false: not found or refused
        { cp.held_bytes() } -> std::same_as<int64_t>; // by the structure's own count; -1: cannot tell
    };

// Creates an empty structure; null when creation failed.
template <class P> using Factory = std::function<std::unique_ptr<P>()>;

// The peers, each in its own source file; each returns how many variants it registered.
int register_dpdk(Family family);
int register_hash(Family family);
int register_zolt(Family family);      // libzolt.so
int register_zolt_copy(Family family); // the copy built the other way round (bench/zolt/CMakeLists.txt)
bool dpdk_start();
void dpdk_stop();

namespace detail {

// CPU time of this thread, the time the lookups' rates are taken over too:
// on a shared machine, time the scheduler gives to others is not counted.
// (Out of line, as bytes_counter, so that no copy compiled with one peer's
// flags is shared.)
double cpu_seconds();
benchmark::Counter bytes_counter(int64_t bytes);

// One peer's structure, shared by its four benchmarks so that the lookups
// run on the table the add benchmark built.
template <class P> struct Slot {
    std::string name;
    Factory<P> create;
    std::unique_ptr<P> peer;
    bool full = false;
};

// A new structure holding the whole table; secs receives the time the adds
// took.  Returns why it failed, or null.
template <class F, class P> const char *build(Slot<P> &s, double &secs)
{
    s.peer.reset();
    s.full = false;
    s.peer = s.create();
    if (!s.peer)
        return "creating the structure failed";
    const std::vector<Prefix<F>> &table = data<F>().table;
    size_t refused = 0;
    const double t0 = cpu_seconds();
    for (size_t i = 0; i < table.size(); ++i)
        refused += !s.peer->add(table[i], hop_of(i));
    secs = cpu_seconds() - t0;
    if (refused)
        return "a prefix of the table was refused";
    s.full = true;
    return nullptr;
}

template <class F, class P> void bench_add(benchmark::State &st, Slot<P> &s)
{
    const size_t n = data<F>().table.size();
    int64_t rss_growth = 0;
    for (auto _ : st) {
        s.peer.reset();
        return_free_heap();
        const int64_t rss0 = resident_bytes();
        double secs = 0;
        if (const char *err = build<F>(s, secs)) {
            st.SkipWithError(err);
            break;
        }
        st.SetIterationTime(secs);
        rss_growth = resident_bytes() - rss0;
    }
    if (!s.full)
        return;
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * n));
    if (const int64_t held = s.peer->held_bytes(); held >= 0) {
        st.counters["held"] = bytes_counter(held);
        st.counters["held/prefix"] = static_cast<double>(held) / static_cast<double>(n);
    }
    st.counters["rss_growth"] = bytes_counter(rss_growth);
}

enum class Set { random, hits };

template <class F, class P> void bench_lookup(benchmark::State &st, Slot<P> &s, Set set)
{
    double secs = 0;
    if (!s.full) {
        if (const char *err = build<F>(s, secs)) {
            st.SkipWithError(err);
            return;
        }
    }
    const auto &addrs = set == Set::random ? data<F>().random : data<F>().hits;
    const P &peer = *s.peer;
    uint64_t hits = 0, hop_sum = 0;
    for (auto _ : st) {
        hits = hop_sum = 0;
        for (const auto &a : addrs) {
            const uint32_t hop = peer.lookup(a);
            hop_sum += hop;
            hits += hop != 0;
        }
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(hop_sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * addrs.size()));
    st.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(addrs.size());
    record_answers(std::string(F::name) + (set == Set::random ? " random" : " hits"), s.name, hits, hop_sum);
}

template <class F, class P> void bench_remove(benchmark::State &st, Slot<P> &s)
{
    const std::vector<Prefix<F>> &table = data<F>().table;
    int64_t held_empty = -1;
    for (auto _ : st) {
        double secs = 0;
        if (!s.full) {
            if (const char *err = build<F>(s, secs)) {
                st.SkipWithError(err);
                break;
            }
        }
        size_t missed = 0;
        const double t0 = cpu_seconds();
        for (const Prefix<F> &p : table)
            missed += !s.peer->remove(p);
        st.SetIterationTime(cpu_seconds() - t0);
        s.full = false;
        if (missed) {
            st.SkipWithError("a stored prefix could not be removed");
            break;
        }
        held_empty = s.peer->held_bytes();
        s.peer.reset();
    }
    if (st.error_occurred())
        return;
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * table.size()));
    if (held_empty >= 0)
        st.counters["held_empty"] = bytes_counter(held_empty);
}

} // namespace detail

template <class F, class P>
    requires Peer<P, F>
void register_peer(const std::string &name, Factory<P> create)
{
    auto slot = std::make_shared<detail::Slot<P>>();
    slot->name = name;
    slot->create = std::move(create);
    const std::string prefix = std::string(F::name) + "/";
    benchmark::RegisterBenchmark((prefix + "add/" + name).c_str(),
                                 [slot](benchmark::State &st) { detail::bench_add<F>(st, *slot); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (auto [set, op] : {std::pair{detail::Set::random, "lookup_random/"}, std::pair{detail::Set::hits, "lookup_hits/"}})
        benchmark::RegisterBenchmark((prefix + op + name).c_str(),
                                     [slot, set = set](benchmark::State &st) { detail::bench_lookup<F>(st, *slot, set); })
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((prefix + "remove/" + name).c_str(),
                                 [slot](benchmark::State &st) { detail::bench_remove<F>(st, *slot); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace lpm
