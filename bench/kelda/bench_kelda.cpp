// Hash table throughput: libkelda's table against std::unordered_map with
// std::string keys (transparent lookup, so finds build no string), both with
// the 16,384 buckets the switch backend uses, on the same 4-, 16- and 32-byte
// keys.  Memory is the heap growth of filling a table (mallinfo2), per entry.
// The tagged walks run over a large, sparse table with and without bitsets.
#include "hash_table.h"
#include "hash_table_dt.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr uint32_t kBuckets = 16384;
// Equal to kBuckets, so a full table averages one entry per bucket. It is also the length of each
// key list, and therefore the largest entry count BM_TaggedWalk can take.
constexpr size_t kEntries = 16384;

struct KeySet {
    std::vector<std::string> keys;   // stored keys, in insertion order
    std::vector<std::string> lookup; // the same keys, shuffled
    std::vector<std::string> misses; // keys that are never stored
};

// Builds the keys for one length on first use and keeps them for the whole run. The returned
// reference stays good when later lengths are added, because unordered_map does not move its
// elements on a rehash.
const KeySet &key_set(size_t length)
{
    static std::unordered_map<size_t, KeySet> sets;
    KeySet &s = sets[length];
    if (!s.keys.empty())
        return s;
    // Seeding with the length gives every run, and both tables, the same keys.
    std::mt19937_64 rng(length);
    std::unordered_set<std::string> seen;
    // Draws random bytes until the string is new. Stored keys and misses share one seen set, so no
    // miss can equal a stored key. The length must allow 32,768 distinct strings: 4 bytes is
    // ample, while 1 byte offers only 256 and the loop would never end.
    auto fresh = [&] {
        for (;;) {
            std::string k(length, '\0');
            for (auto &c : k)
                c = static_cast<char>(rng());
            if (seen.insert(k).second)
                return k;
        }
    };
    for (size_t i = 0; i < kEntries; ++i)
        s.keys.push_back(fresh());
    for (size_t i = 0; i < kEntries; ++i)
        s.misses.push_back(fresh());
    // Probing in shuffled order keeps finds and deletes from following the order in which fill
    // allocated the entries.
    s.lookup = s.keys;
    std::shuffle(s.lookup.begin(), s.lookup.end(), rng);
    return s;
}

// The number i + 1 carried in a pointer, never dereferenced here. Adding one keeps entry 0 from
// storing null.
void *value_of(size_t i) { return reinterpret_cast<void *>(i + 1); }
uint32_t len(const std::string &k) { return static_cast<uint32_t>(k.size()); }

// Gives the C table the same add, find, del and walk as StdMap, so each benchmark template runs
// unchanged on either. Keys go in as pointer and length because their random bytes may include
// zeros.
class Kelda {
  public:
    Kelda() : t_(hash_table_alloc(kBuckets)) {}
    ~Kelda() { hash_table_free(t_, nullptr); }
    bool add(const std::string &k, void *v) { return hash_table_add(t_, k.data(), len(k), v); }
    bool find(const std::string &k, void **v) { return hash_table_find(t_, k.data(), len(k), v); }
    bool del(const std::string &k) { return hash_table_delete(t_, k.data(), len(k), nullptr); }
    uintptr_t walk()
    {
        uintptr_t sum = 0;
        hash_table_foreach(t_, sum_cb, &sum);
        return sum;
    }

  private:
    static int sum_cb(void *v, void *user)
    {
        *static_cast<uintptr_t *>(user) += reinterpret_cast<uintptr_t>(v);
        return HASH_TABLE_CB_CONTINUE;
    }
    hash_table *t_;
};

// is_transparent here and std::equal_to<> in the map are both needed for find to accept a
// string_view; without either one the calls in StdMap do not compile.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class StdMap {
  public:
    // With the default maximum load factor of 1, kEntries insertions fit these buckets and never
    // trigger a rehash during a timed fill.
    StdMap() : m_(kBuckets) {}
    bool add(const std::string &k, void *v) { return m_.emplace(k, v).second; }
    bool find(const std::string &k, void **v)
    {
        auto it = m_.find(std::string_view(k));
        *v = it == m_.end() ? nullptr : it->second;
        return it != m_.end();
    }
    bool del(const std::string &k)
    {
        auto it = m_.find(std::string_view(k));
        if (it == m_.end())
            return false;
        m_.erase(it);
        return true;
    }
    // Reads every value, as Kelda::walk does. After fill the sum is 1 + 2 + ... + 16384 =
    // 134,225,920 for both tables.
    uintptr_t walk()
    {
        uintptr_t sum = 0;
        for (const auto &e : m_)
            sum += reinterpret_cast<uintptr_t>(e.second);
        return sum;
    }

  private:
    std::unordered_map<std::string, void *, StringHash, std::equal_to<>> m_;
};

template <class T> void fill(T &t, const KeySet &s)
{
    for (size_t i = 0; i < s.keys.size(); ++i)
        t.add(s.keys[i], value_of(i));
}

