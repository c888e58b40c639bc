// The follower's software table fed records directly, with no kernel: the
// longest-prefix match against a brute-force model, the kernel's route kinds
// and metric stacks, next-hop objects, links and neighbours re-programming the
// routes that use them, mark-and-sweep syncs, the devices' refusals, and a
// shutdown that leaves devices and libzolt as they started.
#include "control.h"
#include "growing_map.h"
#include "fake_device.h"
#include "follow_test_util.h"
#include "program.h"
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace follow_test;

std::map<std::string, std::string> stats_of(const table &t)
{
    stats_lines lines = t.stats();
    return {lines.begin(), lines.end()};
}

constexpr int swp1 = 11, swp2 = 12, swp3 = 13, eth0 = 2;

// The links every test's kernel knows, all up.
std::vector<record> known_links()
{
    return {lnk(swp1, "swp1"), lnk(swp2, "swp2"), lnk(swp3, "swp3"), lnk(eth0, "eth0")};
}

// A table with links swp1..swp3 (ports 1..3) and eth0 (not a port) known.
class FollowTable : public ::testing::Test {
protected:
    void start(std::vector<hal_backend_t *> devices, config cfg = {})
    {
        t_ = std::make_unique<table>(cfg, std::move(devices));
        for (const record &l : known_links())
            t_->apply(add(l));
    }
    void TearDown() override
    {
        if (t_) {
            EXPECT_TRUE(t_->shutdown()) << "libzolt's accounted memory did not come back";
        }
        for (hal_backend_t *d : devs_)
            EXPECT_EQ(route_count(d), 0u) << "a device still holds routes after shutdown";
    }
    std::string lookup(const std::string &a, const std::string &tbl = "")
    {
        reply r = execute(*t_, kernel_, "lookup " + a + (tbl.empty() ? "" : " table " + tbl));
        EXPECT_EQ(r.status, 0) << a;
        return r.lines.empty() ? "" : r.lines[0];
    }
    std::vector<std::string> audit()
    {
        reply r = execute(*t_, kernel_, "audit");
        return r.lines;
    }

    // Fake devices outlive the table, whose shutdown removes their routes.
    fake::device *fake_dev(size_t capacity, uint32_t ecmp_width = 64)
    {
        fakes_.push_back(fake::make(capacity, ecmp_width));
        return fakes_.back().get();
    }

    std::vector<std::unique_ptr<fake::device>> fakes_;
    std::vector<hal_backend_t *> devs_;
    std::unique_ptr<table> t_;
    fake_kernel kernel_;
};

// Random prefixes of both families (IPv6 host routes included) come and go;
// after each phase every probe answers what a scan of the live prefixes
// answers.
TEST_F(FollowTable, LongestPrefixMatchAgreesWithBruteForce)
{
    start({});
    const unsigned seed = test_seed(20261216);
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    // Prefixes share leading bits so that they nest.
    auto random_prefix = [&rng](int family) {
        prefix p;
        p.addr.family = static_cast<uint8_t>(family);
        int bytes = family == 4 ? 4 : 16;
        for (int i = 0; i < bytes; ++i)
            p.addr.bytes[i] = static_cast<uint8_t>(i < 2 ? rng() % 4 : rng());
        int max = family == 4 ? 32 : 128;
        int pick = static_cast<int>(rng() % 10);
        p.len = static_cast<uint8_t>(pick == 0 ? rng() % (max + 1) : pick < 4 ? max - rng() % 16 : rng() % 24);
        std::string text = to_string(p.addr) + "/" + std::to_string(p.len);
        parse_prefix(text, p); // masks the host bits
        return p;
    };
    auto contains = [](const prefix &p, const address &a) {
        if (p.addr.family != a.family)
            return false;
        for (int bit = 0; bit < p.len; ++bit)
            if (((p.addr.bytes[bit / 8] ^ a.bytes[bit / 8]) >> (7 - bit % 8)) & 1)
                return false;
        return true;
    };
    std::vector<prefix> live;
    auto same = [](const prefix &a, const prefix &b) { return a == b; };
    for (int phase = 0; phase < 4; ++phase) {
        for (int i = 0; i < 600; ++i) {
            prefix p = random_prefix(i % 2 ? 6 : 4);
            if (std::find_if(live.begin(), live.end(), [&](const prefix &q) { return same(p, q); }) != live.end())
                continue;
            t_->apply(add(rt(to_string(p), {nh("", swp1)})));
            live.push_back(p);
        }
        std::shuffle(live.begin(), live.end(), rng);
        for (int i = 0; i < 250 && !live.empty(); ++i) {
            t_->apply(del(rt(to_string(live.back()), {})));
            live.pop_back();
        }
        for (int i = 0; i < 3000; ++i) {
            // Probe inside a live prefix half of the time.
            address a = random_prefix(i % 2 ? 6 : 4).addr;
            if (i % 4 < 2 && !live.empty()) {
                const prefix &p = live[rng() % live.size()];
                if (p.addr.family == a.family)
                    for (int bit = 0; bit < p.len; ++bit) {
                        uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
                        a.bytes[bit / 8] = (a.bytes[bit / 8] & ~mask) | (p.addr.bytes[bit / 8] & mask);
                    }
            }
            const prefix *best = nullptr;
            for (const prefix &p : live)
                if (contains(p, a) && (best == nullptr || p.len > best->len))
                    best = &p;
            std::optional<route_view> got = t_->lookup(a, 254);
            ASSERT_EQ(got.has_value(), best != nullptr) << "seed " << seed << " phase " << phase << " " << to_string(a);
            if (best) {
                ASSERT_EQ(to_string(got->dst), to_string(*best)) << "seed " << seed << " " << to_string(a);
            }
        }
    }
    EXPECT_EQ(t_->routes(254).size(), live.size());
}

// How each kind of route reads in a lookup, on two dummy devices.
TEST_F(FollowTable, RouteKindsReadAsTheKernelGivesThem)
{
    devs_ = dummy_devices();
    ASSERT_EQ(devs_.size(), 2u);
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.3.0.0/16", {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2, 3)})));
    t_->apply(add(rt("192.0.2.0/24", {nh("", swp1)})));
    t_->apply(add(rt("10.4.0.0/16", {nh("198.51.100.1", eth0)})));
    t_->apply(add(rt("10.5.0.0/16", {nh("192.0.2.1", swp1), nh("198.51.100.1", eth0)})));
    t_->apply(add(typed("10.6.0.0/16", route_type::blackhole)));
    t_->apply(add(typed("10.7.0.0/16", route_type::unreachable)));
    t_->apply(add(typed("10.8.0.0/16", route_type::prohibit)));
    t_->apply(add(rt("2001:db8::/32", {nh("fe80::1", swp3)})));
    t_->apply(add(rt("2001:db8::1/128", {nh("fe80::2", swp2)})));
    t_->apply(add(rt("2001:db8::80/121", {nh("fe80::3", swp1)})));
    const struct {
        const char *address, *line;
    } cases[] = {
        {"10.1.2.3", "10.1.0.0/16 via 192.0.2.1 dev swp1 offloaded"},
        {"10.3.0.1", "10.3.0.0/16 via 192.0.2.1 dev swp1 via 192.0.2.2 dev swp2 weight 3 offloaded"},
        {"192.0.2.77", "192.0.2.0/24 dev swp1 offloaded"},
        {"10.4.0.1", "10.4.0.0/16 via 198.51.100.1 dev eth0 to-cpu:not-a-port"},
        {"10.5.0.1", "10.5.0.0/16 via 192.0.2.1 dev swp1 via 198.51.100.1 dev eth0 to-cpu:not-a-port"},
        {"10.6.0.1", "10.6.0.0/16 blackhole to-cpu:no-drop"},
        {"10.7.0.1", "10.7.0.0/16 unreachable to-cpu:no-drop"},
        {"10.8.0.1", "10.8.0.0/16 prohibit to-cpu:no-drop"},
        {"10.9.0.1", "none"},
        {"2001:db8::1", "2001:db8::1/128 via fe80::2 dev swp2 offloaded"},
        {"2001:db8::2", "2001:db8::/32 via fe80::1 dev swp3 offloaded"},
        {"2001:db8::ff", "2001:db8::80/121 via fe80::3 dev swp1 offloaded"},
        {"2001:db9::1", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lookup(c.address), c.line) << c.address;
    for (hal_backend_t *d : devs_) {
        EXPECT_EQ(route_count(d), 11u); // six forwarding, five to the CPU
        auto multipath = held(d, "10.3.0.0/16");
        ASSERT_TRUE(multipath);
        ASSERT_EQ(multipath->size(), 2u);
        EXPECT_EQ((*multipath)[1].port, 2u);
        EXPECT_EQ((*multipath)[1].weight, 3u);
        EXPECT_TRUE(cpu_entry(d, "10.4.0.0/16")) << "a route through a non-port is not trapped to the CPU";
    }
    kernel_.records = known_links();
    for (const route_view &v : t_->routes(254)) {
        route r = rt(to_string(v.dst), {v.nexthops.begin(), v.nexthops.end()}, v.metric);
        r.type = v.type;
        kernel_.records.push_back(r);
    }
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
}

// Several routes to one prefix: the lowest metric is used, and when it goes
// the next one takes over, on the devices too.
TEST_F(FollowTable, LowestMetricWinsAndTheNextTakesOver)
{
    devs_ = dummy_devices();
    start(devs_);
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.1", swp1)}, 200)));
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.2", swp2)}, 100)));
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.3", swp3)}, 300)));
    EXPECT_EQ(lookup("10.1.1.1"), "10.0.0.0/8 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ((*held(devs_[1], "10.0.0.0/8"))[0].port, 2u);
    // A replace at the same metric changes that route only.
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.9", swp3)}, 200)));
    EXPECT_EQ(lookup("10.1.1.1"), "10.0.0.0/8 via 192.0.2.2 dev swp2 offloaded");
    t_->apply(del(rt("10.0.0.0/8", {}, 100)));
    EXPECT_EQ(lookup("10.1.1.1"), "10.0.0.0/8 via 192.0.2.9 dev swp3 offloaded");
    EXPECT_EQ((*held(devs_[0], "10.0.0.0/8"))[0].gateway[3], 9);
    t_->apply(del(rt("10.0.0.0/8", {}, 200)));
    EXPECT_EQ(lookup("10.1.1.1"), "10.0.0.0/8 via 192.0.2.3 dev swp3 offloaded");
    // A delete of a metric that is not there changes nothing.
    t_->apply(del(rt("10.0.0.0/8", {}, 100)));
    EXPECT_EQ(lookup("10.1.1.1"), "10.0.0.0/8 via 192.0.2.3 dev swp3 offloaded");
    t_->apply(del(rt("10.0.0.0/8", {}, 300)));
    EXPECT_EQ(lookup("10.1.1.1"), "none");
    EXPECT_EQ(route_count(devs_[0]), 0u);
}

// IPv4 keeps several routes of one prefix and metric in order (`ip route
// append`, `ip route prepend`) and forwards by the first.  The follower keeps
// the kernel's order through events, events repeated after a dump, removals
// and a sync, and its audit holds that order to the kernel's.
TEST_F(FollowTable, Ipv4RoutesOfOneMetricKeepTheKernelsOrder)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    const route A = rt("10.9.0.0/16", {nh("192.0.2.1", swp1)});
    const route B = rt("10.9.0.0/16", {nh("192.0.2.2", swp2)});
    const route C = rt("10.9.0.0/16", {nh("192.0.2.3", swp3)});
    const route D = rt("10.9.0.0/16", {nh("192.0.2.4", swp1)});
    const route other_metric = rt("10.9.0.0/16", {nh("192.0.2.5", swp2)}, 10);
    const std::map<const route *, std::string> text = {{&A, "192.0.2.1 dev swp1"}, {&B, "192.0.2.2 dev swp2"},
                                                       {&C, "192.0.2.3 dev swp3"}, {&D, "192.0.2.4 dev swp1"}};
    auto used = [&](const route &r) { return "10.9.0.0/16 via " + text.at(&r) + " offloaded"; };
    // The kernel's dump of the prefix, in its order.
    auto kernel_has = [&](std::vector<const route *> order) {
        kernel_.records = known_links();
        for (const route *r : order)
            kernel_.records.push_back(*r);
    };
    auto at = [](const route &r, place p) { return change{false, r, p}; };

    t_->apply(at(A, place::prepend)); // ip route add
    t_->apply(at(other_metric, place::prepend));
    settle_work(*t_);
    t_->apply(at(B, place::append));
    settle_work(*t_);
    t_->apply(at(C, place::prepend));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.1.1"), used(C));
    EXPECT_EQ(stats_of(*t_)["table-254-ipv4-routes"], "4");
    kernel_has({&C, &A, &B, &other_metric});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    kernel_has({&A, &C, &B, &other_metric});
    EXPECT_EQ(audit(), (std::vector<std::string>{
                           "route differs: table 254 10.9.0.0/16 metric 0: kernel via 192.0.2.1 dev swp1, "
                           "table via 192.0.2.3 dev swp3",
                           "route differs: table 254 10.9.0.0/16 metric 0: kernel via 192.0.2.3 dev swp3, "
                           "table via 192.0.2.1 dev swp1"}));

    // Events the dump already showed, applied again after it, change nothing.
    t_->apply(at(B, place::append));
    settle_work(*t_);
    t_->apply(at(C, place::prepend));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.1.1"), used(C));
    EXPECT_EQ(stats_of(*t_)["table-254-ipv4-routes"], "4");

    // A removal takes out the route it describes; the next in order is used.
    t_->apply(del(C));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.1.1"), used(A));
    // A replace takes the first one's place.
    t_->apply(at(D, place::replace));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.1.1"), used(D));
    kernel_has({&D, &B, &other_metric});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    // A removal that describes none of several changes nothing.
    t_->apply(del(rt("10.9.0.0/16", {})));
    settle_work(*t_);
    EXPECT_EQ(stats_of(*t_)["table-254-ipv4-routes"], "3");

    // A sync takes the dump's order, keeping what it confirms and dropping the rest.
    const unsigned writes = a->adds + a->updates;
    kernel_has({&B, &A, &D});
    t_->begin_sync();
    for (const record &r : kernel_.records)
        t_->apply(add(r));
    t_->end_sync(true);
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.1.1"), used(B));
    EXPECT_EQ(a->adds + a->updates, writes + 1) << "only the change of the route used is programmed";
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    EXPECT_EQ(stats_of(*t_)["table-254-ipv4-routes"], "3");
}

// The kernel announces `ip -6 route del PREFIX via GW` on a multipath route
// as a removal naming that one next hop: the others stay.
TEST_F(FollowTable, Ipv6RemovalNamingOneNextHopKeepsTheOthers)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    t_->apply(add(rt("2001:db8::/32", {nh("fe80::1", swp1), nh("fe80::2", swp2), nh("fe80::3", swp3)}, 1024)));
    t_->apply(del(rt("2001:db8::/32", {nh("fe80::2", swp2)}, 1024)));
    EXPECT_EQ(lookup("2001:db8::1"), "2001:db8::/32 via fe80::1 dev swp1 via fe80::3 dev swp3 offloaded");
    EXPECT_EQ(held(devs_[0], "2001:db8::/32")->size(), 2u);
    // A next hop the route does not have, or at another metric: nothing happens.
    t_->apply(del(rt("2001:db8::/32", {nh("fe80::9", swp2)}, 1024)));
    t_->apply(del(rt("2001:db8::/32", {nh("fe80::1", swp1)}, 1)));
    EXPECT_EQ(held(devs_[0], "2001:db8::/32")->size(), 2u);
    t_->apply(del(rt("2001:db8::/32", {nh("fe80::1", swp1), nh("fe80::3", swp3)}, 1024)));
    EXPECT_EQ(lookup("2001:db8::1"), "none");
    EXPECT_TRUE(a->routes.empty());
}

