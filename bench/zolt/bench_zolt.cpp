// Cost per call of the key callbacks (copy, compare, node index) through the
// library's dispatchers, with the log table at its start-up level (critical
// only), on runs whose start bits share a byte offset (aligned) and runs that
// do not (unaligned).  The peer is what an application would write by hand:
// the key loaded into a 128-bit integer and cut with shifts and masks.  The
// "direct" rows call the default callback without the dispatcher, to show
// what context validation adds.
#include "zolt.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

char *no_text(void *) { return nullptr; }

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
        args.stride_config = {strides.data(), 14, 112, 14};
        zolt_key_callback_default_set(&args.key_cb);
        args.node_cb.node_data_to_string_buffer_cb = no_text;
        args.node_cb.node_to_string_buffer_cb = no_text;
        zolt_memory_callback_default_set(&args.memory_cb);
        mdb = zolt_db_t_create(&args);
        for (int i = 0; i < 14; ++i)
            bytes_a[i] = bytes_b[i] = static_cast<uint8_t>(0x35 * i + 7);
        bytes_b[13] ^= 1; // the keys part in their last bit
        zolt_key_t_object_create_args_t ka = {mdb, {bytes_a, 112, 14}}, kb = {mdb, {bytes_b, 112, 14}};
        a = zolt_key_t_object_create(&ka);
        b = zolt_key_t_object_create(&kb);
    }
    ~Fixture()
    {
        zolt_key_t_object_destroy_args_t da = {mdb, a}, db = {mdb, b};
        zolt_key_t_object_destroy(&da);
        zolt_key_t_object_destroy(&db);
        zolt_db_t_destroy_args_t d = {mdb};
        zolt_db_t_destroy(&d);
    }
};

Fixture &fx()
{
    static Fixture f;
    return f;
}

// ---- the hand-written peer ----------------------------------------------------------

using u128 = unsigned __int128;

u128 load(const uint8_t *bytes)
{
    u128 v = 0;
    for (int i = 0; i < 14; ++i)
        v = v << 8 | bytes[i];
    return v << 16; // bit 0 of the key is bit 127
}

void store(uint8_t *bytes, u128 v)
{
    v >>= 16;
    for (int i = 13; i >= 0; --i, v >>= 8)
        bytes[i] = static_cast<uint8_t>(v);
}

u128 run_mask(int start, int n) { return n == 0 ? 0 : (~u128{0} >> (128 - n)) << (128 - start - n); }

void peer_copy(uint8_t *dst, int ds, const uint8_t *src, int ss, int n)
{
    u128 s = load(src), d = load(dst);
    u128 moved = ds >= ss ? (s & run_mask(ss, n)) >> (ds - ss) : (s & run_mask(ss, n)) << (ss - ds);
    store(dst, (d & ~run_mask(ds, n)) | moved);
}

bool peer_compare(const uint8_t *dst, int ds, const uint8_t *src, int ss, int n)
{
    u128 s = load(src) << ss, d = load(dst) << ds;
    return ((s ^ d) & run_mask(0, n)) == 0;
}

int16_t peer_node_idx(const uint8_t *key, int start, int n)
{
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

} // namespace

BENCHMARK_MAIN();
