// The daemon stand-in: route and next-hop functions own their memory (run
// under AddressSanitizer to catch leaks and double frees), comparisons tell
// routes apart as backends expect, the trace log honours the log level, and
// fabricd-sim's route files are refused with file, line and reason.
#include "fabricd_hal.h"
#include "log_facility.h"
#include "route_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using fabricd_sim::route_record;
using fabricd_sim::route_spec;

// Gives 192.0.0.last_octet. The memset clears padding as well, because next hops are compared byte
// by byte.
hal_next_hop_t next_hop(uint8_t last_octet, uint32_t port)
{
    hal_next_hop_t nh;
    std::memset(&nh, 0, sizeof nh);
    nh.family = HAL_AF_INET;
    nh.gateway[0] = 192;
    nh.gateway[3] = last_octet;
    nh.port = port;
    return nh;
}

// Gives 10.second_octet.0.0 with the default zeros elsewhere, so equal arguments make equal specs.
route_spec spec(uint8_t second_octet, uint8_t prefix_len, std::vector<hal_next_hop_t> nhs)
{
    route_spec s;
    s.family = HAL_AF_INET;
    s.dest[0] = 10;
    s.dest[1] = second_octet;
    s.prefix_len = prefix_len;
    s.next_hops = std::move(nhs);
    return s;
}

TEST(FabricdRoute, InitPreparesZeroedNextHops)
{
    hal_route_t r;
    std::memset(&r, 0xab, sizeof r); // a slot's old bytes are overwritten, not released
    hal_route_init(&r, 3);
    hal_next_hop_desc_t *d = hal_next_hop_get(r.nh_ref);
    ASSERT_EQ(d->count, 3u);
    hal_next_hop_t zero;
    std::memset(&zero, 0, sizeof zero);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&d->next_hops[i], &zero, sizeof zero), 0);
    EXPECT_EQ(r.prefix_len, 0);
    hal_route_uninit(&r);
    // Uninit leaves a zeroed route, so the reference does not dangle.
    EXPECT_EQ(r.nh_ref, 0u);
}

TEST(FabricdRoute, CopyIsDeepAndResizesTheDestination)
{
    // Three next hops go into a destination prepared for one, so the copy has to enlarge its
    // array.
    route_record src(spec(1, 16, {next_hop(1, 1), next_hop(2, 2), next_hop(3, 3)}));
    src.get()->metric = 20;
    hal_route_t dst;
    hal_route_init(&dst, 1);
    hal_route_copy(&dst, src.get());
    // Equal content behind different references is what makes the copy deep: each route frees its
    // own descriptor.
    EXPECT_NE(dst.nh_ref, src.get()->nh_ref);
    EXPECT_TRUE(hal_route_cmp(&dst, src.get()));
    EXPECT_EQ(dst.metric, 20u);
    ASSERT_EQ(hal_next_hop_get(dst.nh_ref)->count, 3u);
    // Changing the source afterwards leaves the copy alone.
    src.next_hops()->next_hops[2].port = 9;
    EXPECT_EQ(hal_next_hop_get(dst.nh_ref)->next_hops[2].port, 3u);
    EXPECT_FALSE(hal_route_cmp(&dst, src.get()));
    // dst is a plain hal_route_t and must be released by hand; src is released by route_record's
    // destructor.
    hal_route_uninit(&dst);
}

TEST(FabricdRoute, ReinitKeepsTheDescriptorAndClearsItsNextHops)
{
    route_record r(spec(1, 16, {next_hop(1, 1), next_hop(2, 2)}));
    hal_next_hop_desc_t *before = r.next_hops();
    hal_route_reinit(r.get(), 4);
    // The descriptor stays at its address while its array is freed and allocated anew, from 2 next
    // hops through 0 to 4.
    EXPECT_EQ(r.next_hops(), before);
    ASSERT_EQ(r.next_hops()->count, 4u);
    EXPECT_EQ(r.next_hops()->next_hops[0].port, 0u);
    EXPECT_EQ(r.get()->prefix_len, 0);
}