// IPv6 keeps routes of one prefix and metric through a device without a
// gateway as routes of their own (`ip -6 route append PREFIX dev swp2`), each
// added after those held whatever the flags, and forwards by the first; a
// replace takes the first such route's place.  Gateway routes of the metric
// merge into one multipath route, which the kernel announces whole.  The
// follower keeps that order through events, removals and a sync, and its
// audit holds it to the kernel's.
TEST_F(FollowTable, Ipv6RoutesOfOneMetricKeepTheKernelsOrder)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    const std::string dst = "2001:db8:1::/64";
    const route A = rt(dst, {nh("", swp1)}, 1024);
    const route B = rt(dst, {nh("", swp2)}, 1024);
    const route C = rt(dst, {nh("", swp3)}, 1024);
    const route G1 = rt(dst, {nh("2001:db8:9::1", swp1)}, 1024);
    const route G12 = rt(dst, {nh("2001:db8:9::2", swp2), nh("2001:db8:9::1", swp1)}, 1024); // as announced
    const route G2 = rt(dst, {nh("2001:db8:9::2", swp2)}, 1024);
    const route G23 = rt(dst, {nh("2001:db8:9::2", swp2), nh("2001:db8:9::3", swp3)}, 1024);
    auto at = [](const route &r, place p) { return change{false, r, p}; };
    auto kernel_has = [&](std::vector<const route *> order) {
        kernel_.records = known_links();
        for (const route *r : order)
            kernel_.records.push_back(*r);
    };
    auto port_used = [&] {
        auto hops = held(devs_[0], dst);
        return hops && !hops->empty() ? (*hops)[0].port : ~0u;
    };

    t_->apply(at(A, place::prepend)); // ip -6 route add
    t_->apply(at(B, place::append));
    t_->apply(at(C, place::prepend)); // the kernel puts it last all the same
    EXPECT_EQ(lookup("2001:db8:1::5"), "2001:db8:1::/64 dev swp1 offloaded");
    EXPECT_EQ(stats_of(*t_)["table-254-ipv6-routes"], "3");
    kernel_has({&A, &B, &C});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    kernel_has({&B, &A, &C});
    EXPECT_EQ(audit(), (std::vector<std::string>{
                           "route differs: table 254 2001:db8:1::/64 metric 1024: kernel dev swp2, table dev swp1",
                           "route differs: table 254 2001:db8:1::/64 metric 1024: kernel dev swp1, table dev swp2"}));
    // Events the dump already showed, applied again after it, change nothing.
    t_->apply(at(B, place::append));
    t_->apply(at(C, place::prepend));
    EXPECT_EQ(stats_of(*t_)["table-254-ipv6-routes"], "3");

    // A removal takes out the route it describes; the next is used.
    t_->apply(del(A));
    EXPECT_EQ(lookup("2001:db8:1::5"), "2001:db8:1::/64 dev swp2 offloaded");
    EXPECT_EQ(port_used(), 2u);
    // A replace takes the place of the first route through a device.
    t_->apply(at(A, place::replace));
    EXPECT_EQ(lookup("2001:db8:1::5"), "2001:db8:1::/64 dev swp1 offloaded");
    kernel_has({&A, &C});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});

    // Gateway routes merge into one multipath route after the others; one
    // next hop removed leaves the rest.
    t_->apply(at(G1, place::append));
    t_->apply(at(G12, place::append));
    EXPECT_EQ(stats_of(*t_)["table-254-ipv6-routes"], "3");
    kernel_has({&A, &C, &G12});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    t_->apply(del(G1));
    kernel_has({&A, &C, &G2});
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});

    // A sync takes the dump's order, the multipath route changed in place.
    kernel_has({&C, &A, &G23});
    t_->begin_sync();
    for (const record &r : kernel_.records)
        t_->apply(add(r));
    t_->end_sync(true);
    EXPECT_EQ(lookup("2001:db8:1::5"), "2001:db8:1::/64 dev swp3 offloaded");
    EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
    EXPECT_EQ(stats_of(*t_)["table-254-ipv6-routes"], "3");
    // A removal the table has applied already (an event the dump showed,
    // applied after it) leaves the route that is left of its metric.
    t_->apply(del(C));
    t_->apply(del(G23));
    t_->apply(del(C));
    EXPECT_EQ(lookup("2001:db8:1::5"), "2001:db8:1::/64 dev swp1 offloaded");
    t_->apply(del(A));
    EXPECT_EQ(lookup("2001:db8:1::5"), "none");
    EXPECT_TRUE(a->routes.empty());
}

// The kernel's route dump, resumed after the routes changed under it, starts
// its walk again and skips as many routes as it had sent, so it can list a
// route twice without marking the dump interrupted (the IPv6 one does
// when routes change during it).  A route listed again is the route the
// sync already confirmed, as it was when listed the second time: the table
// keeps it once, in the dump's order, and removals find nothing left of it.
TEST_F(FollowTable, ARouteTheDumpListsTwiceIsKeptOnce)
{
    const std::string v6 = "2001:db8:1::/64";
    const route G20 = rt(v6, {nh("2001:db8:9::1", swp1)}, 20);
    const route G30 = rt(v6, {nh("2001:db8:9::2", swp2)}, 30);
    const route G12 = rt(v6, {nh("2001:db8:9::1", swp1), nh("2001:db8:9::2", swp2)}, 1024);
    const route G23 = rt(v6, {nh("2001:db8:9::2", swp2), nh("2001:db8:9::3", swp3)}, 1024);
    const route A = rt(v6, {nh("", swp1)}, 1024);
    const route B = rt(v6, {nh("", swp2)}, 1024);
    const route V4 = rt("10.9.0.0/16", {nh("192.0.2.1", swp1)});
    const route V4b = rt("10.9.0.0/16", {nh("192.0.2.2", swp2)});
    struct dump_case {
        const char *what;
        std::vector<route> before; // the table's routes before the sync
        std::vector<route> dump;   // what the dump lists, in its order
        std::vector<route> kernel; // what the kernel holds, in its order
        std::string probe, used;
    };
    const std::vector<dump_case> cases = {
        {"IPv6 gateway routes of a metric stack, each listed twice", {G20, G30}, {G20, G30, G20, G30}, {G20, G30},
         "2001:db8:1::5", "2001:db8:1::/64 via 2001:db8:9::1 dev swp1 offloaded"},
        {"an IPv6 multipath route replaced between its two listings", {G12}, {G12, G23}, {G23}, "2001:db8:1::5",
         "2001:db8:1::/64 via 2001:db8:9::2 dev swp2 via 2001:db8:9::3 dev swp3 offloaded"},
        {"IPv6 routes through devices and the multipath route of their metric, listed again", {A, B, G12},
         {A, B, G12, A, B, G12}, {A, B, G12}, "2001:db8:1::5", "2001:db8:1::/64 dev swp1 offloaded"},
        {"IPv4 routes of one metric, the first listed again", {V4, V4b}, {V4, V4b, V4}, {V4, V4b}, "10.9.1.1",
         "10.9.0.0/16 via 192.0.2.1 dev swp1 offloaded"},
    };
    for (const dump_case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *a = fake_dev(16);
        devs_ = {a->backend()};
        start(devs_);
        for (const route &r : c.before)
            t_->apply(change{false, r, place::append});
        t_->begin_sync();
        for (const record &l : known_links())
            t_->apply(add(l));
        for (const route &r : c.dump)
            t_->apply(add(r));
        t_->end_sync(true);
        kernel_.records = known_links();
        kernel_.records.insert(kernel_.records.end(), c.kernel.begin(), c.kernel.end());
        EXPECT_EQ(audit(), std::vector<std::string>{"in sync"});
        EXPECT_EQ(lookup(c.probe), c.used);
        // The kernel's routes removed one by one, as it announces them: none stays.
        for (const route &r : c.kernel)
            t_->apply(del(r));
        EXPECT_EQ(lookup(c.probe), "none");
        EXPECT_TRUE(a->routes.empty());
        EXPECT_TRUE(t_->shutdown());
        t_.reset();
    }
}

// A sync whose dump was incomplete ends without the sweep: what it did not
// confirm stays (routes, objects, neighbours, links) until a complete one.
TEST_F(FollowTable, IncompleteSyncRemovesNothing)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    t_->apply(add(single(1, "192.0.2.1", swp1)));
    settle_work(*t_);
    t_->apply(add(via_object("10.1.0.0/16", 1)));
    settle_work(*t_);
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.2", swp2)})));
    settle_work(*t_);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x11)));
    settle_work(*t_);
    auto partial_dump = [&](bool complete) {
        t_->begin_sync();
        t_->apply(add(lnk(swp1, "swp1")));
        settle_work(*t_);
        t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.3", swp3)})));
        settle_work(*t_);
        t_->end_sync(complete);
        settle_work(*t_);
    };
    partial_dump(false);
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 nhid 1 via 192.0.2.1 dev swp1 lladdr 02:00:00:00:00:11 offloaded");
    EXPECT_EQ(lookup("10.2.0.1"), "10.2.0.0/16 via 192.0.2.3 dev swp3 offloaded") << "what was read applies";
    EXPECT_EQ((*held(devs_[0], "10.1.0.0/16"))[0].mac[5], 0x11);
    EXPECT_EQ(t_->ifname(swp2), "swp2");
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["next-hop-objects"], "1");
    EXPECT_EQ(stats["links"], "4");
    partial_dump(true);
    EXPECT_EQ(lookup("10.1.0.1"), "none");
    EXPECT_EQ(t_->ifname(swp2), "if" + std::to_string(swp2));
    stats = stats_of(*t_);
    EXPECT_EQ(stats["next-hop-objects"], "0");
    EXPECT_EQ(stats["neighbours"], "0");
    EXPECT_EQ(stats["links"], "1");
}

// Routes on next-hop objects follow the objects: a member replaced, a group
// reshaped, an object turned blackhole, a group deleted.
TEST_F(FollowTable, NextHopObjectChangesReprogramTheirRoutes)
{
    devs_ = dummy_devices();
    start(devs_);
    t_->apply(add(single(1, "192.0.2.1", swp1)));
    settle_work(*t_);
    t_->apply(add(single(2, "192.0.2.2", swp2)));
    settle_work(*t_);
    t_->apply(add(group(10, {{1, 1}, {2, 5}})));
    settle_work(*t_);
    t_->apply(add(via_object("10.1.0.0/16", 10)));
    settle_work(*t_);
    t_->apply(add(via_object("10.2.0.0/16", 10)));
    settle_work(*t_);
    t_->apply(add(via_object("10.3.0.0/16", 2)));
    settle_work(*t_);
    // The route names its group, each next hop the member it came from.
    EXPECT_EQ(lookup("10.1.0.1"),
              "10.1.0.0/16 nhid 10 via 192.0.2.1 dev swp1 nhid 1 via 192.0.2.2 dev swp2 weight 5 nhid 2 offloaded");
    EXPECT_EQ((*held(devs_[0], "10.2.0.0/16"))[1].weight, 5u);

    // A member replaced: every route through the group and the member follows.
    t_->apply(add(single(2, "192.0.2.22", swp3)));
    settle_work(*t_);
    for (const char *a : {"10.1.0.1", "10.2.0.1"})
        EXPECT_EQ(lookup(a), std::string(a).substr(0, 4) + ".0.0/16 nhid 10 via 192.0.2.1 dev swp1 nhid 1 "
                                                           "via 192.0.2.22 dev swp3 weight 5 nhid 2 offloaded");
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 nhid 2 via 192.0.2.22 dev swp3 offloaded");
    EXPECT_EQ((*held(devs_[1], "10.2.0.0/16"))[1].port, 3u);

    // The group reshaped to one member.
    t_->apply(add(group(10, {{1, 1}})));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.2.0.1"), "10.2.0.0/16 nhid 10 via 192.0.2.1 dev swp1 nhid 1 offloaded");
    EXPECT_EQ(held(devs_[0], "10.2.0.0/16")->size(), 1u);

    // An object turned blackhole: its routes drop, which the devices cannot say.
    nh_object bh;
    bh.id = 2;
    bh.blackhole = true;
    t_->apply(add(bh));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 blackhole nhid 2 to-cpu:no-drop");
    EXPECT_TRUE(cpu_entry(devs_[0], "10.3.0.0/16"));

    // Member 1 deleted: the group left empty goes, and so do the routes on it.
    t_->apply(del(single(1, "", 0)));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.1.0.1"), "none");
    EXPECT_EQ(lookup("10.2.0.1"), "none");
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 blackhole nhid 2 to-cpu:no-drop");
    EXPECT_EQ(route_count(devs_[0]), 1u); // the blackhole's CPU entry
    std::vector<std::string> stats;
    for (auto &[k, v] : t_->stats())
        stats.push_back(k + ": " + v);
    EXPECT_NE(std::find(stats.begin(), stats.end(), "next-hop-objects: 1"), stats.end());
}

