// fabricd-sim's file-driven routes when one device refuses a route: the
// devices that took it give it back, so none holds a route fabricd-sim does
// not record, and later removes reach every device that holds a route.
#include "fake_device.h"
#include "fib.h"
#include "follow_test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using fabricd_sim::route_fib;
using fabricd_sim::route_spec;

route_spec spec(const char *dest, uint32_t port)
{
    route_spec s;
    s.family = HAL_AF_INET;
    inet_pton(AF_INET, dest, s.dest);
    s.prefix_len = 16;
    hal_next_hop_t nh;
    std::memset(&nh, 0, sizeof nh);
    nh.family = HAL_AF_INET;
    nh.gateway[0] = 192;
    nh.gateway[3] = 1;
    nh.port = port;
    s.next_hops.push_back(nh);
    return s;
}

TEST(FabricdSimFib, ARefusedRouteLeavesNoDeviceHoldingIt)
{
    // A dummy device (room for thousands) before a fake one with room for two.
    hal_backend_t *dummy = follow_test::dummy_devices().at(0);
    auto small = fake::make(2);
    route_fib fib;
    fib.add_device(dummy);
    fib.add_device(small->backend());
    size_t refused_by = 99;
    EXPECT_EQ(fib.program(spec("10.1.0.0", 1)), route_fib::outcome::added);
    EXPECT_EQ(fib.program(spec("10.2.0.0", 1)), route_fib::outcome::added);
    EXPECT_EQ(fib.program(spec("10.3.0.0", 1), &refused_by), route_fib::outcome::refused);
    EXPECT_EQ(refused_by, 1u);
    EXPECT_EQ(fib.size(), 2u);
    EXPECT_FALSE(follow_test::held(dummy, "10.3.0.0/16")) << "the first device kept a route nobody records";
    EXPECT_EQ(follow_test::route_count(dummy), 2u);

    EXPECT_EQ(fib.program(spec("10.1.0.0", 5)), route_fib::outcome::updated);
    EXPECT_EQ((*follow_test::held(dummy, "10.1.0.0/16"))[0].port, 5u);
    EXPECT_EQ(small->next_hops(0)->next_hops[0].port, 5u);

    // Room made on the small device: the refused route goes everywhere, and
    // removes reach both devices.
    fib.remove_last();
    EXPECT_EQ(fib.program(spec("10.3.0.0", 3)), route_fib::outcome::added);
    while (fib.size() > 0)
        fib.remove_last();
    EXPECT_EQ(follow_test::route_count(dummy), 0u);
    EXPECT_TRUE(small->routes.empty());
}

} // namespace
