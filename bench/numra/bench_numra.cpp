// Identifier allocation: the library against the two allocators a user would
// otherwise write, a std::set of free identifiers and a flat bitmap scanned
// from the start.  All three replay the same operation sequence; memory is
// reported as bytes held at the end of the fill phase.
#include "id_allocator_v2_int.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

// One step of the replayed sequence. A free names a position in the list of held identifiers, not
// an identifier, so the sequence works even if allocators hand out different numbers.
struct Op {
    bool alloc;
    uint32_t index; // for frees: which of the live identifiers to give back
};

// Fill to `live`, then churn: free a random live identifier, allocate one.
std::vector<Op> make_ops(uint32_t live, uint32_t churn)
{
    // The fixed seed gives every allocator the same steps. Each free happens with exactly `live`
    // identifiers held and the next step allocates one again, so an index below `live` is in
    // range. `live` must not be zero, as it is the divisor.
    std::vector<Op> ops;
    std::mt19937 rng(42);
    for (uint32_t i = 0; i < live; ++i)
        ops.push_back({true, 0});
    for (uint32_t i = 0; i < churn; ++i) {
        ops.push_back({false, static_cast<uint32_t>(rng() % live)});
        ops.push_back({true, 0});
    }
    return ops;
}

class SetAllocator {
  public:
    SetAllocator(uint32_t first, uint32_t last)
    {
        // The 64-bit counter lets the loop end even when last is the largest 32-bit value. Values
        // arrive in ascending order, so the end() hint spares each insertion a tree search.
        for (uint64_t i = first; i <= last; ++i)
            free_.insert(free_.end(), static_cast<uint32_t>(i));
    }
    bool alloc(uint32_t *id)
    {
        if (free_.empty())
            return false;
        *id = *free_.begin();
        free_.erase(free_.begin());
        return true;
    }
    bool free(uint32_t id) { return free_.insert(id).second; }
    // An estimate from the identifiers still free: the value plus four pointers per node, 36 bytes
    // with 8-byte pointers. It shrinks as identifiers are handed out.
    size_t bytes() const { return free_.size() * (sizeof(uint32_t) + 4 * sizeof(void *)); }

  private:
    std::set<uint32_t> free_;
};

class BitmapAllocator {
  public:
    // Rounds the word count up: 1 to 100 gives (99 + 64) / 64 = 2 words. A set bit means taken.
    BitmapAllocator(uint32_t first, uint32_t last) : first_(first), words_((uint64_t{last} - first + 64) / 64, 0),
                                                     size_(last - first + 1) {}
    bool alloc(uint32_t *id)
    {
        for (size_t w = 0; w < words_.size(); ++w) {
            if (words_[w] != ~uint64_t{0}) {
                uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(~words_[w]));
                uint64_t off = w * 64 + bit;
                // The last word can have bits past the range. The scan takes the lowest clear bit,
                // so landing there means every real identifier is taken: for 1 to 100, offset 100
                // is refused.
                if (off >= size_)
                    return false;
                words_[w] |= uint64_t{1} << bit;
                *id = first_ + static_cast<uint32_t>(off);
                return true;
            }
        }
        return false;
    }
    bool free(uint32_t id)
    {
        // The offset indexes words_ directly, so id must lie within the constructor's range.
        // Freeing an identifier that is not taken returns false and changes nothing.
        uint32_t off = id - first_;
        uint64_t &w = words_[off / 64];
        uint64_t m = uint64_t{1} << (off % 64);
        if (!(w & m))
            return false;
        w &= ~m;
        return true;
    }
    size_t bytes() const { return words_.size() * 8; }

  private:
    uint32_t first_;
    std::vector<uint64_t> words_;
    uint32_t size_;
};

class LibAllocator {
  public:
    LibAllocator(uint32_t first, uint32_t last) : a_(id_allocator_v2_create(first, last)) {}
    ~LibAllocator() { id_allocator_v2_destroy(a_); }
    bool alloc(uint32_t *id) { return id_allocator_v2_alloc(a_, id) == 1; }
    bool free(uint32_t id) { return id_allocator_v2_free(a_, id) == 1; }
    size_t bytes() const
    {
        // Adds up the top structure, its pointer array and each bucket that exists; an absent
        // bucket costs only its pointer.
        size_t b = sizeof(id_allocator_v2) + a_->root.n_buckets * sizeof(void *);
        for (uint32_t i = 0; i < a_->root.n_buckets; ++i)
            if (a_->root.buckets[i])
                b += sizeof(id_allocator_bucket) + a_->root.buckets[i]->sub_bucket_size;
        return b;
    }

  private:
    id_allocator_v2_t *a_;
};

template <class A> void run(benchmark::State &state)
{
    const uint32_t range = static_cast<uint32_t>(state.range(0));
    const uint32_t live = static_cast<uint32_t>(state.range(1));
    const std::vector<Op> ops = make_ops(live, 20000);
    size_t bytes = 0;
    for (auto _ : state) {
        // The allocator is built and destroyed inside the timed loop, so SetAllocator's insertion
        // of the whole range counts towards its time.
        A a(1, range);
        std::vector<uint32_t> held;
        held.reserve(live);
        for (const Op &op : ops) {
            if (op.alloc) {
                uint32_t id;
                if (a.alloc(&id))
                    held.push_back(id);
            } else {
                // Swapping with the last element removes any position in constant time.
                std::swap(held[op.index], held.back());
                a.free(held.back());
                held.pop_back();
            }
        }
        // Read after the churn, when `live` identifiers are held again, as at the end of the fill.
        bytes = a.bytes();
        benchmark::DoNotOptimize(held.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ops.size()));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void Args(benchmark::internal::Benchmark *b)
{
    // Each pair is range, then live. live must not exceed range, or failed allocations would leave
    // fewer held identifiers than the free indices assume.
    b->Args({4096, 1000})->Args({65536, 8000})->Args({262144, 8000})->Unit(benchmark::kMillisecond);
}

BENCHMARK(run<LibAllocator>)->Name("numra")->Apply(Args);
BENCHMARK(run<SetAllocator>)->Name("std_set")->Apply(Args);
BENCHMARK(run<BitmapAllocator>)->Name("flat_bitmap")->Apply(Args);

} // namespace

BENCHMARK_MAIN();