// A neighbour's MAC reaches the next hops through it, and follows changes.
TEST_F(FollowTable, NeighbourMacFillsNextHops)
{
    devs_ = dummy_devices();
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2)})));
    settle_work(*t_);
    auto mac_of = [&](size_t hop) { return (*held(devs_[1], "10.1.0.0/16"))[hop].mac[5]; };
    EXPECT_EQ(mac_of(0), 0);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x11)));
    settle_work(*t_);
    EXPECT_EQ(mac_of(0), 0x11);
    EXPECT_EQ(mac_of(1), 0);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x12)));
    settle_work(*t_);
    EXPECT_EQ(mac_of(0), 0x12);
    // A neighbour of another interface with the same address is someone else.
    t_->apply(add(neigh(swp3, "192.0.2.2", 0x33)));
    settle_work(*t_);
    EXPECT_EQ(mac_of(1), 0);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x12, false)));
    settle_work(*t_);
    EXPECT_EQ(mac_of(0), 0);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x13)));
    settle_work(*t_);
    t_->apply(del(neigh(swp1, "192.0.2.1", 0)));
    settle_work(*t_);
    EXPECT_EQ(mac_of(0), 0);
}

// A switch port's link takes the port down and up on the devices, and the
// next hops through it leave and come back.
TEST_F(FollowTable, LinkDownAndUpFollowPortsAndNextHops)
{
    auto *a = fake_dev(16), *b = fake_dev(16);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    EXPECT_EQ(a->ports[1].link_up, 1);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    settle_work(*t_);
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2)})));
    settle_work(*t_);
    t_->apply(add(lnk(swp1, "swp1", false)));
    settle_work(*t_);
    for (auto *d : {a, b}) {
        EXPECT_EQ(d->ports[1].link_up, 0);
        EXPECT_EQ(d->ports[2].link_up, 1);
    }
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.1 dev swp1 to-cpu:link-down");
    EXPECT_TRUE(cpu_entry(devs_[0], "10.1.0.0/16"));
    auto hops = held(devs_[1], "10.2.0.0/16");
    ASSERT_TRUE(hops);
    ASSERT_EQ(hops->size(), 1u);
    EXPECT_EQ((*hops)[0].port, 2u);
    t_->apply(add(lnk(swp1, "swp1", true)));
    settle_work(*t_);
    EXPECT_EQ(a->ports[1].link_up, 1);
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(held(devs_[1], "10.2.0.0/16")->size(), 2u);
    // A port-map entry makes another interface a port; its rename moves it.
    t_->apply(add(lnk(eth0, "swp9")));
    settle_work(*t_);
    t_->apply(add(rt("10.9.0.0/16", {nh("", eth0)})));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 dev swp9 offloaded");
    t_->apply(add(lnk(eth0, "mgmt")));
    settle_work(*t_);
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 dev mgmt to-cpu:not-a-port");
    EXPECT_EQ(a->ports[9].link_up, 0);
}

// A sync after lost events: what changed, appeared or went while the events
// were lost is reconciled, and nothing else is touched.
TEST_F(FollowTable, ResyncReconcilesWhatChangedWhileEventsWereLost)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    t_->begin_sync();
    for (const record &l : known_links())
        t_->apply(add(l));
    t_->apply(add(single(1, "192.0.2.1", swp1)));
    settle_work(*t_);
    t_->apply(add(single(2, "192.0.2.2", swp2)));
    settle_work(*t_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    settle_work(*t_);
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1)})));
    settle_work(*t_);
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.2", swp2)}, 50)));
    settle_work(*t_);
    t_->apply(add(via_object("10.3.0.0/16", 2)));
    settle_work(*t_);
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x11)));
    settle_work(*t_);
    t_->end_sync(true);
    settle_work(*t_);
    const unsigned adds = a->adds;
    EXPECT_EQ(a->routes.size(), 3u);

    // Lost: 10.1 changed, 10.2's metric 0 route removed, object 1 removed,
    // 10.4 added, swp3 gone, the neighbour gone.
    t_->resynced(resync_cause::lost_events);
    t_->begin_sync();
    // A sync under way is said so, and counted once it ends.
    std::map<std::string, std::string> during = stats_of(*t_);
    EXPECT_EQ(during["syncing"], "yes");
    EXPECT_EQ(during["syncs"], "1");
    for (const follow::link &l : {lnk(swp1, "swp1"), lnk(swp2, "swp2"), lnk(eth0, "eth0")})
        t_->apply(add(l));
    t_->apply(add(single(2, "192.0.2.2", swp2)));
    settle_work(*t_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.2", swp2)})));
    settle_work(*t_);
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.2", swp2)}, 50)));
    settle_work(*t_);
    t_->apply(add(via_object("10.3.0.0/16", 2)));
    settle_work(*t_);
    t_->apply(add(rt("10.4.0.0/16", {nh("192.0.2.1", swp1)})));
    settle_work(*t_);
    t_->end_sync(true);
    settle_work(*t_);

    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ(lookup("10.2.0.1"), "10.2.0.0/16 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 nhid 2 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ(lookup("10.4.0.1"), "10.4.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(a->adds, adds + 1) << "a route the dump confirmed unchanged was programmed again";
    EXPECT_EQ(t_->ifname(swp3), "if" + std::to_string(swp3));
    auto mac = held(devs_[0], "10.4.0.0/16");
    EXPECT_EQ((*mac)[0].mac[5], 0) << "the neighbour the dump did not confirm still fills MACs";
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["resyncs-lost-events"], "1");
    EXPECT_EQ(stats["resyncs-link-change"], "0");
    EXPECT_EQ(stats["syncs"], "2");
    EXPECT_EQ(stats["syncing"], "no");
    EXPECT_EQ(stats["table-254-ipv4-routes"], "4");
    EXPECT_EQ(stats["next-hop-objects"], "1");
}

// A link going down: the kernel drops routes and objects through it without
// a word, and the follower reads the objects and the routes through the link
// again.  That sync removes only what goes through the link (directly, on an
// object, or on a group left with no member) and its dump did not confirm;
// a route it confirms keeps its place among those of its metric; one it
// lists that the table lacks is not added (its event is held, and comes in
// its place); neighbours and links stay.
TEST_F(FollowTable, LinkSyncSweepsOnlyWhatGoesThroughItsLinks)
{
    auto *a = fake_dev(32);
    devs_ = {a->backend()};
    start(devs_);
    auto dead = [](nexthop n) {
        n.dead = true;
        return n;
    };
    const nexthop v1 = nh("192.0.2.1", swp1), v2 = nh("198.51.100.1", swp2);
    for (const nh_object &o : {single(1, "192.0.2.1", swp1), single(2, "198.51.100.1", swp2),
                               group(10, {{1, 1}, {2, 1}}), group(11, {{1, 1}})})
        t_->apply(add(o));
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x11)));
    const route direct = rt("10.1.0.0/16", {v1}), other = rt("10.2.0.0/16", {v2}),
                on_object = via_object("10.3.0.0/16", 1), on_group = via_object("10.4.0.0/16", 10),
                on_lone_group = via_object("10.5.0.0/16", 11), multipath = rt("10.7.0.0/16", {v1, v2}),
                first = rt("10.8.0.0/16", {v2}), second = rt("10.8.0.0/16", {v1, v2});
    // 10.6: a metric stack whose second route (not the one forwarded with)
    // goes through swp1.
    const route stack_top = rt("10.6.0.0/16", {v2}), stack_under = rt("10.6.0.0/16", {v1}, 10);
    for (const route &r : {direct, other, on_object, on_group, on_lone_group, multipath, first, stack_top, stack_under})
        t_->apply(add(r));
    t_->apply(change{false, second, place::append});
    settle_work(*t_);
    EXPECT_EQ(lookup("10.8.0.1"), "10.8.0.0/16 via 198.51.100.1 dev swp2 offloaded");

    // swp1 goes down; the kernel keeps the multipath routes with their swp1
    // next hop dead, and group 10 without object 1.
    t_->apply(add(lnk(swp1, "swp1", false)));
    settle_work(*t_);
    t_->resynced(resync_cause::link_change);
    t_->begin_link_sync({swp1});
    t_->apply(add(single(2, "198.51.100.1", swp2)));
    t_->apply(add(group(10, {{2, 1}})));
    t_->apply(add(rt("10.7.0.0/16", {dead(v1), v2})));
    t_->apply(add(rt("10.8.0.0/16", {dead(v1), v2})));
    t_->apply(add(rt("10.9.0.0/16", {v1}))); // added after the sync began: its event follows
    t_->end_sync(true);
    settle_work(*t_);

    const struct {
        const char *addr, *answer;
    } expected[] = {
        {"10.1.0.1", "none"},
        {"10.2.0.1", "10.2.0.0/16 via 198.51.100.1 dev swp2 offloaded"},
        {"10.3.0.1", "none"},
        {"10.4.0.1", "10.4.0.0/16 nhid 10 via 198.51.100.1 dev swp2 nhid 2 offloaded"},
        {"10.5.0.1", "none"},
        {"10.6.0.1", "10.6.0.0/16 via 198.51.100.1 dev swp2 offloaded"},
        {"10.8.0.1", "10.8.0.0/16 via 198.51.100.1 dev swp2 offloaded"},
        {"10.9.0.1", "none"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(lookup(e.addr), e.answer) << e.addr;
    EXPECT_EQ(lookup("10.7.0.1").rfind("10.7.0.0/16 ", 0), 0u) << lookup("10.7.0.1");
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["next-hop-objects"], "2");
    EXPECT_EQ(stats["table-254-ipv4-routes"], "6"); // 10.8's two, 10.6's first
    EXPECT_EQ(stats["links"], "4");
    EXPECT_EQ(stats["neighbours"], "1");
    EXPECT_EQ(stats["resyncs-link-change"], "1");
}

