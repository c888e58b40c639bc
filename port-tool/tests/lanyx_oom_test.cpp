// lanyx when no netlink socket can be allocated: the command reports it
// like a refused connection and fails with the libnl error, rather than
// handing a null socket to libnl.  A program of its own, because the
// allocator is replaced at link time (--wrap=nl_socket_alloc).
#include "lanyx.h"

#include <gtest/gtest.h>

#include <netlink/errno.h>
#include <netlink/socket.h>

#include <string>
#include <vector>

extern "C" nl_sock *__wrap_nl_socket_alloc(void)
{
    return nullptr;
}

namespace {

TEST(LanyxOomTest, CommandsFailWhenNoSocketCanBeAllocated)
{
    struct oom_case {
        std::vector<std::string> args;
        int result;
        std::string err;
    } cases[] = {
        {{"add", "name", "swp1", "type", "bcm_knet", "unit", "1"}, -NLE_NOMEM,
         std::string("Unable to connect socket: ") + nl_geterror(-NLE_NOMEM) + "\n"},
        {{"del", "name", "swp1"}, -NLE_NOMEM,
         std::string("Unable to connect socket: ") + nl_geterror(-NLE_NOMEM) + "\n"},
        {{"show", "type", "mlx_sx_netdev"}, -NLE_NOMEM,
         std::string("Unable to connect socket: ") + nl_geterror(-NLE_NOMEM) + "\n"},
        // Other port types are refused before a socket is asked for.
        {{"add", "name", "swp1", "type", "veth", "unit", "1"}, -1, ""},
    };
    for (oom_case &c : cases) {
        std::vector<char *> argv{const_cast<char *>("lanyx")};
        for (std::string &a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        testing::internal::CaptureStderr();
        int result = lanyx::run(static_cast<int>(argv.size()) - 1, argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(result, c.result);
    }
}

} // namespace
