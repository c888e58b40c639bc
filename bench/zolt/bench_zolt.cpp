// Cost per call of the key callbacks (copy, compare, node index) through the
// library's dispatchers, with the log table at its start-up level (critical
// only), on runs whose start bits share a byte offset (aligned) and runs that
// do not (unaligned).  The peer is what an application would write by hand:
// the key loaded into a 128-bit integer and cut with shifts and masks.  The
// "direct" rows call the default callback without the dispatcher, to show
// what context validation adds.
#include "zolt.h"

#include <benchmark/benchmark.h>

#ifndef BENCH_ZOLT_PRODUCTION
// Defaults to 0 when the build does not define it; label() uses it to choose the text shown beside
// the add and lookup rows.
#define BENCH_ZOLT_PRODUCTION 0
#endif

#include <cstring>
#include <vector>

namespace {

// Fills both node-to-text slots of the fixture's database, which has no prefixes added to it and
// so has no node text to produce.
char *no_text(void *) { return nullptr; }

// A database and two 112-bit keys shared by the copy, compare and node-index rows. The
// hand-written peer reads bytes_a and bytes_b directly, while the library rows go through the key
// objects a and b made from the same bytes.
struct Fixture {
    std::vector<zolt_stride_t> strides = std::vector<zolt_stride_t>(14, 8);
    zolt_db_t *mdb = nullptr;
    zolt_key_t *a = nullptr, *b = nullptr;
    uint8_t bytes_a[14], bytes_b[14];