// Slots are the smallest device's: both devices hold the same routes.  A
// route wider than the ECMP sets is handed to the CPU; a route without a
// slot waits and takes one when a route leaves.  Nothing is reported
// offloaded that a device does not hold.
TEST_F(FollowTable, RefusedRoutesWaitForRoom)
{
    auto *big = fake_dev(8, 2), *small = fake_dev(2, 2);
    devs_ = {big->backend(), small->backend()};
    start(devs_);
    for (int i = 1; i <= 3; ++i)
        t_->apply(add(rt("10." + std::to_string(i) + ".0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:table-full");
    EXPECT_EQ(small->routes.size(), 2u);
    EXPECT_EQ(big->routes.size(), 2u);
    t_->apply(add(rt("10.9.0.0/16", {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2), nh("192.0.2.3", swp3)})));
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 via 192.0.2.1 dev swp1 via 192.0.2.2 dev swp2 via 192.0.2.3 dev "
                                  "swp3 not-offloaded:ecmp-width");
    EXPECT_FALSE(held(devs_[0], "10.9.0.0/16"));
    t_->apply(add(rt("10.4.0.0/16", {nh("192.0.2.1", swp1)})));

    t_->apply(del(rt("10.1.0.0/16", {})));
    // One slot came free: the first of equals waiting takes it.
    EXPECT_EQ(lookup("10.3.0.1"), "10.3.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(lookup("10.4.0.1"), "10.4.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:table-full");
    // A forwarding route goes before a CPU entry of equal rank.
    t_->apply(del(rt("10.2.0.0/16", {})));
    EXPECT_EQ(lookup("10.4.0.1"), "10.4.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 via 192.0.2.1 dev swp1 via 192.0.2.2 dev swp2 via 192.0.2.3 dev "
                                  "swp3 not-offloaded:ecmp-width");
    t_->apply(del(rt("10.3.0.0/16", {})));
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 via 192.0.2.1 dev swp1 via 192.0.2.2 dev swp2 via 192.0.2.3 dev "
                                  "swp3 to-cpu:ecmp-width");
    EXPECT_TRUE(cpu_entry(devs_[1], "10.9.0.0/16"));
    // The wide route narrows: it forwards in the slot it has.
    t_->apply(add(rt("10.9.0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(lookup("10.9.0.1"), "10.9.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["offloaded"], "2");
    EXPECT_EQ(stats["dev1-slots"], "2");
    EXPECT_EQ(stats["dev1-slots-used"], "2");
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    EXPECT_EQ(small->refusals + big->refusals, 0u) << "an add was tried that a device had to refuse";
}

// A device that refuses an add it had room for by its report: the route
// is taken back where taken, and the refusal tells how many routes fit.
TEST_F(FollowTable, AnAddRefusedIsTakenBackEverywhere)
{
    auto *a = fake_dev(8), *b = fake_dev(8);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    b->capacity = 1; // something else took its room
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(lookup("10.2.0.1"), "10.2.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:table-full");
    EXPECT_FALSE(held(a->backend(), "10.2.0.0/16"));
    const unsigned refusals = b->refusals;
    t_->apply(add(rt("10.3.0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(b->refusals, refusals) << "an add tried though the refusal told the device is full";
    EXPECT_EQ(stats_of(*t_)["dev0-slots"], "1");
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
}

// A route whose update a device refuses comes off every device; when the
// route changes again it takes a slot as any other.
TEST_F(FollowTable, ARefusedUpdateTakesTheRouteOffUntilItChanges)
{
    auto *a = fake_dev(8), *b = fake_dev(8);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    b->refuse_updates = true;
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.2", swp2)})));
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.2 dev swp2 not-offloaded:refused");
    EXPECT_TRUE(a->routes.empty());
    EXPECT_TRUE(b->routes.empty());
    b->refuse_updates = false;
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.3", swp3)})));
    EXPECT_EQ(lookup("10.1.0.1"), "10.1.0.0/16 via 192.0.2.3 dev swp3 offloaded");
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
}

// Routes with the same next hops share one list in the programming: a list
// stays each route's own while others change theirs, its last user leaves and
// new lists come, and a route that waited gets the next hops it was given.
TEST_F(FollowTable, RoutesSharingNextHopsKeepTheirOwnAsListsComeAndGo)
{
    auto *d = fake_dev(4);
    devs_ = {d->backend()};
    start(devs_);
    const std::vector<nexthop> l1 = {nh("192.0.2.1", swp1)};
    const std::vector<nexthop> l2 = {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2)};
    const std::vector<nexthop> l3 = {nh("192.0.2.3", swp3)};
    const std::vector<nexthop> l4 = {nh("192.0.2.2", swp2), nh("192.0.2.3", swp3)};
    const std::vector<nexthop> l5 = {nh("192.0.2.1", swp1, 3)};
    const std::map<int, int> port_of = {{swp1, 1}, {swp2, 2}, {swp3, 3}};
    struct step {
        const char *dst;
        const std::vector<nexthop> *hops; // null: the route goes
        std::vector<const char *> held;   // after the step, with room for four
        const char *ecmp_sets;
    };
    const std::vector<step> steps = {
        {"10.1.0.0/16", &l2, {"10.1.0.0/16"}, "1"},
        {"10.2.0.0/16", &l2, {"10.1.0.0/16", "10.2.0.0/16"}, "1"},
        {"10.3.0.0/16", &l1, {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16"}, "1"},
        {"10.4.0.0/16", &l1, {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16", "10.4.0.0/16"}, "1"},
        {"10.5.0.0/16", &l3, {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16", "10.4.0.0/16"}, "1"},
        // One of two users of a list moves to another.
        {"10.1.0.0/16", &l4, {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16", "10.4.0.0/16"}, "2"},
        // The list's last user goes; the waiting route takes the slot with its own.
        {"10.2.0.0/16", nullptr, {"10.1.0.0/16", "10.3.0.0/16", "10.4.0.0/16", "10.5.0.0/16"}, "1"},
        // The list comes back for a new route, then another list arrives.
        {"10.6.0.0/16", &l2, {"10.1.0.0/16", "10.3.0.0/16", "10.4.0.0/16", "10.5.0.0/16"}, "1"},
        {"10.7.0.0/16", &l5, {"10.1.0.0/16", "10.3.0.0/16", "10.4.0.0/16", "10.5.0.0/16"}, "1"},
        {"10.3.0.0/16", nullptr, {"10.1.0.0/16", "10.4.0.0/16", "10.5.0.0/16", "10.6.0.0/16"}, "2"},
        {"10.4.0.0/16", &l3, {"10.1.0.0/16", "10.4.0.0/16", "10.5.0.0/16", "10.6.0.0/16"}, "2"},
        {"10.1.0.0/16", nullptr, {"10.4.0.0/16", "10.5.0.0/16", "10.6.0.0/16", "10.7.0.0/16"}, "1"},
    };
    std::map<std::string, const std::vector<nexthop> *> live;
    for (size_t i = 0; i < steps.size(); ++i) {
        const step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.dst);
        if (s.hops != nullptr) {
            t_->apply(add(rt(s.dst, *s.hops)));
            live[s.dst] = s.hops;
        } else {
            t_->apply(del(rt(s.dst, {})));
            live.erase(s.dst);
        }
        for (const auto &[dst, hops] : live) {
            const bool expected = std::find_if(s.held.begin(), s.held.end(), [&, &dst = dst](const char *h) {
                                      return dst == h;
                                  }) != s.held.end();
            std::optional<std::vector<hal_next_hop_t>> on = held(d->backend(), dst);
            ASSERT_EQ(on.has_value(), expected) << dst;
            if (!on)
                continue;
            ASSERT_EQ(on->size(), hops->size()) << dst;
            for (size_t k = 0; k < hops->size(); ++k) {
                const nexthop &want = (*hops)[k];
                EXPECT_EQ(std::memcmp((*on)[k].gateway, want.gateway.bytes, 16), 0) << dst << " hop " << k;
                EXPECT_EQ((*on)[k].port, static_cast<uint32_t>(port_of.at(want.ifindex))) << dst << " hop " << k;
                EXPECT_EQ((*on)[k].weight, want.weight) << dst << " hop " << k;
            }
        }
        EXPECT_EQ(route_count(d->backend()), s.held.size());
        reply u = execute(*t_, kernel_, "usage");
        ASSERT_EQ(u.status, 0);
        EXPECT_NE(std::find(u.lines.begin(), u.lines.end(), std::string("dev0-ecmp-sets: ") + s.ecmp_sets),
                  u.lines.end());
        EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    }
}

// What the devices hold must forward every address as the kernel does, or
// hand it to the CPU: a worked example, with room for everything and for two.
TEST_F(FollowTable, DevicesNeverForwardByABroaderRoute)
{
    struct step {
        size_t capacity;
        std::vector<std::pair<const char *, const char *>> lookups; // address, "route line|hw line"
    };
    const step steps[] = {
        {16,
         {{"10.1.2.1", "10.1.2.0/24 blackhole to-cpu:no-drop|hw: cpu 10.1.2.0/24"},
          {"10.1.3.1", "10.1.0.0/16 via 192.0.2.3 dev swp2 offloaded|hw: 10.1.0.0/16 via 192.0.2.3 dev swp2"},
          {"10.9.0.1", "10.9.0.0/16 via 198.51.100.1 dev eth0 to-cpu:not-a-port|hw: cpu 10.9.0.0/16"},
          {"10.5.0.1", "10.0.0.0/8 via 192.0.2.2 dev swp1 offloaded|hw: 10.0.0.0/8 via 192.0.2.2 dev swp1"},
          {"192.0.2.9", "0.0.0.0/0 via 192.0.2.1 dev swp3 offloaded|hw: 0.0.0.0/0 via 192.0.2.1 dev swp3"}}},
        // Two slots: the best closed set is the /24's CPU entry and the /16.
        {2,
         {{"10.1.2.1", "10.1.2.0/24 blackhole to-cpu:no-drop|hw: cpu 10.1.2.0/24"},
          {"10.1.3.1", "10.1.0.0/16 via 192.0.2.3 dev swp2 offloaded|hw: 10.1.0.0/16 via 192.0.2.3 dev swp2"},
          {"10.9.0.1", "10.9.0.0/16 via 198.51.100.1 dev eth0 not-offloaded:not-a-port|hw: none"},
          {"10.5.0.1", "10.0.0.0/8 via 192.0.2.2 dev swp1 not-offloaded:covers-unoffloaded(10.9.0.0/16)|hw: none"},
          {"192.0.2.9", "0.0.0.0/0 via 192.0.2.1 dev swp3 not-offloaded:covers-unoffloaded(10.9.0.0/16)|hw: none"}}},
    };
    for (const step &st : steps) {
        auto *d = fake_dev(st.capacity);
        devs_ = {d->backend()};
        start(devs_);
        t_->apply(add(rt("0.0.0.0/0", {nh("192.0.2.1", swp3)})));
        t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.2", swp1)})));
        t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.3", swp2)})));
        t_->apply(add(typed("10.1.2.0/24", route_type::blackhole)));
        t_->apply(add(rt("10.9.0.0/16", {nh("198.51.100.1", eth0)})));
        for (const auto &[address, want] : st.lookups) {
            reply r = execute(*t_, kernel_, std::string("lookup ") + address);
            ASSERT_EQ(r.lines.size(), 2u);
            EXPECT_EQ(r.lines[0] + "|" + r.lines[1], want) << "capacity " << st.capacity << ", " << address;
        }
        EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{}) << "capacity " << st.capacity;
        // In JSON, the devices' answer is the route's member "hw".
        reply j = execute(*t_, kernel_, "lookup 10.1.2.1 json");
        ASSERT_EQ(j.lines.size(), 1u);
        EXPECT_NE(j.lines[0].find(R"("hw":[{"held":"cpu","dst":"10.1.2.0/24","nexthops":[]}])"), std::string::npos) << j.lines[0];
        // The hole filled (the management route gone): the covering routes
        // come back as far as the slots go.
        t_->apply(del(rt("10.9.0.0/16", {})));
        EXPECT_EQ(lookup("10.5.0.1").substr(0, 38), st.capacity == 2 ? "10.0.0.0/8 via 192.0.2.2 dev swp1 not-"
                                                                      : "10.0.0.0/8 via 192.0.2.2 dev swp1 offl");
        EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
        EXPECT_TRUE(t_->shutdown());
        t_.reset();
    }
}

// The audit checks the rule on what each device really holds.
TEST_F(FollowTable, AuditFindsARouteThatForwardsOverAHole)
{
    auto *d = fake_dev(16);
    devs_ = {d->backend()};
    start(devs_);
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.2", swp1)})));
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.3", swp2)})));
    // Behind the follower's back, the device loses the /16.
    ASSERT_EQ(d->routes.size(), 2u);
    const size_t at = d->routes[0].prefix_len == 16 ? 0 : 1;
    const hal_route_t lost = d->routes[at];
    d->routes.erase(d->routes.begin() + static_cast<long>(at));
    EXPECT_EQ(t_->devices().compare_devices(),
              (std::vector<std::string>{"dev0: missing 10.1.0.0/16 vrf 0",
                                        "dev0: rule broken: 10.0.0.0/8 vrf 0 forwards 10.1.0.0/16 vrf 0, which it "
                                        "does not hold"}));
    d->routes.push_back(lost);
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    // A break deeper down is the nearest held route's: the device forwards
    // by the longest route it holds.
    t_->apply(add(rt("10.1.1.0/24", {nh("192.0.2.4", swp3)})));
    auto deep = std::find_if(d->routes.begin(), d->routes.end(), [](const hal_route_t &r) { return r.prefix_len == 24; });
    ASSERT_NE(deep, d->routes.end());
    const hal_route_t lost24 = *deep;
    d->routes.erase(deep);
    EXPECT_EQ(t_->devices().compare_devices(),
              (std::vector<std::string>{"dev0: missing 10.1.1.0/24 vrf 0",
                                        "dev0: rule broken: 10.1.0.0/16 vrf 0 forwards 10.1.1.0/24 vrf 0, which it "
                                        "does not hold"}));
    d->routes.push_back(lost24);
    t_->apply(change{true, rt("10.1.1.0/24", {nh("192.0.2.4", swp3)})});
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    // A route missing beneath a CPU entry is caught by it: no break of the rule.
    t_->apply(add(typed("10.2.0.0/16", route_type::blackhole)));
    t_->apply(add(rt("10.2.3.0/24", {nh("192.0.2.3", swp2)})));
    auto it = std::find_if(d->routes.begin(), d->routes.end(), [](const hal_route_t &r) { return r.prefix_len == 24; });
    ASSERT_NE(it, d->routes.end());
    const hal_route_t caught = *it;
    d->routes.erase(it);
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{"dev0: missing 10.2.3.0/24 vrf 0"});
    d->routes.push_back(caught);
}

// The walk beneath a route in prefix order, leaving out what lies beneath
// a prefix when asked (to the end of a range, the family's last included),
// or stopping; and the walk going on from a prefix, a route or not.
TEST_F(FollowTable, WalkBeneathSkipsASubtreeWhenAsked)
{
    start({});
    for (const char *p : {"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "10.1.1.0/24", "10.1.2.0/24", "10.2.0.0/16",
                          "10.255.255.0/24", "10.255.255.255/32", "11.0.0.0/8", "128.0.0.0/1", "255.255.255.255/32",
                          "2001:db8::/32", "2001:db8::/64", "2001:db9::/32"})
        t_->apply(add(rt(p, {nh("192.0.2.1", swp1)})));
    using walk = prefix_index::walk_next;
    const struct {
        const char *under;
        std::vector<std::string> skip, stop;
        std::vector<std::string> seen;
        const char *from = nullptr;
    } cases[] = {
        {"10.0.0.0/8", {}, {}, {"10.1.0.0/16", "10.1.1.0/24", "10.1.2.0/24", "10.2.0.0/16", "10.255.255.0/24",
                                "10.255.255.255/32"}},
        {"10.0.0.0/8", {"10.1.0.0/16", "10.255.255.0/24"}, {}, {"10.1.0.0/16", "10.2.0.0/16", "10.255.255.0/24"}},
        {"10.0.0.0/8", {}, {"10.1.1.0/24"}, {"10.1.0.0/16", "10.1.1.0/24"}},
        {"0.0.0.0/0", {"10.0.0.0/8", "128.0.0.0/1"}, {}, {"10.0.0.0/8", "11.0.0.0/8", "128.0.0.0/1"}},
        {"0.0.0.0/0", {"10.0.0.0/8", "11.0.0.0/8", "10.255.255.255/32"}, {"255.255.255.255/32"},
         {"10.0.0.0/8", "11.0.0.0/8", "128.0.0.0/1", "255.255.255.255/32"}},
        {"2001:db8::/31", {"2001:db8::/32"}, {}, {"2001:db8::/32", "2001:db9::/32"}},
        {"10.0.0.0/8", {}, {}, {"10.1.2.0/24", "10.2.0.0/16", "10.255.255.0/24", "10.255.255.255/32"}, "10.1.2.0/24"},
        {"10.0.0.0/8", {"10.255.255.0/24"}, {}, {"10.2.0.0/16", "10.255.255.0/24"}, "10.1.128.0/17"},
        {"0.0.0.0/0", {"128.0.0.0/1"}, {}, {"128.0.0.0/1"}, "11.0.0.1/32"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> seen;
        auto each = [&](const prefix &p) {
            seen.push_back(to_string(p));
            auto in = [&](const std::vector<std::string> &l) {
                return std::find(l.begin(), l.end(), to_string(p)) != l.end();
            };
            return in(c.stop) ? walk::stop : in(c.skip) ? walk::skip : walk::on;
        };
        if (c.from)
            t_->beneath_from({0, pfx(c.under)}, pfx(c.from), each);
        else
            t_->beneath({0, pfx(c.under)}, each);
        EXPECT_EQ(seen, c.seen) << c.under << " from " << (c.from ? c.from : "the start");
    }
}

// Each device is compared with what is recorded as held, whatever the
// others hold: a route it holds that no kernel route has, a route it holds
// that waits in software, and a route it holds otherwise than recorded.
TEST_F(FollowTable, AuditNamesWhatEachDeviceHoldsOtherwise)
{
    auto *a = fake_dev(2);
    auto *b = fake_dev(2);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.2", swp1)})));
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.3", swp2)})));
    t_->apply(add(rt("10.3.0.0/16", {nh("192.0.2.4", swp3)}))); // no slot: waits
    settle_work(*t_);
    ASSERT_EQ(b->routes.size(), 2u);
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    // Behind the follower's back, the second device's routes become others:
    // one moves to the waiting prefix, the other to a prefix the kernel has not.
    const size_t at2 = b->routes[0].dest[1] == 2 ? 0 : 1;
    b->routes[at2].dest[1] = 3;
    b->routes[1 - at2].dest[1] = 9;
    std::vector<std::string> lines = t_->devices().compare_devices();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"dev1: extra 10.9.0.0/16 vrf 0",
                                               "dev1: holds 10.3.0.0/16 vrf 0, recorded as not held",
                                               "dev1: missing 10.1.0.0/16 vrf 0", "dev1: missing 10.2.0.0/16 vrf 0"}));
    EXPECT_EQ(t_->devices().compare_device(0), std::vector<std::string>{});
    b->routes[at2].dest[1] = 2;
    b->routes[1 - at2].dest[1] = 1;
    // A held route whose next hop the device has otherwise.
    hal_next_hop_get(b->routes[at2].nh_ref)->next_hops[0].port = 7;
    EXPECT_EQ(t_->devices().compare_device(1), std::vector<std::string>{"dev1: differs 10.2.0.0/16 vrf 0"});
    hal_next_hop_get(b->routes[at2].nh_ref)->next_hops[0].port = 2;
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
}

// One device's comparison (program::device_comparison) run in steps of at
// most `budget` items to its end: its lines, and the steps it took.
std::pair<std::vector<std::string>, size_t> compare_in_steps(program::device_comparison &c, size_t budget)
{
    size_t steps = 0;
    for (size_t b = budget; !c.step(b); b = budget)
        if (++steps > 10000) {
            ADD_FAILURE() << "the comparison does not end";
            break;
        }
    return {std::move(c.differences()), steps + 1};
}

// The place of dst among a fake device's routes.
size_t route_at(const fake::device &d, const std::string &dst)
{
    const prefix p = pfx(dst);
    for (size_t i = 0; i < d.routes.size(); ++i)
        if (d.routes[i].prefix_len == p.len && std::memcmp(d.routes[i].dest, p.addr.bytes, 16) == 0)
            return i;
    ADD_FAILURE() << "the device does not hold " << dst;
    return 0;
}

// A device's comparison in steps of any size, down to one item, finds what
// the comparison in one go finds, line for line: on two devices, routes
// missing, held otherwise, extra, held though recorded as waiting, and rule
// checks that leave out subtrees and stop halfway.
TEST_F(FollowTable, DeviceComparisonInStepsFindsWhatOneGoFinds)
{
    auto *a = fake_dev(6);
    auto *b = fake_dev(6);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    for (const char *p : {"10.0.0.0/8", "10.1.0.0/16", "10.1.1.0/24", "10.2.0.0/16", "10.3.0.0/16", "10.4.0.0/16",
                          "11.0.0.0/8"})
        t_->apply(add(rt(p, {nh("192.0.2.2", swp1)})));
    settle_work(*t_);
    ASSERT_EQ(t_->devices().state_of({0, pfx("11.0.0.0/8")}).held, program::hold::off); // no slot: waits
    ASSERT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    // Behind the follower's back: dev0 loses 10.1/16; on dev1, 10.2/16 goes
    // by another port, 10.3/16 is lost, 10.4/16 becomes the waiting 11/8 and
    // 10.1.1/24 a prefix the kernel has not.
    hal_route_t lost0 = a->routes[route_at(*a, "10.1.0.0/16")];
    a->routes.erase(a->routes.begin() + static_cast<long>(route_at(*a, "10.1.0.0/16")));
    hal_route_t lost1 = b->routes[route_at(*b, "10.3.0.0/16")];
    b->routes.erase(b->routes.begin() + static_cast<long>(route_at(*b, "10.3.0.0/16")));
    hal_next_hop_get(b->routes[route_at(*b, "10.2.0.0/16")].nh_ref)->next_hops[0].port = 7;
    hal_route_t &moved = b->routes[route_at(*b, "10.4.0.0/16")];
    moved.dest[0] = 11, moved.dest[1] = 0, moved.prefix_len = 8;
    b->routes[route_at(*b, "10.1.1.0/24")].dest[1] = 9;

    const std::vector<std::string> whole = t_->devices().compare_devices();
    std::vector<std::string> sorted = whole;
    std::sort(sorted.begin(), sorted.end());
    const std::string broken = " vrf 0, which it does not hold";
    EXPECT_EQ(sorted, (std::vector<std::string>{
                          "dev0: missing 10.1.0.0/16 vrf 0",
                          "dev0: rule broken: 10.0.0.0/8 vrf 0 forwards 10.1.0.0/16" + broken,
                          "dev1: differs 10.2.0.0/16 vrf 0",
                          "dev1: extra 10.9.1.0/24 vrf 0",
                          "dev1: holds 11.0.0.0/8 vrf 0, recorded as not held",
                          "dev1: missing 10.1.1.0/24 vrf 0",
                          "dev1: missing 10.3.0.0/16 vrf 0",
                          "dev1: missing 10.4.0.0/16 vrf 0",
                          "dev1: rule broken: 10.0.0.0/8 vrf 0 forwards 10.3.0.0/16" + broken,
                          "dev1: rule broken: 10.1.0.0/16 vrf 0 forwards 10.1.1.0/24" + broken,
                      }));
    for (size_t budget : {size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
        std::vector<std::string> stepped;
        size_t steps = 0;
        for (size_t d = 0; d < 2; ++d) {
            program::device_comparison c(t_->devices(), d);
            auto [lines, n] = compare_in_steps(c, budget);
            stepped.insert(stepped.end(), lines.begin(), lines.end());
            steps += n;
        }
        EXPECT_EQ(stepped, whole) << "steps of " << budget;
        if (budget == 1) {
            EXPECT_GT(steps, 40u) << "one item a step";
        }
    }
    b->routes[route_at(*b, "10.9.1.0/24")].dest[1] = 1;
    moved.dest[0] = 10, moved.dest[1] = 4, moved.prefix_len = 16;
    hal_next_hop_get(b->routes[route_at(*b, "10.2.0.0/16")].nh_ref)->next_hops[0].port = 1;
    a->routes.push_back(lost0);
    b->routes.push_back(lost1);
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
}

// The program changes the device between two steps of its comparison, at
// every point of it: a route added beneath the route being checked, one
// removed, one updated.  What it touched is left to the next audit, and a
// difference it did not touch is still found.
TEST_F(FollowTable, DeviceComparisonLeavesWhatChangesBetweenStepsToTheNextAudit)
{
    auto *a = fake_dev(8);
    devs_ = {a->backend()};
    start(devs_);
    const route r8 = rt("10.0.0.0/8", {nh("192.0.2.2", swp1)}), r1 = rt("10.1.0.0/16", {nh("192.0.2.2", swp1)}),
                r2 = rt("10.2.0.0/16", {nh("192.0.2.2", swp1)}), r3 = rt("10.3.0.0/16", {nh("192.0.2.2", swp1)});
    for (const route &r : {r8, r1, r2, r3})
        t_->apply(add(r));
    settle_work(*t_);
    // A route the kernel has not, behind the follower's back.
    hal_route_t stray;
    build_hal_route({{0, pfx("172.16.0.0/16")}, 0, 0, {}}, &stray);
    a->routes.push_back(stray);
    const std::vector<std::string> real{"dev0: extra 172.16.0.0/16 vrf 0"};
    ASSERT_EQ(t_->devices().compare_devices(), real);
    program::device_comparison unchanged(t_->devices(), 0);
    const size_t steps = compare_in_steps(unchanged, 1).second;
    ASSERT_LT(steps, 100u);
    // The audit goes through the device in those steps too, not in one.
    std::vector<record> kernel = known_links();
    kernel.insert(kernel.end(), {r8, r1, r2, r3});
    table::comparison audit(*t_, kernel);
    size_t audit_steps = 1;
    while (!audit.step(1))
        ++audit_steps;
    EXPECT_EQ(audit.differences(), real);
    EXPECT_GT(audit_steps, steps);

    const route r5 = rt("10.5.0.0/16", {nh("192.0.2.2", swp1)}), r3b = rt("10.3.0.0/16", {nh("192.0.2.3", swp2)});
    const struct {
        const char *name;
        change now, undo;
    } cases[] = {
        {"added beneath 10/8", add(r5), del(r5)},
        {"removed", del(r2), add(r2)},
        {"updated", add(r3b), add(r3)},
    };
    for (const auto &c : cases) {
        for (size_t at = 0; at < steps; ++at) {
            program::device_comparison cmp(t_->devices(), 0);
            for (size_t i = 0; i < at; ++i) {
                size_t one = 1;
                ASSERT_FALSE(cmp.step(one)) << c.name << " at " << at;
            }
            t_->apply(c.now);
            EXPECT_EQ(compare_in_steps(cmp, 1).first, real) << c.name << " after step " << at;
            t_->apply(c.undo);
            settle_work(*t_);
        }
        EXPECT_EQ(t_->devices().compare_devices(), real) << c.name;
    }
    a->routes.erase(a->routes.begin() + static_cast<long>(route_at(*a, "172.16.0.0/16")));
    hal_route_uninit(&stray);
}

// A fake device's read on a thread of its own, held open: the comparison
// has started it and the reading thread waits inside the device's
// get-routes call until go().
struct held_read {
    held_read(const program &p, fake::device *dev, size_t d) : dev_(dev)
    {
        dev_->on_read = [this] {
            entered_ = true;
            gate_.wait();
        };
        cmp = std::make_unique<program::device_comparison>(p, d, [this] { woken_ = true; });
        size_t one = 1;
        EXPECT_FALSE(cmp->step(one));
        while (!entered_)
            std::this_thread::yield();
    }
    ~held_read()
    {
        if (!released_)
            go();
        cmp.reset();
        dev_->on_read = nullptr;
    }
    // Lets the read end, and waits for the thread to say so.
    void go()
    {
        released_ = true;
        go_.set_value();
        while (!woken_)
            std::this_thread::yield();
    }
    std::unique_ptr<program::device_comparison> cmp;

private:
    fake::device *dev_;
    std::promise<void> go_;
    std::shared_future<void> gate_ = go_.get_future().share();
    std::atomic<bool> entered_{false}, woken_{false};
    bool released_ = false;
};

// A device read on a thread of its own: while it runs, nothing calls that
// device (the fake fails the test on a call during its read), the other
// device is told at once, and what waited is told in its order when the
// read ends, in steps, what comes meanwhile behind it; the comparison
// leaves what changed meanwhile to the next audit.  An update the device then refuses takes the route off the other
// device too, and the route covering it with it, at the next work.
TEST_F(FollowTable, DeviceReadOffTheLoopHoldsBackWhatTheDeviceIsTold)
{
    auto *a = fake_dev(8), *b = fake_dev(8);
    devs_ = {a->backend(), b->backend()};
    start(devs_);
    const route r8 = rt("10.0.0.0/8", {nh("192.0.2.2", swp1)}), r1 = rt("10.1.0.0/16", {nh("192.0.2.2", swp1)}),
                r2 = rt("10.2.0.0/16", {nh("192.0.2.2", swp1)}), r3 = rt("10.3.0.0/16", {nh("192.0.2.2", swp1)});
    for (const route &r : {r8, r1, r2})
        t_->apply(add(r));
    settle_work(*t_);
    ASSERT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});

    for (int refuse = 0; refuse < 2; ++refuse) {
        SCOPED_TRACE(refuse ? "the update refused" : "all told");
        held_read read(t_->devices(), b, 1);
        program::device_comparison &cmp = *read.cmp;
        size_t one = 1;
        EXPECT_TRUE(cmp.waiting());
        const unsigned a_before = a->adds + a->updates + a->removes, b_before = b->adds + b->updates + b->removes;
        // An add, a removal, an update and a port's link while b is read.
        t_->apply(add(r3));
        t_->apply(del(r2));
        t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.3", swp2)})));
        t_->apply(add(lnk(swp3, "swp3", false)));
        settle_work(*t_);
        EXPECT_EQ(a->adds + a->updates + a->removes, a_before + 3) << "the other device waits for nothing";
        EXPECT_EQ(a->ports[3].link_up, 0);
        EXPECT_EQ(b->adds + b->updates + b->removes, b_before);
        EXPECT_EQ(b->ports[3].link_up, 1);
        one = 1;
        EXPECT_FALSE(cmp.step(one)) << "no step while the read runs";
        b->refuse_updates = refuse != 0;
        read.go();
        // What waited is told a little a step (the first, 10.3/16's add,
        // here); what comes meanwhile waits behind it.
        one = 1;
        EXPECT_FALSE(cmp.step(one));
        EXPECT_TRUE(held(devs_[1], "10.3.0.0/16"));
        t_->apply(del(r3));
        settle_work(*t_);
        EXPECT_FALSE(held(devs_[0], "10.3.0.0/16"));
        EXPECT_TRUE(held(devs_[1], "10.3.0.0/16"));
        EXPECT_EQ(compare_in_steps(cmp, 1).first, std::vector<std::string>{});
        EXPECT_FALSE(held(devs_[1], "10.3.0.0/16"));
        EXPECT_EQ(b->ports[3].link_up, 0);
        if (refuse == 0) {
            EXPECT_EQ(b->adds + b->updates + b->removes, b_before + 4);
            EXPECT_FALSE(t_->devices().refused_pending());
            EXPECT_EQ(t_->devices().state_of({0, pfx("10.1.0.0/16")}).held, program::hold::fwd);
        } else {
            // b refused 10.1/16's update and holds nothing of it: until the
            // work, 10/8 forwards its addresses there; then both are off b
            // and a alike.
            EXPECT_TRUE(t_->devices().refused_pending());
            EXPECT_TRUE(t_->pending_work());
            settle_work(*t_);
            EXPECT_EQ(t_->devices().state_of({0, pfx("10.1.0.0/16")}).held, program::hold::off);
            EXPECT_EQ(t_->devices().state_of({0, pfx("10.1.0.0/16")}).reason, "refused");
            EXPECT_EQ(t_->devices().state_of({0, pfx("10.0.0.0/8")}).held, program::hold::off);
            EXPECT_FALSE(held(devs_[0], "10.1.0.0/16"));
            EXPECT_FALSE(held(devs_[0], "10.0.0.0/8"));
        }
        EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
        b->refuse_updates = false;
        t_->apply(add(r2));
        t_->apply(add(r1));
        t_->apply(add(lnk(swp3, "swp3", true)));
        settle_work(*t_);
    }
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
}

// Adds a device refuses when told after its read, with the program going on
// meanwhile: a route it refused and the program admits again reaches it,
// and two refused routes, one covering the other, leave nothing behind that
// the device never took.  The devices end as the program records them, the
// rule holding.
TEST_F(FollowTable, DeviceRefusalsAfterItsReadAreMended)
{
    for (int scene = 0; scene < 2; ++scene) {
        SCOPED_TRACE(scene == 0 ? "admitted again" : "two refusals");
        fakes_.clear();
        auto *a = fake_dev(8), *b = fake_dev(8);
        devs_ = {a->backend(), b->backend()};
        start(devs_);
        const route p8 = rt("10.0.0.0/8", {nh("192.0.2.2", swp1)}), r1 = rt("10.1.0.0/16", {nh("192.0.2.2", swp1)}),
                    r2 = rt("10.2.0.0/16", {nh("192.0.2.2", swp1)}), r3 = rt("10.3.0.0/16", {nh("192.0.2.2", swp1)}),
                    r4 = rt("10.4.0.0/16", {nh("192.0.2.2", swp1)}), other = rt("192.168.1.0/24", {nh("192.0.2.2", swp1)});
        for (const route &r : scene == 0 ? std::vector<route>{p8, r1, r2} : std::vector<route>{other})
            t_->apply(add(r));
        settle_work(*t_);
        {
            held_read read(t_->devices(), b, 1);
            program::device_comparison &cmp = *read.cmp;
            size_t one = 1;
            for (const route &r : scene == 0 ? std::vector<route>{r3, r4} : std::vector<route>{r1, p8})
                t_->apply(add(r));
            settle_work(*t_);
            b->capacity = scene == 0 ? 3 : 1; // b refuses what comes next
            read.go();
            if (scene == 0) {
                one = 1;
                EXPECT_FALSE(cmp.step(one)); // 10.3/16, refused: the rest at once
                EXPECT_TRUE(t_->devices().refused_pending());
                b->capacity = 8;
                settle_work(*t_); // mended: 10.3/16 and what covers it off
                EXPECT_EQ(t_->devices().state_of({0, pfx("10.3.0.0/16")}).held, program::hold::off);
                t_->apply(del(r2)); // a slot comes free: 10.3/16 is admitted again
                settle_work(*t_);
                t_->apply(del(r1));
                settle_work(*t_);
                EXPECT_EQ(t_->devices().state_of({0, pfx("10.3.0.0/16")}).held, program::hold::fwd);
                EXPECT_TRUE(held(devs_[1], "10.3.0.0/16"));
            }
            EXPECT_EQ(compare_in_steps(cmp, 1000).first, std::vector<std::string>{});
        }
        b->capacity = 8;
        settle_work(*t_);
        EXPECT_FALSE(t_->devices().refused_pending());
        EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
        EXPECT_EQ(route_count(devs_[0]), route_count(devs_[1]));
        EXPECT_TRUE(t_->shutdown());
        t_.reset();
    }
}

// Random nested routes come and go on a device with few slots: after every
// change, for every probe, the device's longest route is the kernel's with
// its next hops, or a CPU entry, or none; and the slots stay in use.
TEST_F(FollowTable, RuleHoldsAtEveryStepUnderChurn)
{
    const unsigned seed = test_seed(20261218);
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    constexpr size_t slots = 24;
    auto *d = fake_dev(slots);
    devs_ = {d->backend()};
    start(devs_);
    struct kroute {
        prefix p;
        int kind; // 0 via swp1, 1 via swp2, 2 via eth0 (not a port), 3 blackhole
    };
    std::vector<kroute> live;
    auto contains = [](const prefix &p, const address &a) {
        for (int bit = 0; bit < p.len; ++bit)
            if (((p.addr.bytes[bit / 8] ^ a.bytes[bit / 8]) >> (7 - bit % 8)) & 1)
                return false;
        return true;
    };
    auto random_prefix = [&] {
        prefix p;
        p.addr.family = 4;
        p.addr.bytes[0] = 10;
        p.addr.bytes[1] = static_cast<uint8_t>(rng() % 2);
        p.addr.bytes[2] = static_cast<uint8_t>(rng() % 4);
        p.addr.bytes[3] = static_cast<uint8_t>(rng());
        p.len = static_cast<uint8_t>(8 + rng() % 19);
        parse_prefix(to_string(p.addr) + "/" + std::to_string(p.len), p);
        return p;
    };
    auto check = [&](int step) {
        // The device's routes, read from the device.
        for (int probe = 0; probe < 200; ++probe) {
            address a = random_prefix().addr;
            a.bytes[3] = static_cast<uint8_t>(rng());
            const kroute *k = nullptr;
            for (const kroute &r : live)
                if (contains(r.p, a) && (k == nullptr || r.p.len > k->p.len))
                    k = &r;
            const hal_route_t *h = nullptr;
            for (const hal_route_t &r : d->routes) {
                prefix p;
                p.addr.family = 4;
                std::memcpy(p.addr.bytes, r.dest, 16);
                p.len = r.prefix_len;
                if (contains(p, a) && (h == nullptr || r.prefix_len > h->prefix_len))
                    h = &r;
            }
            if (h == nullptr || hal_next_hop_get(h->nh_ref)->count == 0)
                continue; // none, or the CPU
            ASSERT_NE(k, nullptr) << "seed " << seed << " step " << step << ": the device forwards " << to_string(a);
            ASSERT_EQ(h->prefix_len, k->p.len) << "seed " << seed << " step " << step << ": " << to_string(a)
                                               << " forwarded by a broader route";
            ASSERT_LT(k->kind, 2);
            EXPECT_EQ(hal_next_hop_get(h->nh_ref)->next_hops[0].port, k->kind == 0 ? 1u : 2u);
        }
        if (live.size() >= slots) {
            ASSERT_GE(d->routes.size() * 100, slots * 95) << "seed " << seed << " step " << step;
        }
    };
    for (int step = 0; step < 1500; ++step) {
        if (live.size() < 40 || rng() % 2) {
            kroute r{random_prefix(), static_cast<int>(rng() % 8 < 6 ? rng() % 2 : 2 + rng() % 2)};
            auto same = std::find_if(live.begin(), live.end(), [&](const kroute &x) { return x.p == r.p; });
            if (same != live.end())
                live.erase(same);
            live.push_back(r);
            const std::string dst = to_string(r.p);
            t_->apply(add(r.kind == 3   ? typed(dst, route_type::blackhole)
                          : r.kind == 2 ? rt(dst, {nh("198.51.100.1", eth0)})
                                        : rt(dst, {nh(r.kind ? "192.0.2.2" : "192.0.2.1", r.kind ? swp2 : swp1)})));
        } else {
            size_t i = rng() % live.size();
            t_->apply(del(rt(to_string(live[i].p), {})));
            live.erase(live.begin() + static_cast<long>(i));
        }
        check(step);
        if (step % 100 == 0) {
            ASSERT_EQ(t_->devices().compare_devices(), std::vector<std::string>{}) << "seed " << seed << " step "
                                                                                << step;
        }
    }
}

// Slots go to what deserves them, not to arrival: connected and static
// routes before learned ones, and each followed table has its share.
TEST_F(FollowTable, SlotsGoByClassAndTableShare)
{
    auto *d = fake_dev(10);
    devs_ = {d->backend()};
    config cfg;
    cfg.tables = {254, 100};
    start(devs_, cfg);
    auto learned = [](const std::string &dst, uint32_t table = 254) {
        route r = rt(dst, {nh("192.0.2.1", swp1)}, 0, table);
        r.protocol = 186; // a routing daemon's
        return r;
    };
    for (int i = 0; i < 30; ++i)
        t_->apply(add(learned("10." + std::to_string(i) + ".0.0/16")));
    EXPECT_EQ(d->routes.size(), 10u);
    route st = rt("172.16.0.0/16", {nh("192.0.2.1", swp1)});
    st.protocol = 4; // static
    t_->apply(add(st));
    EXPECT_EQ(lookup("172.16.0.1"), "172.16.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    // Table 100 arrives last and still gets its share (half of ten).
    for (int i = 0; i < 8; ++i)
        t_->apply(add(learned("10." + std::to_string(i) + ".0.0/16", 100)));
    size_t in_100 = 0;
    for (const route_view &v : t_->routes(100))
        in_100 += v.offloaded;
    EXPECT_EQ(in_100, 5u);
    EXPECT_EQ(d->routes.size(), 10u);
    EXPECT_EQ(lookup("172.16.0.1"), "172.16.0.0/16 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(t_->devices().compare_devices(), std::vector<std::string>{});
    // What each device uses, over the socket: slots, per table and family,
    // ECMP sets, and the device's own report.
    t_->apply(del(learned("10.20.0.0/16")));
    route multipath = rt("10.20.0.0/16", {nh("192.0.2.1", swp1), nh("192.0.2.2", swp2)});
    multipath.protocol = 4; // static: it takes a learned route's slot
    t_->apply(add(multipath));
    t_->apply(add(typed("10.21.0.0/24", route_type::blackhole)));
    reply u = execute(*t_, kernel_, "usage");
    ASSERT_EQ(u.status, 0);
    std::map<std::string, std::string> usage;
    for (const std::string &l : u.lines)
        usage[l.substr(0, l.find(": "))] = l.substr(l.find(": ") + 2);
    EXPECT_EQ(usage["dev0-slots"], "10");
    EXPECT_EQ(usage["dev0-slots-used"], "10");
    EXPECT_EQ(usage["dev0-slots-free"], "0");
    size_t offloaded = 0, to_cpu = 0;
    for (const char *table : {"254", "100"}) {
        offloaded += std::stoul(usage["dev0-table-" + std::string(table) + "-ipv4-offloaded"]);
        to_cpu += std::stoul(usage["dev0-table-" + std::string(table) + "-ipv4-to-cpu"]);
    }
    EXPECT_EQ(offloaded + to_cpu, 10u);
    EXPECT_EQ(std::to_string(to_cpu), stats_of(*t_)["to-cpu"]);
    EXPECT_EQ(lookup("10.20.0.1"), "10.20.0.0/16 via 192.0.2.1 dev swp1 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ(usage["dev0-ecmp-sets"], "1");
    EXPECT_EQ(usage["dev0-report-routes-max"], "10");
    EXPECT_EQ(usage["dev0-report-ecmp-width"], "64");
}

// A route that flaps while it waits for a slot is one waiting route.
TEST_F(FollowTable, WaitingRoutesStayBoundedUnderFlaps)
{
    auto *d = fake_dev(1);
    devs_ = {d->backend()};
    start(devs_);
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    for (int i = 0; i < 10000; ++i) {
        t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1)})));
        t_->apply(del(rt("10.2.0.0/16", {})));
    }
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1)})));
    EXPECT_EQ(t_->devices().waiting(), 1u);
    EXPECT_EQ(t_->devices().routes_known(), 2u);
}