TEST(FabricdRoute, ComparisonsTellRoutesApart)
{
    // One change to apply to one of two equal routes, with the equality each comparison should
    // then report. The destination-only comparison ignores metric, flags and next hops but sees
    // prefix length, destination and vrf.
    struct change {
        const char *what;
        void (*apply)(hal_route_t *);
        bool full, dest_only;
    };
    const change cases[] = {
        {"nothing", [](hal_route_t *) {}, true, true},
        {"metric", [](hal_route_t *r) { r->metric = 7; }, false, true},
        {"flags", [](hal_route_t *r) { r->flags |= 1; }, false, true},
        {"next-hop port", [](hal_route_t *r) { hal_next_hop_get(r->nh_ref)->next_hops[1].port = 5; },
         false, true},
        {"next-hop count", [](hal_route_t *r) { hal_route_reinit(r, 1); }, false, true},
        {"prefix length", [](hal_route_t *r) { r->prefix_len = 24; }, false, false},
        {"destination", [](hal_route_t *r) { r->dest[2] = 1; }, false, false},
        {"vrf", [](hal_route_t *r) { r->vrf = 2; }, false, false},
    };
    const route_spec base = spec(1, 16, {next_hop(1, 1), next_hop(2, 2)});
    for (const change &c : cases) {
        // a and b are built from the same spec but own separate descriptors, so the 'nothing' case
        // also shows that nh_ref itself is left out of the comparison.
        route_record a(base), b(base);
        c.apply(b.get());
        if (std::strcmp(c.what, "next-hop count") == 0) {
            // reinit clears the route; put the key back so only the count differs.
            hal_route_t *r = b.get();
            r->family = HAL_AF_INET;
            std::memcpy(r->dest, base.dest, sizeof r->dest);
            r->prefix_len = base.prefix_len;
        }
        EXPECT_EQ(hal_route_cmp(a.get(), b.get()) != 0, c.full) << c.what;
        EXPECT_EQ(hal_route_cmp_dest_only(a.get(), b.get()) != 0, c.dest_only) << c.what;
    }
}

TEST(FabricdNextHop, NullReferenceIsEmptyAndCopyGrows)
{
    // Reference 0 yields the shared empty descriptor rather than null, so count can be read
    // without a test.
    EXPECT_EQ(hal_next_hop_get(0)->count, 0u);
    route_record src(spec(1, 16, {next_hop(1, 1), next_hop(2, 2)}));
    route_record dst(spec(2, 16, {next_hop(9, 9)}));
    // The copy grows dst from one next hop to two and overwrites the one it had.
    hal_next_hop_copy(dst.next_hops(), src.next_hops(), 2);
    ASSERT_EQ(dst.next_hops()->count, 2u);
    EXPECT_EQ(std::memcmp(dst.next_hops()->next_hops, src.next_hops()->next_hops,
                          2 * sizeof(hal_next_hop_t)),
              0);
}

TEST(FabricdMac, RendersSixBytes)
{
    const uint8_t mac[6] = {0x00, 0x1b, 0xff, 0x0a, 0x40, 0x01};
    char buf[20];
    // Filling with 'x' means the string can end in the right place only if the function writes the
    // terminator.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(hal_mac_to_string(mac, buf), buf);
    EXPECT_STREQ(buf, "00:1b:ff:0a:40:01");
}

// Sends the log facility's output to a temporary file for the length of a test, so that what was
// written can be read back. The level is a global, saved and restored so that one test's setting
// does not leak into the next.
class FabricdTracelog : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        log_facility_set_stream(out_);
        saved_level_ = _min_log_level;
    }
    void TearDown() override
    {
        // The facility is taken off the stream before it is closed, so it is not left with a
        // closed FILE.
        log_facility_set_stream(nullptr);
        _min_log_level = saved_level_;
        std::fclose(out_);
    }
    std::string logged()
    {
        // C requires a flush or reposition between writing and reading a stream. Each call reads
        // from the start, so the text includes lines from earlier checks in the same test.
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0)
            text.append(buf, n);
        return text;
    }
    FILE *out_ = nullptr;
    int saved_level_ = 0;
};

