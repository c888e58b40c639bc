// The audit's device comparison at a switch's scale: a software table of
// FOLLOW_BENCH_ROUTES IPv4 and IPv6 routes (default 1,250,000, from the LPM
// benchmark's tables, bench/zolt/lpm_data.cpp) programmed into one dummy
// device, which holds its 16,384.  What one comparison of the device costs,
// and the part of it that is the device's read (its get-routes operation: a
// copy of every route) and its release; the comparison in the audit's steps,
// and the longest of them.
#include "lpm_data.h"
#include "program.h"
#include "table.h"

#include "fabricd_hal.h"
#include "hash_table.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace follow;

constexpr int ports = 8;

hal_backend_t *load_device()
{
    void *handle = dlopen(MOCKRA_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    auto enumerate = reinterpret_cast<hal_enum_backends_fn>(dlsym(handle, "dummy_enum_backends"));
    setenv("NUM_DUMMIES", "1", 1);
    hal_backend_t *b[1];
    hal_swp_port_t *port_array = nullptr;
    int n = 0;
    if (enumerate == nullptr || !enumerate(&n, b, 1, nullptr, &port_array) || n != 1) {
        std::fprintf(stderr, "the dummy backend gave no device\n");
        std::exit(1);
    }
    std::free(port_array);
    reinterpret_cast<hal_init_fn>(b[0]->ops->slot[HAL_OP_INIT].fn)(b[0], 0);
    return b[0];
}

address gateway(bool v6, int port, int host)
{
    address a;
    a.family = v6 ? 6 : 4;
    if (v6) {
        a.bytes[0] = 0xfd;
        a.bytes[7] = static_cast<uint8_t>(port);
        a.bytes[15] = static_cast<uint8_t>(2 + host);
    } else {
        a.bytes[0] = 10;
        a.bytes[2] = static_cast<uint8_t>(port);
        a.bytes[3] = static_cast<uint8_t>(2 + host);
    }
    return a;
}

// Route i's next hops: a quarter multipath (2 to 4), on swp1..swp8.
std::vector<nexthop> hops_of(bool v6, size_t i)
{
    const int first = 1 + static_cast<int>(i % ports), host = static_cast<int>(i / 7 % 8);
    const int width = i % 8 < 2 ? 2 + static_cast<int>(i / 8 % 3) : 1;
    std::vector<nexthop> out;
    for (int k = 0; k < width; ++k) {
        const int port = 1 + (first - 1 + k) % ports;
        nexthop n;
        n.gateway = gateway(v6, port, (host + k) % 8);
        n.ifindex = 10 + port;
        n.weight = width > 1 ? 1 + static_cast<uint32_t>(k) : 1;
        out.push_back(n);
    }
    return out;
}

struct fixture {
    hal_backend_t *dev = load_device();
    std::unique_ptr<table> t;

    fixture()
    {
        const char *env = std::getenv("FOLLOW_BENCH_ROUTES");
        const size_t want = env != nullptr ? std::strtoul(env, nullptr, 10) : 1250000;
        t = std::make_unique<table>(config{}, std::vector<hal_backend_t *>{dev});
        for (int p = 1; p <= ports; ++p) {
            follow::link l;
            l.ifindex = 10 + p;
            l.name = "swp" + std::to_string(p);
            l.up = true;
            t->apply({false, l});
            for (bool v6 : {false, true})
                for (int h = 0; h < 8; ++h) {
                    neighbour n;
                    n.ifindex = l.ifindex;
                    n.addr = gateway(v6, p, h);
                    n.mac[0] = 2;
                    n.mac[4] = static_cast<uint8_t>(p);
                    n.mac[5] = static_cast<uint8_t>(h);
                    n.valid = true;
                    t->apply({false, n});
                }
        }
        // Four in five IPv4 (the LPM data's own proportion).
        lpm::Scale s;
        s.factor = static_cast<double>(want) / 1100000.0;
        size_t i = 0;
        for (const auto &p : lpm::make_v4(s).table) {
            route r;
            r.table = 254;
            r.dst.addr.family = 4;
            const uint32_t a = p.addr;
            r.dst.addr.bytes[0] = static_cast<uint8_t>(a >> 24);
            r.dst.addr.bytes[1] = static_cast<uint8_t>(a >> 16);
            r.dst.addr.bytes[2] = static_cast<uint8_t>(a >> 8);
            r.dst.addr.bytes[3] = static_cast<uint8_t>(a);
            r.dst.len = p.len;
            r.nexthops = hops_of(false, i++);
            t->apply({false, r});
        }
        for (const auto &p : lpm::make_v6(s).table) {
            route r;
            r.table = 254;
            r.dst.addr.family = 6;
            std::memcpy(r.dst.addr.bytes, p.addr.b, 16);
            r.dst.len = p.len;
            r.nexthops = hops_of(true, i++);
            t->apply({false, r});
        }
        while (t->work(SIZE_MAX)) {
        }
        std::fprintf(stderr, "%zu routes, the device holds %zu (%zu forwarding)\n", i, t->devices().usage_of().used,
                     t->devices().usage_of().offloaded);
    }
};

fixture &fx()
{
    static fixture f;
    return f;
}

void release_route(void *value)
{
    auto *r = static_cast<hal_route_t *>(value);
    hal_route_uninit(r);
    std::free(r);
}

hash_table *read_routes(hal_backend_t *dev)
{
    return reinterpret_cast<hal_get_routes_fn>(dev->ops->slot[HAL_OP_GET_ROUTES].fn)(dev);
}

// The device's read and its release.
void BM_ReadDevice(benchmark::State &state)
{
    fixture &f = fx();
    for (auto _ : state) {
        hash_table *h = read_routes(f.dev);
        benchmark::DoNotOptimize(h);
        hash_table_free(h, release_route);
    }
}
BENCHMARK(BM_ReadDevice)->Unit(benchmark::kMillisecond);

// The whole comparison of the device, as one call.
void BM_CompareDevice(benchmark::State &state)
{
    fixture &f = fx();
    for (auto _ : state) {
        std::vector<std::string> lines = f.t->devices().compare_device(0);
        if (!lines.empty())
            state.SkipWithError("the device differs from the table");
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_CompareDevice)->Unit(benchmark::kMillisecond);

// The same comparison in steps of Arg items (the audit's slice is 2,000):
// the time is the whole comparison's; `steps`, their number; `read_ms`, the
// first (the device's read); `longest_ms`, the longest of the others.
void BM_CompareDeviceInSteps(benchmark::State &state)
{
    fixture &f = fx();
    const size_t slice = static_cast<size_t>(state.range(0));
    double longest = 0, first = 0;
    size_t steps = 0;
    for (auto _ : state) {
        program::device_comparison c(f.t->devices(), 0);
        steps = 0;
        for (bool done = false; !done; ++steps) {
            size_t budget = slice;
            const auto start = std::chrono::steady_clock::now();
            done = c.step(budget);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (steps == 0)
                first = std::max(first, ms);
            else
                longest = std::max(longest, ms);
        }
        if (!c.differences().empty())
            state.SkipWithError("the device differs from the table");
    }
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["read_ms"] = first;
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_CompareDeviceInSteps)->Arg(2000)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