// The audit reports each kind of difference, the devices' included.
TEST_F(FollowTable, AuditNamesEachDifference)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    t_->apply(add(single(1, "192.0.2.1", swp1)));
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.2.0.0/16", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.3.0.0/16", {nh("192.0.2.1", swp1)})));
    for (const neighbour &n : {neigh(swp1, "192.0.2.1", 0x11), neigh(swp1, "192.0.2.2", 0x12),
                               neigh(swp2, "192.0.2.3", 0x13), neigh(swp3, "192.0.2.4", 0x14, false),
                               neigh(swp2, "192.0.2.6", 0x16)})
        t_->apply(add(n));
    kernel_.records = {lnk(swp1, "swp1"), lnk(swp2, "swp2", false), lnk(swp3, "swp3"), lnk(eth0, "eth0"),
                       neigh(swp1, "192.0.2.1", 0x11), neigh(swp1, "192.0.2.2", 0x99),
                       neigh(swp2, "192.0.2.3", 0x13, false), neigh(swp3, "192.0.2.4", 0x77, false),
                       neigh(swp3, "192.0.2.5", 0x15),
                       single(1, "192.0.2.1", swp2),
                       rt("10.1.0.0/16", {nh("192.0.2.1", swp1)}),
                       rt("10.2.0.0/16", {nh("192.0.2.1", swp2)}),
                       rt("10.4.0.0/16", {nh("192.0.2.1", swp1)}),
                       rt("10.5.0.0/16", {nh("192.0.2.1", swp1)}, 0, 100)}; // not followed
    // The device lost one route behind the follower's back.
    hal_route_t lost = a->routes[0];
    a->routes.erase(a->routes.begin());
    std::vector<std::string> diffs = audit();
    std::sort(diffs.begin(), diffs.end());
    EXPECT_EQ(diffs, (std::vector<std::string>{
                         "dev0: missing 10.1.0.0/16 vrf 0",
                         "link differs: swp2: kernel down, table up",
                         "neighbour differs: 192.0.2.2 dev swp1: kernel lladdr 02:00:00:00:00:99, "
                         "table lladdr 02:00:00:00:00:12",
                         "neighbour differs: 192.0.2.3 dev swp2: kernel no lladdr, table lladdr 02:00:00:00:00:13",
                         "neighbour missing: 192.0.2.5 dev swp3",
                         "neighbour not in the kernel: 192.0.2.6 dev swp2",
                         "next-hop object differs: 1: kernel via 192.0.2.1 dev swp2, table via 192.0.2.1 dev swp1",
                         "route differs: table 254 10.2.0.0/16 metric 0: kernel via 192.0.2.1 dev swp2, "
                         "table via 192.0.2.1 dev swp1",
                         "route missing: table 254 10.4.0.0/16 metric 0",
                         "route not in the kernel: table 254 10.3.0.0/16 metric 0",
                     }));
    kernel_.fail = true;
    reply r = execute(*t_, kernel_, "audit");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.lines, std::vector<std::string>{"error: cannot dump the kernel's tables: netlink said no"});
    // Put the route back so that the shutdown's removes find what they gave.
    a->routes.push_back(lost);
}