TEST_F(FabricdTracelog, WritesOnlyLevelsTheLogWants)
{
    // A message is written when its level is at or below the threshold, so here 3 and -1 pass and
    // 4 is dropped.
    _min_log_level = LOG_LEVEL_INFO;
    _fabricd_tracelog_pd_info(3, false, "backend/x", "op_a", 10, "port %d up", 4);
    _fabricd_tracelog_pd_dbg(4, false, "backend/x", "op_b", 11, "hidden %s", "line");
    _fabricd_tracelog_pd_info(-1, false, "backend/x", "op_c", 12, "%s: stubbed out", "op_c");
    std::string text = logged();
    // The pattern begins at the space after the datestamp, whose text the test leaves open.
    EXPECT_NE(text.find(" backend/x:10 INFO op_a: port 4 up\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find(" backend/x:12 INFO op_c: op_c: stubbed out\n"), std::string::npos) << text;

    _min_log_level = LOG_LEVEL_DEBUG;
    // The same level 4 that was dropped above now passes.
    _fabricd_tracelog_pd_dbg(4, false, "backend/x", "op_b", 11, "shown %s", "line");
    EXPECT_NE(logged().find(" backend/x:11 DEBUG op_b: shown line\n"), std::string::npos);
}

// Route files: good ones parse into the routes they list; every fault is
// reported with file, line and reason, and nothing is returned.
TEST(RouteFile, ParsesPrefixesAndNextHops)
{
    std::vector<route_spec> routes;
    std::string error;
    // The text mixes a comment line, a blank line, leading spaces, a tab, a trailing comment, and
    // a last line with no newline.
    ASSERT_TRUE(fabricd_sim::parse_routes("# comment\n\n10.1.0.0/16 192.0.2.1@1\n"
                                          "  10.2.0.0/16\t192.0.2.1@1 192.0.2.2@2  # ecmp\r\n"
                                          "2001:db8:1::/48 fe80::1@63\n0.0.0.0/0 192.0.2.254@0",
                                          "r.txt", routes, error))
        << error;
    ASSERT_EQ(routes.size(), 4u);
    EXPECT_EQ(fabricd_sim::prefix_to_string(routes[0]), "10.1.0.0/16");
    // Line numbers count the comment and the blank line, so the first route is on 3.
    EXPECT_EQ(routes[0].line, 3u);
    ASSERT_EQ(routes[1].next_hops.size(), 2u);
    EXPECT_EQ(fabricd_sim::next_hop_to_string(routes[1].next_hops[1]), "192.0.2.2@2");
    EXPECT_EQ(routes[2].family, HAL_AF_INET6);
    EXPECT_EQ(fabricd_sim::prefix_to_string(routes[2]), "2001:db8:1::/48");
    EXPECT_EQ(routes[2].next_hops[0].port, 63u);
    EXPECT_EQ(routes[3].prefix_len, 0);

    route_record r(routes[2]);
    EXPECT_EQ(r.get()->flags & HAL_ROUTE_F_IPV6, HAL_ROUTE_F_IPV6);
    EXPECT_EQ(r.next_hops()->count, 1u);
}

TEST(RouteFile, RefusesFaultsWithLineAndReason)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"10.1.0.0 192.0.2.1@1\n", "r.txt:1: destination '10.1.0.0' lacks a prefix length"},
        {"\n10.1.0.300/16 192.0.2.1@1\n", "r.txt:2: destination '10.1.0.300' is not an IPv4"},
        {"10.1.0.0/33 192.0.2.1@1\n", "r.txt:1: prefix length '33' is not 0 to 32"},
        {"2001:db8::/129 fe80::1@1\n", "r.txt:1: prefix length '129' is not 0 to 128"},
        {"10.1.0.0/x 192.0.2.1@1\n", "r.txt:1: prefix length 'x'"},
        {"10.1.2.0/16 192.0.2.1@1\n", "r.txt:1: destination 10.1.2.0/16 has bits set"},
        {"# c\n10.1.0.0/16\n", "r.txt:2: route 10.1.0.0/16 has no next hop"},
        {"10.1.0.0/16 192.0.2.1\n", "r.txt:1: next hop '192.0.2.1' is not ADDRESS@PORT"},
        {"10.1.0.0/16 gw@1\n", "r.txt:1: next hop 'gw@1': 'gw' is not"},
        {"10.1.0.0/16 192.0.2.1@64\n", "r.txt:1: next hop '192.0.2.1@64': port '64' is not 0 to 63"},
        {"10.1.0.0/16 192.0.2.1@-1\n", "r.txt:1: next hop '192.0.2.1@-1': port '-1'"},
        {"10.1.0.0/16 192.0.2.1@1 192.0.2.1@1\n", "r.txt:1: next hop '192.0.2.1@1' is given twice"},
        {"10.1.0.0/16 192.0.2.1@1\n10.1.0.0/16 192.0.2.2@2\n",
         "r.txt:2: route 10.1.0.0/16 was already given on line 1"},
    };
    for (const auto &c : cases) {
        std::vector<route_spec> routes;
        std::string error;
        EXPECT_FALSE(fabricd_sim::parse_routes(c.text, "r.txt", routes, error)) << c.text;
        // rfind with position 0 can match only at the start, so this checks how the message begins
        // and leaves the rest open.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
        // In the last case the first line is good, yet its route is not handed out either.
        EXPECT_TRUE(routes.empty());
    }
    std::string many = "10.1.0.0/16";
    // 0 to 64 makes 65 next hops, one more than max_next_hops.
    for (int i = 0; i <= 64; ++i)
        many += " 192.0.2." + std::to_string(i) + "@1";
    std::vector<route_spec> routes;
    std::string error;
    EXPECT_FALSE(fabricd_sim::parse_routes(many, "r.txt", routes, error));
    EXPECT_EQ(error, "r.txt:1: route 10.1.0.0/16 has more than 64 next hops");
}

TEST(RouteFile, UnreadableFileNamesIt)
{
    std::vector<route_spec> routes;
    std::string error;
    // The reason after the prefix comes from strerror and depends on the system, so only the part
    // before it is compared.
    EXPECT_FALSE(fabricd_sim::read_route_file("/nonexistent/routes.txt", routes, error));
    EXPECT_EQ(error.rfind("/nonexistent/routes.txt: cannot read: ", 0), 0u) << error;
}

} // namespace