    Fixture()
    {
        zolt_db_t_create_args_t args{};
        args.app_name = "bench";
        args.lpm = 1;
        // The strides must add up to the key length: 14 strides of 8 bits give 112 bits, or 14
        // bytes.
        args.stride_config = {strides.data(), 14, 112, 14};
        zolt_key_callback_default_set(&args.key_cb);
        args.node_cb.node_data_to_string_buffer_cb = no_text;
        args.node_cb.node_to_string_buffer_cb = no_text;
        zolt_memory_callback_default_set(&args.memory_cb);
        mdb = zolt_db_t_create(&args);
        // The cast keeps the low 8 bits, so byte 1 is 60 (0x3C), byte 2 is 113 (0x71) and byte 5
        // wraps from 272 to 16.
        for (int i = 0; i < 14; ++i)
            bytes_a[i] = bytes_b[i] = static_cast<uint8_t>(0x35 * i + 7);
        bytes_b[13] ^= 1; // the keys part in their last bit
        zolt_key_t_object_create_args_t ka = {mdb, {bytes_a, 112, 14}}, kb = {mdb, {bytes_b, 112, 14}};
        a = zolt_key_t_object_create(&ka);
        b = zolt_key_t_object_create(&kb);
    }
    ~Fixture()
    {
        // Both keys go before the database, because destroying a key needs the database pointer.
        zolt_key_t_object_destroy_args_t da = {mdb, a}, db = {mdb, b};
        zolt_key_t_object_destroy(&da);
        zolt_key_t_object_destroy(&db);
        zolt_db_t_destroy_args_t d = {mdb};
        zolt_db_t_destroy(&d);
    }
};

// Builds the fixture on the first call and keeps it until exit. Benchmarks call this before their
// timed loop, so set-up is not measured.
Fixture &fx()
{
    static Fixture f;
    return f;
}

// ---- the hand-written peer ----------------------------------------------------------

using u128 = unsigned __int128;

// Reads exactly 14 bytes, most significant first. Left-aligning the 112 bits lets the helpers
// below turn a key bit number straight into a shift count.
u128 load(const uint8_t *bytes)
{
    u128 v = 0;
    for (int i = 0; i < 14; ++i)
        v = v << 8 | bytes[i];
    return v << 16; // bit 0 of the key is bit 127
}

// Inverse of load(): drops the 16 padding bits, then writes 14 bytes from last to first.
void store(uint8_t *bytes, u128 v)
{
    v >>= 16;
    for (int i = 13; i >= 0; --i, v >>= 8)
        bytes[i] = static_cast<uint8_t>(v);
}

// Ones over key bits start to start+n-1, where start+n may not exceed 128. For start 16 and n 40,
// 40 ones are shifted left by 72 and cover bits 111 down to 72. Zero n is handled apart because
// shifting a 128-bit value by 128 is undefined.
u128 run_mask(int start, int n) { return n == 0 ? 0 : (~u128{0} >> (128 - n)) << (128 - start - n); }

void peer_copy(uint8_t *dst, int ds, const uint8_t *src, int ss, int n)
{
    u128 s = load(src), d = load(dst);
    // Slides the masked run from its source to its destination position. The direction depends on
    // which start is larger, since a negative shift count is undefined; from 16 to 19 the run
    // moves right by 3.
    u128 moved = ds >= ss ? (s & run_mask(ss, n)) >> (ds - ss) : (s & run_mask(ss, n)) << (ss - ds);
    // Clears only the destination run before merging, so the destination bits around it survive.
    store(dst, (d & ~run_mask(ds, n)) | moved);
}

bool peer_compare(const uint8_t *dst, int ds, const uint8_t *src, int ss, int n)
{
    // Moves both runs up to the top bit so that one XOR lines them up whatever their offsets.
    // There is no early exit, so equal and differing runs cost the same work.
    u128 s = load(src) << ss, d = load(dst) << ds;
    return ((s ^ d) & run_mask(0, n)) == 0;
}

int16_t peer_node_idx(const uint8_t *key, int start, int n)
{
    // The left shift discards the bits before start and the right shift those after the run. With
    // bytes_a, start 16 and n 8 give byte 2, 113; start 13 takes the last three bits of 0x3C and
    // the first five of 0x71, giving 142. n must be at least 1, to keep the shift below 128, and
    // at most 15 for the result to stay non-negative in int16_t.
    return static_cast<int16_t>((load(key) << start) >> (128 - n));
}

// ---- benchmarks: range(0) = source start bit, range(1) = destination start bit ---------

constexpr int16_t run_bits = 40;

void BM_copy_zolt(benchmark::State &state)
{
    Fixture &f = fx();
    const auto ss = static_cast<int16_t>(state.range(0)), ds = static_cast<int16_t>(state.range(1));
    for (auto _ : state) {
        zolt_key_copy_bits_callback(f.mdb, f.b, ds, f.a, ss, run_bits);
        benchmark::DoNotOptimize(f.b->key[0]);
    }
}

void BM_copy_direct(benchmark::State &state)
{
    Fixture &f = fx();
    // Filled once outside the loop, so this row leaves out the cost of building the context as
    // well as the dispatcher.
    zolt_key_copy_bits_callback_context_t c = {f.mdb, f.b, static_cast<int16_t>(state.range(1)), f.a,
                                               static_cast<int16_t>(state.range(0)), run_bits};
    for (auto _ : state) {
        zolt_default_key_copy_bits_callback(&c);
        benchmark::DoNotOptimize(f.b->key[0]);
    }
}

void BM_copy_peer(benchmark::State &state)
{
    Fixture &f = fx();
    uint8_t dst[14];
    // Works on a local copy, which leaves the fixture's bytes_b unchanged for the compare rows.
    memcpy(dst, f.bytes_b, sizeof dst);
    for (auto _ : state) {
        peer_copy(dst, static_cast<int>(state.range(1)), f.bytes_a, static_cast<int>(state.range(0)), run_bits);
        benchmark::DoNotOptimize(dst);
    }
}

void BM_compare_zolt(benchmark::State &state)
{
    Fixture &f = fx();
    const auto ss = static_cast<int16_t>(state.range(0)), ds = static_cast<int16_t>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(zolt_key_compare_bits_callback(f.mdb, f.b, ds, f.a, ss, run_bits));
}

void BM_compare_direct(benchmark::State &state)
{
    Fixture &f = fx();
    zolt_key_compare_bits_callback_context_t c = {f.mdb, f.b, static_cast<int16_t>(state.range(1)), f.a,
                                                  static_cast<int16_t>(state.range(0)), run_bits};
    for (auto _ : state)
        benchmark::DoNotOptimize(zolt_default_key_compare_bits_callback(&c));
}

// The keys differ only in bit 111, so the aligned runs, bits 16 to 55, are equal. In the unaligned
// case the first bits already differ: bit 16 of a is 0 and bit 19 of b is 1.
void BM_compare_peer(benchmark::State &state)
{
    Fixture &f = fx();
    for (auto _ : state)
        benchmark::DoNotOptimize(peer_compare(f.bytes_b, static_cast<int>(state.range(1)), f.bytes_a,
                                              static_cast<int>(state.range(0)), run_bits));
}

// Node index: range(0) = start bit, range(1) = stride bits.
void BM_node_idx_zolt(benchmark::State &state)
{
    Fixture &f = fx();
    const auto start = static_cast<int16_t>(state.range(0)), bits = static_cast<int16_t>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(zolt_key_node_idx_get(f.mdb, f.a, start, bits));
}

void BM_node_idx_direct(benchmark::State &state)
{
    Fixture &f = fx();
    zolt_key_node_idx_callback_context_t c = {f.mdb, f.a, static_cast<int16_t>(state.range(0)),
                                              static_cast<int16_t>(state.range(1))};
    for (auto _ : state)
        benchmark::DoNotOptimize(zolt_default_key_node_idx_get_callback(&c));
}

void BM_node_idx_peer(benchmark::State &state)
{
    Fixture &f = fx();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            peer_node_idx(f.bytes_a, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}

// {16, 16}: aligned; {16, 19}: unaligned.
#define RUNS ->Args({16, 16})->Args({16, 19})
// A 40-bit run from bit 16 fills bytes 2 to 6 exactly; from bit 19 it ends at bit 58 and touches
// six bytes, 2 to 7.
BENCHMARK(BM_copy_zolt) RUNS;
BENCHMARK(BM_copy_direct) RUNS;
BENCHMARK(BM_copy_peer) RUNS;
BENCHMARK(BM_compare_zolt) RUNS;
BENCHMARK(BM_compare_direct) RUNS;
BENCHMARK(BM_compare_peer) RUNS;
// {16, 8}: one whole byte; {13, 8}: straddles two bytes.
#define STRIDES ->Args({16, 8})->Args({13, 8})
BENCHMARK(BM_node_idx_zolt) STRIDES;
BENCHMARK(BM_node_idx_direct) STRIDES;
BENCHMARK(BM_node_idx_peer) STRIDES;

// ---- add and lookup on 100k IPv4-like prefixes ---------------------------------------
//
// LPM database, strides 8, 8, 8, 8, no callbacks.  Prefix lengths follow a
// routing table's shape (mostly /24, then /16 to /23, a few /8 to /15 and
// host routes).  bench_zolt runs libzolt.so, bench_zolt_copy the copy built
// the other way round (checked or production, see bench/zolt/CMakeLists.txt).

constexpr int n_prefixes = 100000;

// An address, most significant byte first, and its prefix length in bits. Bits past the length are
// zero in the generated list.
struct Prefix {
    uint8_t bytes[4];
    int16_t bits;
};

// Generated once from a fixed seed, so each run and each benchmark sees the same list in the same
// order. Duplicates are not removed, so the number of distinct prefixes can be below n_prefixes.
const std::vector<Prefix> &prefixes()
{
    static const std::vector<Prefix> all = [] {
        std::vector<Prefix> v(n_prefixes);
        uint32_t x = 0x2545F491u;
        // Xorshift generator; the commas make it return the state after the third step. The seed
        // must not be zero, because zero would only produce zeros.
        auto next = [&x] { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; };
        for (Prefix &p : v) {
            const uint32_t r = next() % 100;
            // Of the 100 values of r, 60 give /24, 25 give /16 to /23, 10 give /8 to /15 and 5
            // give /32.
            p.bits = static_cast<int16_t>(r < 60 ? 24 : r < 85 ? 16 + next() % 8 : r < 95 ? 8 + next() % 8 : 32);
            // Zeroes the host bits: a /24 is masked with 0xFFFFFF00. The test for length 0 avoids
            // an undefined shift by 32.
            const uint32_t a = next() & (p.bits == 0 ? 0 : ~0u << (32 - p.bits));
            for (int i = 0; i < 4; ++i)
                p.bytes[i] = static_cast<uint8_t>(a >> (24 - 8 * i));
        }
        return v;
    }();
    return all;
}

zolt_key_t key_of(const Prefix &p)
{
    // The key points at p's own bytes, so p must outlive it. The size rounds up to whole bytes
    // with a minimum of one: 24 bits give 3, 17 give 3 and 0 gives 1.
    return zolt_key_t{const_cast<uint8_t *>(p.bytes), p.bits, static_cast<int16_t>((p.bits + 7) / 8 ? (p.bits + 7) / 8 : 1), 1};
}

zolt_db_t *make_ipv4_db()
{
    static zolt_stride_t strides[4] = {8, 8, 8, 8};
    zolt_db_t_create_args_t args{};
    args.app_name = "bench";
    args.lpm = 1;
    args.stride_config = {strides, 4, 32, 4};
    zolt_key_callback_default_set(&args.key_cb);
    zolt_node_callback_default_set(&args.node_cb);
    zolt_memory_callback_default_set(&args.memory_cb);
    return zolt_db_t_create(&args);
}

// Releases the whole trie (remove is not what is measured here) and the database.
void drop_node(zolt_db_t *mdb, zolt_node_t *node)
{
    // The node's stride decides how many slots its two arrays have. Contents are released before
    // the node itself, because the loops still read its arrays.
    const int s = node->stride_idx;
    for (int i = 0; node->attached_nodes && i < mdb->context->attached_nodes_at_stride[s]; ++i)
        if (zolt_node_data_t *nd = node->attached_nodes[i].node_data) {
            zolt_node_data_t_object_destroy_args_t a = {mdb, nd};
            zolt_node_data_t_object_destroy(&a);
        }
    for (int i = 0; node->leaf_nodes && i < mdb->context->leaf_nodes_at_stride[s]; ++i) {
        zolt_leaf_node_t &l = node->leaf_nodes[i];
        // The low bit of leaf tells which union member is live: set means node data, clear means a
        // child node to descend into. A null pointer marks an empty slot.
        if (l.u.raw_ptr && (l.leaf & 1u)) {
            zolt_node_data_t_object_destroy_args_t a = {mdb, l.u.node_data};
            zolt_node_data_t_object_destroy(&a);
        } else if (l.u.raw_ptr) {
            drop_node(mdb, l.u.child_node);
        }
    }
    zolt_node_t_object_destroy_args_t a = {mdb, node};
    zolt_node_t_object_destroy(&a);
}

void drop_db(zolt_db_t *mdb)
{
    if (mdb->root_node)
        drop_node(mdb, mdb->root_node);
    // The root has just been freed, so the pointer is cleared before the database is destroyed.
    mdb->root_node = nullptr;
    zolt_db_t_destroy_args_t d = {mdb};
    zolt_db_t_destroy(&d);
}

// Its address is the user data of each added prefix; the value itself is not used here.
int user_data;

void fill(zolt_db_t *mdb)
{
    for (const Prefix &p : prefixes()) {
        zolt_key_t key = key_of(p);
        zolt_add_args_t args = {mdb, &key, &user_data, nullptr};
        benchmark::DoNotOptimize(zolt_add(&args));
    }
}

// Must run before drop_db(), since it reads the live database. Allocated minus freed bytes is what
// the database holds at that moment.
void label(benchmark::State &state, zolt_db_t *mdb)
{
    state.SetLabel(BENCH_ZOLT_PRODUCTION ? "production build" : "checked build");
    const zolt_memory_stats_t &m = mdb->status->memory_status.mem_stats;
    state.counters["bytes"] = static_cast<double>(m.allocated_bytes - m.freed_bytes);
}

void BM_add_ipv4(benchmark::State &state)
{
    for (auto _ : state) {
        // Creating and dropping the database happen with the clock stopped, so only fill() is
        // timed.
        state.PauseTiming();
        zolt_db_t *mdb = make_ipv4_db();
        state.ResumeTiming();
        fill(mdb);
        state.PauseTiming();
        label(state, mdb);
        drop_db(mdb);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n_prefixes);
}

// Each stored prefix's first address, and random addresses, looked up longest-prefix.
void BM_lookup_ipv4(benchmark::State &state)
{
    zolt_db_t *mdb = make_ipv4_db();
    fill(mdb);
    // A copy, because the probes are altered below while prefixes() must stay as it is.
    std::vector<Prefix> probes(prefixes().begin(), prefixes().end());
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < probes.size(); ++i) {
        // Full length turns each prefix into a host address; with its host bits zero, that is the
        // prefix's first address. Odd entries are then overwritten with random bytes, so the two
        // kinds alternate.
        probes[i].bits = 32;
        if (i % 2)
            for (uint8_t &b : probes[i].bytes)
                b = static_cast<uint8_t>(x ^= x << 13, x ^= x >> 17, x ^= x << 5);
    }
    size_t i = 0;
    for (auto _ : state) {
        zolt_key_t key = key_of(probes[i]);
        zolt_lookup_args_t args = {mdb, &key, nullptr, nullptr, 0};
        benchmark::DoNotOptimize(zolt_lookup(&args));
        // Wraps to the start by comparison, which keeps a division out of the timed loop.
        i = i + 1 == probes.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    label(state, mdb);
    drop_db(mdb);
}

// One iteration adds the whole list, hence milliseconds; the lookup row below times a single call.
BENCHMARK(BM_add_ipv4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_ipv4);

} // namespace

BENCHMARK_MAIN();