// The sliced comparison, run to its end in slices of any size, finds what
// compare() finds, line for line, on tables in sync and with every kind of
// difference.
TEST_F(FollowTable, SlicedAuditEqualsCompare)
{
    auto *a = fake_dev(64);
    devs_ = {a->backend()};
    config cfg;
    cfg.tables = {254, 100};
    start(devs_, cfg);
    t_->apply(add(single(1, "192.0.2.1", swp1)));
    t_->apply(add(single(2, "192.0.2.2", swp2)));
    t_->apply(add(group(3, {{1, 1}, {2, 2}})));
    t_->apply(add(single(4, "192.0.2.4", swp3)));
    for (int i = 0; i < 40; ++i) {
        const std::string p = "10." + std::to_string(i) + ".0.0/16";
        t_->apply(add(rt(p, {nh("192.0.2.1", swp1)})));
        t_->apply(add(rt(p, {nh("192.0.2.2", swp2)}, 20)));
        t_->apply(add(rt(p, {nh("192.0.2.3", swp3)}, 0, 100)));
    }
    t_->apply(add(via_object("11.0.0.0/8", 3)));
    t_->apply(add(typed("12.0.0.0/8", route_type::blackhole)));
    t_->apply(add(rt("2001:db8::/32", {nh("", swp1)})));
    t_->apply(add(neigh(swp1, "192.0.2.1", 0x11)));
    t_->apply(add(neigh(swp2, "192.0.2.2", 0x12)));
    t_->apply(add(neigh(swp3, "192.0.2.3", 0x13, false)));
    // The kernel as the table has it...
    std::vector<record> same = known_links();
    for (const record &o : {record(single(1, "192.0.2.1", swp1)), record(single(2, "192.0.2.2", swp2)),
                            record(group(3, {{1, 1}, {2, 2}})), record(single(4, "192.0.2.4", swp3))})
        same.push_back(o);
    for (int i = 0; i < 40; ++i) {
        const std::string p = "10." + std::to_string(i) + ".0.0/16";
        same.push_back(rt(p, {nh("192.0.2.1", swp1)}));
        same.push_back(rt(p, {nh("192.0.2.2", swp2)}, 20));
        same.push_back(rt(p, {nh("192.0.2.3", swp3)}, 0, 100));
    }
    for (const record &r : {record(via_object("11.0.0.0/8", 3)), record(typed("12.0.0.0/8", route_type::blackhole)),
                            record(rt("2001:db8::/32", {nh("", swp1)})), record(neigh(swp1, "192.0.2.1", 0x11)),
                            record(neigh(swp2, "192.0.2.2", 0x12)), record(neigh(swp3, "192.0.2.3", 0x13, false))})
        same.push_back(r);
    // ... and kernels that differ from it in every way.
    std::vector<record> every = same;
    every.erase(std::remove_if(every.begin(), every.end(),
                               [](const record &r) {
                                   const route *x = std::get_if<route>(&r);
                                   const nh_object *o = std::get_if<nh_object>(&r);
                                   const follow::link *l = std::get_if<follow::link>(&r);
                                   const neighbour *n = std::get_if<neighbour>(&r);
                                   return (x && (x->dst.addr.bytes[1] % 7 == 3 || x->dst.addr.family == 6)) ||
                                          (o && o->id == 4) || (l && l->ifindex == eth0) ||
                                          (n && n->ifindex == swp3);
                               }),
                every.end());
    for (record &r : every)
        if (route *x = std::get_if<route>(&r); x && x->dst.addr.bytes[1] % 5 == 1)
            x->nexthops = {nh("192.0.2.9", swp2)};
    for (const record &r : {record(rt("10.200.0.0/16", {nh("192.0.2.1", swp1)})),
                            record(rt("10.201.0.0/16", {nh("192.0.2.1", swp1)}, 0, 100)),
                            record(rt("10.202.0.0/16", {nh("192.0.2.1", swp1)}, 0, 7)), // not followed
                            record(single(1, "192.0.2.1", swp3)), record(single(9, "192.0.2.9", swp1)),
                            record(lnk(swp2, "swp2", false)), record(lnk(99, "swp99")),
                            record(neigh(swp2, "192.0.2.2", 0x99)), record(neigh(swp1, "192.0.2.7", 0x17))})
        every.push_back(r);
    const std::vector<record> nothing;
    const std::vector<record> routes_only(same.begin() + 8, same.end() - 3);

    // The device lost a route behind the follower's back, for the devices' lines.
    hal_route_t lost = a->routes[0];
    a->routes.erase(a->routes.begin());
    const struct {
        const char *name;
        const std::vector<record> &dump;
    } cases[] = {{"in sync but the device", same}, {"every kind", every}, {"empty kernel", nothing},
                 {"routes only", routes_only}};
    for (const auto &c : cases) {
        const std::vector<std::string> whole = t_->compare(c.dump);
        EXPECT_FALSE(whole.empty()) << c.name;
        for (size_t budget : {size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{2000}}) {
            table::comparison sliced(*t_, c.dump);
            size_t steps = 1;
            while (!sliced.step(budget))
                ++steps;
            EXPECT_TRUE(sliced.done());
            EXPECT_EQ(sliced.differences(), whole) << c.name << ", slices of " << budget;
            if (budget == 1) {
                EXPECT_GT(steps, 80u) << c.name << ": one item a step";
            }
        }
    }
    // Every kind of line is among those compared.
    const std::vector<std::string> whole = t_->compare(every);
    for (const char *kind : {"route differs: ", "route missing: ", "route not in the kernel: ",
                             "next-hop object differs: ", "next-hop object missing: ",
                             "next-hop object not in the kernel: ", "link differs: ", "link missing: ",
                             "link not in the kernel: ", "neighbour differs: ", "neighbour missing: ",
                             "neighbour not in the kernel: ", "dev0: missing "})
        EXPECT_TRUE(std::any_of(whole.begin(), whole.end(),
                                [&](const std::string &l) { return l.rfind(kind, 0) == 0; }))
            << kind;
    a->routes.push_back(lost);
}