// Counts the whole process's heap, so a difference between two calls is the table's own only if
// nothing else allocates in between.
size_t heap_in_use() { return mallinfo2().uordblks; }

template <class T> void BM_Add(benchmark::State &state)
{
    const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        // Construction and destruction stay outside the clock; only the insertions are timed.
        state.PauseTiming();
        const size_t before = heap_in_use();
        auto *t = new T;
        state.ResumeTiming();
        fill(*t, s);
        state.PauseTiming();
        // Overwritten on each pass, so the counter reports the last iteration's growth, read
        // before the table is deleted.
        bytes = heap_in_use() - before;
        delete t;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.keys.size()));
    state.counters["bytes_per_entry"] = static_cast<double>(bytes) / static_cast<double>(s.keys.size());
}

template <class T> void find_bench(benchmark::State &state, bool hit)
{
    const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
    T t;
    fill(t, s);
    const auto &probe = hit ? s.lookup : s.misses;
    size_t found = 0;
    for (auto _ : state) {
        for (const auto &k : probe) {
            void *v;
            found += t.find(k, &v);
            benchmark::DoNotOptimize(v);
        }
    }
    // Every probe must hit, or every probe must miss: with 16,384 keys, 10 iterations must find
    // exactly 163,840 or 0. Anything else marks the run as failed instead of reporting a speed.
    if (found != (hit ? state.iterations() * probe.size() : 0))
        state.SkipWithError("wrong find result");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probe.size()));
}

template <class T> void BM_FindHit(benchmark::State &state) { find_bench<T>(state, true); }
template <class T> void BM_FindMiss(benchmark::State &state) { find_bench<T>(state, false); }

template <class T> void BM_Delete(benchmark::State &state)
{
    const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
    T t;
    // The timed loop empties the table, so each iteration refills it with the clock stopped. The
    // same table object serves all iterations.
    for (auto _ : state) {
        state.PauseTiming();
        fill(t, s);
        state.ResumeTiming();
        for (const auto &k : s.lookup)
            benchmark::DoNotOptimize(t.del(k));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.keys.size()));
}

template <class T> void BM_Walk(benchmark::State &state)
{
    const KeySet &s = key_set(static_cast<size_t>(state.range(0)));
    T t;
    fill(t, s);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.walk());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.keys.size()));
}

// Arg is the key length that the benchmarks read as state.range(0). The last line has no
// semicolon, as each use supplies it.
#define KELDA_VS_STD(bm)                                                                           \
    BENCHMARK_TEMPLATE(bm, Kelda)->Arg(4)->Arg(16)->Arg(32);                                       \
    BENCHMARK_TEMPLATE(bm, StdMap)->Arg(4)->Arg(16)->Arg(32)

KELDA_VS_STD(BM_Add);
KELDA_VS_STD(BM_FindHit);
KELDA_VS_STD(BM_FindMiss);
KELDA_VS_STD(BM_Delete);
KELDA_VS_STD(BM_Walk);

// ---- tagged walks over a large sparse table --------------------------------

constexpr uint32_t kSparseBuckets = 1u << 20;

int count_cb(void *, void *user)
{
    ++*static_cast<size_t *>(user);
    return HASH_TABLE_CB_CONTINUE;
}

// Args: use_bitsets, entries.  A quarter of the entries are tagged.
void BM_TaggedWalk(benchmark::State &state)
{
    const hash_table_dt_config cfg = {static_cast<uint8_t>(state.range(0)), 1, 0};
    hash_table_dt *t = hash_table_dt_alloc(kSparseBuckets, &cfg);
    const KeySet &s = key_set(16);
    const size_t entries = static_cast<size_t>(state.range(1));
    // Tags indices 0, 4, 8 and so on: 250 of 1,000 entries, or 4,096 of 16,384.
    for (size_t i = 0; i < entries; ++i)
        hash_table_dt_add(t, s.keys[i].data(), len(s.keys[i]), value_of(i), i % 4 == 0);
    size_t visits = 0;
    for (auto _ : state)
        hash_table_dt_foreach_tagged(t, count_cb, &visits);
    // Each walk must visit exactly the tagged entries, so 10 iterations over 250 tagged entries
    // give 2,500 visits. The check reads the table's count and so has to come before the table is
    // freed.
    if (visits != static_cast<size_t>(state.iterations()) * hash_table_dt_tagged_count(t))
        state.SkipWithError("wrong visit count");
    state.SetItemsProcessed(static_cast<int64_t>(visits));
    hash_table_dt_free(t, nullptr);
    std::free(t);
}
// Runs all four combinations, in the order state.range(0), state.range(1). The tables hold about
// one entry per 1,049 buckets, or one per 64.
BENCHMARK(BM_TaggedWalk)->ArgNames({"bitsets", "entries"})->ArgsProduct({{0, 1}, {1000, 16384}});

} // namespace

BENCHMARK_MAIN();