// A kernel of thousands of routes, dumped in another order than the table
// keeps and with two routes to each prefix at one metric: the audit's index
// of the dump, sorted in slices, finds every route, keeps the kernel's order
// among those of one prefix and metric, and names what the table lacks in
// prefix order, whatever the slices.
TEST_F(FollowTable, AuditOfThousandsOfRoutesKeepsTheKernelsOrder)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    start(devs_);
    const int n = 3000;
    auto dst = [](int i) { return "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".0/24"; };
    std::vector<route> first, second;
    for (int i = 0; i < n; ++i) {
        first.push_back(rt(dst(i), {nh("192.0.2.1", swp1)}));
        second.push_back(rt(dst(i), {nh("192.0.2.2", swp2)}));
        t_->apply(change{false, first.back(), place::prepend});
        t_->apply(change{false, second.back(), place::append});
    }
    settle_work(*t_);
    // The dump lists the prefixes backwards, each prefix's routes in order;
    // another has three routes the table lacks first, so that the two routes
    // of a prefix fall on both sides of the index's sorted runs.
    std::vector<record> same = known_links();
    for (int i = n - 1; i >= 0; --i) {
        same.push_back(first[i]);
        same.push_back(second[i]);
    }
    std::vector<record> more = known_links();
    for (int i : {2999, 7, 1500})
        more.push_back(rt("172.16." + std::to_string(i % 250) + "." + std::to_string(i / 250) + "/32",
                          {nh("192.0.2.1", swp1)}));
    more.insert(more.end(), same.begin() + static_cast<std::ptrdiff_t>(known_links().size()), same.end());
    // Prefixes 5 and 2900 have their two routes the other way round.
    std::vector<record> swapped = same;
    for (int i : {5, 2900}) {
        const size_t at = known_links().size() + 2 * static_cast<size_t>(n - 1 - i);
        std::swap(swapped[at], swapped[at + 1]);
    }
    const std::string differs = "route differs: table 254 ";
    const std::vector<std::string> expect_swapped = {
        differs + "10.0.5.0/24 metric 0: kernel via 192.0.2.2 dev swp2, table via 192.0.2.1 dev swp1",
        differs + "10.0.5.0/24 metric 0: kernel via 192.0.2.1 dev swp1, table via 192.0.2.2 dev swp2",
        differs + "10.11.150.0/24 metric 0: kernel via 192.0.2.2 dev swp2, table via 192.0.2.1 dev swp1",
        differs + "10.11.150.0/24 metric 0: kernel via 192.0.2.1 dev swp1, table via 192.0.2.2 dev swp2"};
    const std::vector<std::string> expect_more = {"route missing: table 254 172.16.0.6/32 metric 0",
                                                  "route missing: table 254 172.16.7.0/32 metric 0",
                                                  "route missing: table 254 172.16.249.11/32 metric 0"};
    for (size_t budget : {size_t{1}, size_t{100}, SIZE_MAX}) {
        auto lines = [&](const std::vector<record> &dump) {
            table::comparison c(*t_, dump);
            while (!c.step(budget)) {
            }
            std::vector<std::string> routes;
            for (const std::string &l : c.differences())
                if (l.rfind("route ", 0) == 0)
                    routes.push_back(l);
            return routes;
        };
        EXPECT_EQ(lines(same), std::vector<std::string>{}) << "slices of " << budget;
        EXPECT_EQ(lines(swapped), expect_swapped) << "slices of " << budget;
        EXPECT_EQ(lines(more), expect_more) << "slices of " << budget;
    }
}

// The table changes between two slices: each entry is compared as it is
// when its slice reaches it.  Changes behind the cursor are not seen (a
// fresh audit sees them): the cursor's own entry, compared already, goes
// without a line; changes after it are seen.
TEST_F(FollowTable, SlicedAuditComparesEntriesAsTheSliceFindsThem)
{
    start({});
    std::vector<record> dump = known_links();
    for (int i = 1; i <= 6; ++i) {
        route r = rt("10." + std::to_string(i) + ".0.0/16", {nh("192.0.2.1", swp1)});
        t_->apply(add(r));
        dump.push_back(r);
    }
    table::comparison sliced(*t_, dump);
    ASSERT_FALSE(sliced.step(2)); // 10.1 and 10.2
    EXPECT_TRUE(sliced.differences().empty());
    // Behind the cursor: a change and an addition.
    t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.2", swp2)})));
    t_->apply(add(rt("10.0.0.0/16", {nh("192.0.2.1", swp1)})));
    // The cursor's own entry goes; after it: a removal, a change, an addition.
    t_->apply(del(rt("10.2.0.0/16", {})));
    t_->apply(del(rt("10.3.0.0/16", {})));
    t_->apply(add(rt("10.4.0.0/16", {nh("192.0.2.2", swp2)})));
    t_->apply(add(rt("10.9.0.0/16", {nh("192.0.2.1", swp1)})));
    ASSERT_FALSE(sliced.step(2)); // 10.4 and 10.5
    // Before the links are walked: one goes.
    t_->apply(del(lnk(eth0, "eth0")));
    while (!sliced.step(2)) {
    }
    EXPECT_EQ(sliced.differences(), (std::vector<std::string>{
                                        "route differs: table 254 10.4.0.0/16 metric 0: kernel via 192.0.2.1 "
                                        "dev swp1, table via 192.0.2.2 dev swp2",
                                        "route not in the kernel: table 254 10.9.0.0/16 metric 0",
                                        "route missing: table 254 10.3.0.0/16 metric 0",
                                        "link missing: eth0",
                                    }));
    // A fresh audit sees the changes behind the cursor too.
    std::vector<std::string> fresh = t_->compare(dump);
    EXPECT_EQ(fresh.size(), 7u);
    EXPECT_EQ(fresh[0], "route not in the kernel: table 254 10.0.0.0/16 metric 0");
    EXPECT_EQ(fresh[1], "route differs: table 254 10.1.0.0/16 metric 0: kernel via 192.0.2.1 dev swp1, "
                        "table via 192.0.2.2 dev swp2");
}

// Several followed tables are separate VRFs.
TEST_F(FollowTable, FollowedTablesAreSeparateVrfs)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    config cfg;
    cfg.tables = {254, 100};
    start(devs_, cfg);
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.1", swp1)})));
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.2", swp2)}, 0, 100)));
    t_->apply(add(rt("10.0.0.0/8", {nh("192.0.2.3", swp3)}, 0, 7)));
    EXPECT_EQ(lookup("10.0.0.1"), "10.0.0.0/8 via 192.0.2.1 dev swp1 offloaded");
    EXPECT_EQ(lookup("10.0.0.1", "100"), "10.0.0.0/8 via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ((*held(devs_[0], "10.0.0.0/8", 1))[0].port, 2u);
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["table-100-vrf"], "1");
    EXPECT_EQ(stats["ignored-table"], "1");
}

TEST(FollowConfig, TableListsAndPortMaps)
{
    const struct {
        const char *text;
        bool ok;
        std::vector<uint32_t> tables;
    } lists[] = {
        {"254", true, {254}},           {"main,100", true, {254, 100}}, {"100,7", true, {100, 7}},
        {"", false, {}},                {"254,", false, {}},            {"254,254", false, {}},
        {"255", false, {}},             {"0", false, {}},               {"x", false, {}},
        {"4294967296", false, {}},      {"-1", false, {}},
    };
    for (const auto &c : lists) {
        std::vector<uint32_t> got{1};
        std::string error;
        EXPECT_EQ(follow::parse_table_list(c.text, got, error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(got, c.tables) << c.text;
        else
            EXPECT_FALSE(error.empty()) << c.text;
    }
    const struct {
        const char *text;
        const char *error;
    } maps[] = {
        {"eth1 5\n# comment\n\nbond0 63 # trailing\n", ""},
        {"eth1\n", "m:1: expected 'IFNAME PORT'"},
        {"eth1 5 6\n", "m:1: expected 'IFNAME PORT'"},
        {"eth1 64\n", "m:1: port '64' is not 0 to 63"},
        {"ok 1\neth1 x\n", "m:2: port 'x' is not 0 to 63"},
        {"eth1 1\neth1 2\n", "m:2: interface 'eth1' is mapped twice"},
        {"eth1 5\n# another\neth2 5\n", "m:3: port 5 is mapped twice (eth1 and eth2)"},
        {"swp3 30\nbond0 030\n", "m:2: port '030' is not 0 to 63"},
        {"swp3 30\nbond0 30\n", "m:2: port 30 is mapped twice (swp3 and bond0)"},
        {"eth1 7\neth2 07\n", "m:2: port 7 is mapped twice (eth1 and eth2)"},
        {"averyveryverylongname 1\n", "m:1: interface name 'averyveryverylongname' is longer than 15 characters"},
    };
    for (const auto &c : maps) {
        std::map<std::string, int> got;
        std::string error;
        EXPECT_EQ(follow::parse_port_map(c.text, "m", got, error), *c.error == '\0') << c.text;
        EXPECT_EQ(error, c.error);
    }
    std::map<std::string, int> got;
    std::string error;
    ASSERT_TRUE(follow::parse_port_map("eth1 5\nbond0 63\n", "m", got, error));
    EXPECT_EQ(got, (std::map<std::string, int>{{"eth1", 5}, {"bond0", 63}}));
}

// A port map names ports; swpN is port N unless mapped otherwise.
TEST_F(FollowTable, PortMapOverridesSwpNames)
{
    auto *a = fake_dev(16);
    devs_ = {a->backend()};
    config cfg;
    cfg.port_map = {{"eth0", 7}, {"swp3", 30}};
    start(devs_, cfg);
    t_->apply(add(rt("10.1.0.0/16", {nh("", eth0)})));
    t_->apply(add(rt("10.3.0.0/16", {nh("", swp3)})));
    t_->apply(add(lnk(40, "swp64")));
    t_->apply(add(lnk(41, "swp01")));
    t_->apply(add(rt("10.4.0.0/16", {nh("", 40)})));
    t_->apply(add(rt("10.5.0.0/16", {nh("", 41)})));
    EXPECT_EQ((*held(devs_[0], "10.1.0.0/16"))[0].port, 7u);
    EXPECT_EQ((*held(devs_[0], "10.3.0.0/16"))[0].port, 30u);
    EXPECT_EQ(lookup("10.4.0.1"), "10.4.0.0/16 dev swp64 to-cpu:not-a-port");
    EXPECT_EQ(lookup("10.5.0.1"), "10.5.0.0/16 dev swp01 to-cpu:not-a-port");
    EXPECT_EQ(a->ports[7].link_up, 1);
}

// Shutdown takes everything off the devices and out of libzolt (TearDown
// checks both), with thousands of routes in both families and both tries.
TEST_F(FollowTable, ShutdownEmptiesDevicesAndDatabases)
{
    devs_ = dummy_devices();
    config cfg;
    cfg.tables = {254, 100};
    start(devs_, cfg);
    for (int i = 0; i < 3000; ++i) {
        char v4[32], v6[64];
        std::snprintf(v4, sizeof v4, "10.%d.%d.0/24", i / 256, i % 256);
        std::snprintf(v6, sizeof v6, "2001:db8:%x::%x/%d", i, i, 64 + i % 65);
        t_->apply(add(rt(v4, {nh("192.0.2.1", swp1)}, 0, i % 2 ? 254 : 100)));
        t_->apply(add(rt(v6, {nh("fe80::1", swp2)}, 0, i % 2 ? 254 : 100)));
    }
    EXPECT_EQ(route_count(devs_[0]), 6000u);
    std::map<std::string, std::string> stats = stats_of(*t_);
    EXPECT_EQ(stats["table-100-ipv6-routes"], "1500");
    EXPECT_GT(std::stoll(stats["table-254-zolt-ipv4-bytes"]), 0);
    EXPECT_TRUE(t_->shutdown());
    EXPECT_EQ(lookup("10.0.0.1"), "none");
    t_.reset();
}

// Re-resolution waits in the work queue, each entry once, however often the
// link it depends on flaps and whatever happens to the entries meanwhile:
// one changed since it was queued is refreshed as it now is, one removed is
// skipped (no longer counted), one made again at its prefix is refreshed
// when made, and queued again by the next change of its link.
TEST_F(FollowTable, QueuedReresolutionStaysBoundedAndReadsTheStateAsItIs)
{
    auto *a = fake_dev(2048);
    devs_ = {a->backend()};
    start(devs_);
    constexpr int routes = 300;
    auto dst = [](int i) { return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24"; };
    auto addr = [](int i) { return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1"; };
    for (int i = 0; i < routes; ++i)
        t_->apply(add(rt(dst(i), {nh("192.0.2.1", swp1)})));
    EXPECT_FALSE(t_->pending_work());
    for (int flap = 0; flap < 20; ++flap) {
        t_->apply(add(lnk(swp1, "swp1", flap % 2 == 1)));
        EXPECT_EQ(t_->queued_lists(), 1u) << "flap " << flap;
    }
    t_->work(1); // the list's entries queued, in a step of its own
    EXPECT_EQ(t_->queued_lists(), 0u);
    EXPECT_EQ(t_->queued(), size_t(routes));
    // While queued: one route moves to swp2, one goes, one goes and comes
    // back; the link stays down.
    t_->apply(add(lnk(swp1, "swp1", false)));
    t_->apply(add(rt(dst(0), {nh("192.0.2.2", swp2)})));
    t_->apply(del(rt(dst(1), {})));
    t_->apply(del(rt(dst(2), {})));
    t_->apply(add(rt(dst(2), {nh("192.0.2.1", swp1)})));
    t_->apply(add(lnk(swp1, "swp1", true)));
    t_->apply(add(lnk(swp1, "swp1", false)));
    t_->work(1);
    EXPECT_EQ(t_->queued(), size_t(routes - 1)) << "the entry removed still counted, or one queued twice";
    EXPECT_EQ(lookup(addr(5)), dst(5) + " via 192.0.2.1 dev swp1 offloaded") << "not refreshed yet";
    EXPECT_TRUE(t_->work(10));
    EXPECT_EQ(t_->queued(), size_t(routes - 11));
    settle_work(*t_);
    EXPECT_FALSE(t_->pending_work());
    EXPECT_EQ(lookup(addr(0)), dst(0) + " via 192.0.2.2 dev swp2 offloaded");
    EXPECT_EQ(lookup(addr(1)), "none");
    for (int i : {2, 5, routes - 1})
        EXPECT_EQ(lookup(addr(i)), dst(i) + " via 192.0.2.1 dev swp1 to-cpu:link-down");
    EXPECT_EQ(route_count(devs_[0]), uint32_t(routes - 1));
    EXPECT_EQ(stats_of(*t_)["work-queued"], "0");
}

// The sweep after a complete sync, in slices of any size, leaves the table
// and the devices as one sweep in a single step does; an event applied
// while it is under way comes after its removals.
TEST_F(FollowTable, SweepInSlicesEndsAsTheSweepInOneGo)
{
    constexpr int routes = 400;
    auto dst = [](int i) { return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24"; };
    std::vector<std::string> whole;
    for (size_t slice : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
        SCOPED_TRACE(slice);
        auto *a = fake_dev(2048);
        table t(config{}, {a->backend()});
        for (const record &l : known_links())
            t.apply(add(l));
        t.apply(add(single(1, "192.0.2.1", swp1)));
        for (int i = 0; i < routes; ++i)
            t.apply(add(i % 5 == 0 ? via_object(dst(i), 1) : rt(dst(i), {nh("192.0.2.2", swp2)})));
        // The dump confirms every third route, swp2 and swp3, not the object.
        t.begin_sync();
        t.apply(add(lnk(swp2, "swp2")));
        t.apply(add(lnk(swp3, "swp3")));
        for (int i = 0; i < routes; i += 3)
            t.apply(add(i % 5 == 0 ? via_object(dst(i), 1) : rt(dst(i), {nh("192.0.2.2", swp2)})));
        t.end_sync(true);
        if (slice == 0) {
            settle_work(t);
        } else {
            EXPECT_TRUE(t.sweeping());
            EXPECT_EQ(stats_of(t)["syncing"], "yes");
            size_t slices = 0;
            while (t.sweeping()) {
                t.work(slice);
                slices++;
            }
            // A slice changes at most `slice` entries (those it keeps cost
            // it less): two in three lose their routes.
            const size_t swept = routes - (routes + 2) / 3;
            EXPECT_GE(slices, swept / slice) << "the sweep took slices of at most " << slice;
            settle_work(t);
        }
        reply listing = execute(t, kernel_, "routes");
        EXPECT_EQ(listing.status, 0);
        std::map<std::string, std::string> st = stats_of(t);
        listing.lines.push_back("stats " + st["table-254-ipv4-routes"] + " " + st["links"] + " " +
                                st["next-hop-objects"] + " " + st["syncing"] + " " +
                                std::to_string(route_count(a->backend())));
        if (slice == 0)
            whole = listing.lines;
        else
            EXPECT_EQ(listing.lines, whole);
        EXPECT_TRUE(t.shutdown());
    }
    // Routes without the object (routes/3 confirmed, those on object 1 gone
    // with it), swp2 and swp3 left, nothing held back.
    EXPECT_EQ(whole.back(), "stats " + std::to_string((routes + 2) / 3 - (routes + 14) / 15) + " 2 0 no " +
                                std::to_string((routes + 2) / 3 - (routes + 14) / 15));

    // An event in the middle of the sweep: the sweep's removal of the
    // unconfirmed route comes first, then the event adds it back.
    auto *b = fake_dev(2048);
    devs_ = {b->backend()};
    start(devs_);
    for (int i = 0; i < routes; ++i)
        t_->apply(add(rt(dst(i), {nh("192.0.2.2", swp2)})));
    t_->begin_sync();
    for (const record &l : known_links())
        t_->apply(add(l));
    for (int i = 0; i < routes - 1; ++i)
        t_->apply(add(rt(dst(i), {nh("192.0.2.2", swp2)})));
    t_->end_sync(true);
    t_->work(10);
    ASSERT_TRUE(t_->sweeping());
    t_->apply(add(rt(dst(routes - 1), {nh("192.0.2.3", swp3)})));
    EXPECT_FALSE(t_->sweeping()) << "the sweep finished before the event";
    settle_work(*t_);
    EXPECT_EQ(lookup("10.1.143.1"), "10.1.143.0/24 via 192.0.2.3 dev swp3 offloaded");
    EXPECT_EQ(route_count(devs_[0]), uint32_t(routes));
}

} // namespace

// The program's routes map grows a few elements an insertion: whatever the
// size, no insertion moves more than `step` elements, an element keeps its
// address while the map grows (the program holds pointers to them), and
// every key is found, in either map, until it is erased.
TEST(FollowGrowingMap, GrowsInStepsAndKeepsItsElementsInPlace)
{
    struct ident {
        size_t operator()(uint32_t k) const noexcept { return k * 2654435761u; }
    };
    for (uint32_t n : {1u, 100u, 5000u, 300000u}) {
        SCOPED_TRACE(n);
        follow::growing_map<uint32_t, uint64_t, ident> m;
        std::vector<std::pair<const uint32_t, uint64_t> *> at;
        bool grew = false;
        size_t most = 0;
        for (uint32_t k = 0; k < n; ++k) {
            auto [v, added] = m.try_emplace(k);
            ASSERT_TRUE(added);
            v->second = uint64_t{k} * 3;
            at.push_back(v);
            grew = grew || m.growing();
            most = std::max(most, m.moved());
            ASSERT_FALSE(m.try_emplace(k).second);
        }
        EXPECT_LE(most, m.step);
        if (n >= 5000) { // large enough to have outgrown its first buckets while moving
            EXPECT_TRUE(grew);
        }
        EXPECT_EQ(m.size(), n);
        for (uint32_t k = 0; k < n; k += 2)
            m.erase(k);
        size_t walked = 0;
        m.for_each([&](const std::pair<const uint32_t, uint64_t> &v) {
            walked++;
            EXPECT_EQ(v.first % 2, 1u);
        });
        EXPECT_EQ(walked, n / 2);
        for (uint32_t k = 0; k < n; ++k) {
            auto *v = m.find(k);
            if (k % 2 == 0) {
                ASSERT_EQ(v, nullptr);
            } else {
                ASSERT_EQ(v, at[k]); // the address it was made at
                ASSERT_EQ(v->second, uint64_t{k} * 3);
            }
        }
        m.clear();
        EXPECT_EQ(m.size(), 0u);
        EXPECT_EQ(m.find(1), nullptr);
    }
}

// Erasing while the map grows, with keys that share their hash (long
// chains in both tables): each key is where it was made until erased, the
// erased ones are gone from both tables, and the walk sees the rest once.
// Then a mass erasure in the middle of a move: the next insertions pass at
// most `scan` of the emptied buckets each, and the move still ends soon.
TEST(FollowGrowingMap, ErasesWhileGrowingWithSharedHashes)
{
    struct shared {
        size_t operator()(uint32_t k) const noexcept { return k / 64; }
    };
    follow::growing_map<uint32_t, uint64_t, shared> m;
    std::vector<std::pair<const uint32_t, uint64_t> *> at;
    constexpr uint32_t n = 20000, lag = 1000;
    for (uint32_t k = 0; k < n; ++k) {
        auto [v, added] = m.try_emplace(k);
        ASSERT_TRUE(added);
        v->second = k;
        at.push_back(v);
        ASSERT_LE(m.moved(), m.step);
        if (k >= lag && k % 3 == 0)
            m.erase(k - lag); // made long before: in either table
    }
    size_t kept = 0, walked = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const bool erased = k + lag < n && (k + lag) % 3 == 0;
        auto *v = m.find(k);
        if (erased) {
            ASSERT_EQ(v, nullptr) << k;
        } else {
            ASSERT_EQ(v, at[k]) << k;
            ASSERT_EQ(v->second, k);
            kept++;
        }
    }
    m.for_each([&](const std::pair<const uint32_t, uint64_t> &) { walked++; });
    EXPECT_EQ(m.size(), kept);
    EXPECT_EQ(walked, kept);

    struct spread {
        size_t operator()(uint32_t k) const noexcept { return k; }
    };
    follow::growing_map<uint32_t, uint64_t, spread> g;
    uint32_t k = 0;
    while (!(g.growing() && g.size() > 100000)) // a move under way, out of 131,072 buckets
        g.try_emplace(k++);
    const size_t full = g.size();
    for (uint32_t e = 0; e < k; ++e)
        if (e % 64 != 0)
            g.erase(e);
    ASSERT_TRUE(g.growing()) << "survivors left to move";
    size_t most = 0, insertions = 0;
    for (; g.growing(); ++k, ++insertions) {
        g.try_emplace(k);
        most = std::max(most, g.passed());
    }
    EXPECT_EQ(most, g.scan);
    EXPECT_LT(insertions, full / 16) << "the move ends long before the new table fills";
    for (uint32_t e = 0; e < k; ++e)
        ASSERT_EQ(g.find(e) != nullptr, e % 64 == 0 || e >= k - insertions) << e;
}
