// lanyx: the show filter over a link cache fed with parsed messages, and the
// program end to end, its command-line paths and, in a network namespace of
// the test's own, its requests against the real kernel.
#include "lanyx.h"
#include "netns.h"
#include "vendor_link.h"

#include <gtest/gtest.h>

#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/route/link.h>
#include <netlink/route/link/veth.h>
#include <netlink/socket.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Given to posix_spawnp so that the program runs with the test's own environment.
extern char **environ;

namespace {

// ---------------------------------------------------------------- show filter

struct cached_link {
    std::string name;
    std::string kind; // empty: a link without link info
};

// Puts links into a fresh link cache as a dump would: one RTM_NEWLINK
// message per link, parsed by libnl, vendor links with a unit.  Other kinds
// carry no link-info data, as in a dump (libnl cannot parse back the veth
// data it builds, so veth is left out).
nl_cache *cache_of(const std::vector<cached_link> &links)
{
    nl_cache *cache = nullptr;
    EXPECT_EQ(nl_cache_alloc_name("route/link", &cache), 0);
    int ifindex = 0;
    for (const cached_link &c : links) {
        rtnl_link *link = rtnl_link_alloc();
        EXPECT_NE(link, nullptr);
        // Numbers rise from 1, so no two messages describe the same link.
        rtnl_link_set_ifindex(link, ++ifindex);
        rtnl_link_set_name(link, c.name.c_str());
        if (!c.kind.empty()) {
            EXPECT_EQ(rtnl_link_set_type(link, c.kind.c_str()), 0);
        }
        // The predicate decides here, not the kind string, so a "bcm_knet2" link gets no unit.
        // Units run 1, 2, 3, 0 and round again as the index rises.
        if (rtnl_link_is_bcm_knet(link)) {
            EXPECT_EQ(rtnl_link_bcm_knet_set_unit(link, ifindex % 4), 0);
        }
        if (rtnl_link_is_mlx_sx_netdev(link)) {
            EXPECT_EQ(rtnl_link_mlx_sx_netdev_set_unit(link, ifindex % 4), 0);
        }
        nl_msg *msg = nullptr;
        EXPECT_EQ(rtnl_link_build_add_request(link, NLM_F_CREATE, &msg), 0);
        // The cache gets an object parsed from the message, so both the message and the source
        // link can be released right after.
        EXPECT_EQ(nl_cache_parse_and_add(cache, msg), 0);
        nlmsg_free(msg);
        rtnl_link_put(link);
    }
    // Catches a message that was accepted but left no separate link in the cache.
    EXPECT_EQ(nl_cache_nitems(cache), static_cast<int>(links.size()));
    return cache;
}

// Collects in memory what print_ports writes, so that it can be compared as a string.
std::string printed(nl_cache *cache, const char *type)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    lanyx::print_ports(cache, type, out);
    // buf and len are settled by the close, so the string is built after it. The buffer then
    // belongs to this function, which frees it.
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// The model: names of the requested vendor kind, in cache order.
std::string expected_ports(const std::vector<cached_link> &links, const std::string &type)
{
    std::string s;
    // Without this check the model would list "dummy" links for type "dummy", and links without a
    // kind for an empty type, where print_ports prints nothing.
    if (type != "bcm_knet" && type != "mlx_sx_netdev")
        return s;
    for (const cached_link &c : links)
        if (c.kind == type)
            s += c.name + "\n";
    return s;
}

// After the two supported types come strings that must match nothing: another real kind, a prefix,
// the empty string and a suffix.
const char *const requested_types[] = {"bcm_knet", "mlx_sx_netdev", "veth", "bcm", "", "knet"};

TEST(LanyxShowTest, PrintsExactlyTheLinksOfTheTypeInCacheOrder)
{
    // Near misses sit among the ports. The kind of swp4 extends "bcm_knet" and that of swp5 is a
    // prefix of "mlx_sx_netdev", so a prefix comparison in either direction would show up in the
    // output.
    const std::vector<cached_link> links = {
        {"lo", ""},          {"swp1", "bcm_knet"},       {"eth0", "dummy"},
        {"swp2", "mlx_sx_netdev"}, {"swp3", "bcm_knet"}, {"swp4", "bcm_knet2"},
        {"swp5", "mlx_sx"},  {"swp6", "mlx_sx_netdev"},
    };
    nl_cache *cache = cache_of(links);
    EXPECT_EQ(printed(cache, "bcm_knet"), "swp1\nswp3\n");
    EXPECT_EQ(printed(cache, "mlx_sx_netdev"), "swp2\nswp6\n");
    // "bcm_knet2" is the kind of a link in this cache and still prints nothing, because it is not
    // a supported port type.
    for (const char *type : {"veth", "bcm", "", "bcm_knet2"})
        EXPECT_EQ(printed(cache, type), "") << type;
    nl_cache_free(cache);
}

TEST(LanyxShowTest, MatchesModelOnRandomCaches)
{
    // The seed is fixed and traced with the round, so a failing cache can be built again.
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    const char *const kinds[] = {"",          "bcm_knet",   "mlx_sx_netdev", "bond",
                                 "bcm_knet_", "mlx_sx_net", "dummy"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        std::vector<cached_link> links;
        // Gives 0 to 39 links, so an empty cache is a possible round.
        const int n = static_cast<int>(rng() % 40);
        // The name holds round and position, as in "p3_12", so a line printed twice or out of
        // order cannot pass for another link's.
        for (int i = 0; i < n; ++i)
            links.push_back({"p" + std::to_string(round) + "_" + std::to_string(i),
                             kinds[rng() % std::size(kinds)]});
        nl_cache *cache = cache_of(links);
        for (const char *type : requested_types)
            EXPECT_EQ(printed(cache, type), expected_ports(links, type)) << "type " << type;
        nl_cache_free(cache);
    }
}

// ------------------------------------------------------------- the program

struct outcome {
    // Stays -1 if the program could not be started or waited for, a value that no exit code or
    // signal produces.
    int status = -1; // exit status, or 1000 + signal
    std::string out;
    std::string err;
};

// The child writes through a duplicate of this descriptor, which shares its file offset, so
// reading has to start with a rewind. Closes f, and with that the temporary file is gone; f must
// not be used afterwards.
std::string slurp(FILE *f)
{
    std::string s;
    std::rewind(f);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// Runs lanyx with args (through the emulator in a cross build).
outcome lanyx_run(const std::vector<std::string> &args)
{
    std::vector<std::string> words;
    // The emulator setting is split at white space, so it may carry options of its own. If it
    // holds no words, the program itself becomes argv[0].
    std::istringstream emu(LANYX_EMULATOR);
    for (std::string w; emu >> w;)
        words.push_back(w);
    words.push_back(LANYX_PROGRAM);
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of words, so words must be complete by now: another
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    outcome o;
    // Files take any amount of output while the parent just waits. With pipes, a child that filled
    // one would block until somebody read it.
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the return follows by hand.
    EXPECT_TRUE(out != nullptr && err != nullptr);
    if (out == nullptr || err == nullptr)
        return o;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fileno(err), STDERR_FILENO);
    pid_t pid;
    // Returns an error number instead of setting errno. It also searches PATH, so the emulator may
    // be given as a bare name.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    int ws = 0;
    // Exit code 3 is stored as 3 and death by signal 11 as 1011, clear of the exit code range of 0
    // to 255.
    if (rc == 0 && waitpid(pid, &ws, 0) == pid)
        o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

// Quotes each argument, so an empty one is visible as '' in the trace.
std::string joined(const std::vector<std::string> &args)
{
    std::string s = "lanyx";
    for (const std::string &a : args)
        s += " '" + a + "'";
    return s;
}

// The texts are spelled out here rather than shared with the program, so a changed message fails
// the test.
const std::string usage = "lanyx [add|del|show] name <dev> type <port_type>\n";
const std::string incomplete = "Incomplete command line. try \"help\"\n";
std::string unsupported(const std::string &type)
{
    // The two names stand in the order of the program's port_types table.
    return "error: unsupported type " + type + "; supported types: bcm_knet mlx_sx_netdev\n";
}

// Command lines that end before the kernel is asked anything (a socket may
// be connected, nothing is sent), so they hold in any namespace.
TEST(LanyxCommandLineTest, UsageAndIncompleteCommandLines)
{
    testns::enter(); // inside a namespace when one can be made, harmless otherwise
    // An exit status keeps the low eight bits, so a result of -1 is expected as 255 and -NLE_INVAL
    // as 256 - NLE_INVAL. A unit placed before name and type are complete is skipped, which is why
    // "add unit 3 name swp1 type bcm_knet" expects "unit not specified".
    struct cli_case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", usage},
        {{"help"}, 1, "", usage},
        {{"ad"}, 1, "", usage},
        {{"ADD", "name", "swp1"}, 1, "", usage},
        {{"name", "swp1", "add"}, 1, "", usage},

        {{"add"}, 255, "error: name and type required. Try help\n", ""},
        {{"add", "type", "bcm_knet", "unit", "1"}, 255, "error: name and type required. Try help\n", ""},
        {{"add", "name"}, 255, "", incomplete},
        {{"add", "name", "swp1", "type"}, 255, "", incomplete},
        {{"add", "unit", "2", "type"}, 255, "", incomplete},
        {{"add", "name", "swp1", "type", "bcm_knet", "unit"}, 255, "", incomplete},
        {{"add", "name", "swp1", "type", "bcm_knet"}, 255, "unit not specified\n", ""},
        {{"add", "name", "swp1", "type", "mlx_sx_netdev", "color", "red"}, 255, "unit not specified\n", ""},
        {{"add", "unit", "3", "name", "swp1", "type", "bcm_knet"}, 255, "unit not specified\n", ""},
        {{"add", "name", "swp1", "unit", "3", "type", "mlx_sx_netdev"}, 255, "unit not specified\n", ""},
        {{"add", "name", "swp1", "type", "bcm_knet", "unit", "-1"}, 255, "unit not specified\n", ""},
        {{"add", "name", "swp1", "type", "bcm_knet", "unit", "5", "unit", "-1"}, 255, "unit not specified\n", ""},
        {{"add", "name", "swp1", "type", "veth", "unit", "1"}, 255, unsupported("veth"), ""},
        {{"add", "name", "swp1", "type", "bcm_knett", "unit", "1"}, 255, unsupported("bcm_knett"), ""},
        {{"add", "name", "swp1", "type", "bcm_knett"}, 255, unsupported("bcm_knett"), ""},
        {{"add", "name", "swp1", "type", ""}, 255, unsupported(""), ""},
        {{"add", "name", "swp1", "type", "bcm_knet", "unit", "-5"}, 256 - NLE_INVAL, "",
         std::string("Unable to set knet unit: ") + nl_geterror(-NLE_INVAL) + "\n"},
        {{"add", "name", "swp1", "type", "mlx_sx_netdev", "unit", "-5"}, 256 - NLE_INVAL, "",
         std::string("Unable to set mlx_sx_netdev unit: ") + nl_geterror(-NLE_INVAL) + "\n"},

        {{"del"}, 255, "error: name required\n", ""},
        {{"del", "type", "bcm_knet"}, 255, "error: name required\n", ""},
        {{"del", "name"}, 255, "", incomplete},
        {{"del", "name", "swp1", "name"}, 255, "", incomplete},

        {{"show"}, 255, "error: type required. Try help\n", ""},
        {{"show", "name", "swp1"}, 255, "error: type required. Try help\n", ""},
        {{"show", "type"}, 255, "", incomplete},
    };
    for (const cli_case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        outcome o = lanyx_run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// ------------------------------------------------------------ with a kernel

class LanyxKernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When no namespace can be made this returns from SetUp, leaving sock_ null; the test body
        // is skipped but TearDown still runs.
        REQUIRE_NETNS();
        sock_ = nl_socket_alloc();
        ASSERT_NE(sock_, nullptr);
        ASSERT_EQ(nl_connect(sock_, NETLINK_ROUTE), 0);
    }
    // The namespace outlives a test when several run in one process.
    void TearDown() override
    {
        // sock_ is null after a skip, so it is tested before exists() uses it. Deleting swp10
        // takes its peer swp11 along, which leaves both names free for the next add_veth().
        if (sock_ != nullptr && exists("swp10")) {
            rtnl_link *link = rtnl_link_alloc();
            rtnl_link_set_name(link, "swp10");
            EXPECT_EQ(rtnl_link_delete(sock_, link), 0);
            rtnl_link_put(link);
        }
        nl_socket_free(sock_);
    }

    bool exists(const char *name)
    {
        // Stays null when the lookup fails, and rtnl_link_put accepts null.
        rtnl_link *link = nullptr;
        // Index 0 makes the kernel look the link up by name.
        int err = rtnl_link_get_kernel(sock_, 0, name, &link);
        rtnl_link_put(link);
        // Of the errors, -NLE_NODEV alone means the link is absent. Others fail the test instead
        // of passing for a missing link.
        EXPECT_TRUE(err == 0 || err == -NLE_NODEV) << nl_geterror(err);
        return err == 0;
    }

    void add_veth(const char *name, const char *peer)
    {
        // The process id selects the namespace of the peer, here the test's own, so both ends can
        // be seen from it.
        int err = rtnl_link_veth_add(sock_, name, peer, getpid());
        ASSERT_EQ(err, 0) << nl_geterror(err);
        ASSERT_TRUE(exists(name));
    }

    // A failed request exits with the libnl error it got, printed after prefix.
    static void expect_libnl_failure(const outcome &o, const std::string &prefix)
    {
        // Rules out success, a signal (1000 and up) and a failed start (-1), so that the
        // subtraction below gives a libnl error: status 249 becomes 249 - 256 = -7.
        ASSERT_GT(o.status, 0);
        ASSERT_LT(o.status, 256);
        const int err = o.status - 256;
        EXPECT_EQ(o.err, prefix + ": " + nl_geterror(err) + "\n");
        EXPECT_EQ(o.out, "");
    }

    nl_sock *sock_ = nullptr;
};

TEST_F(LanyxKernelTest, AddOfAVendorTypeThisKernelLacksFails)
{
    for (const char *type : {"bcm_knet", "mlx_sx_netdev"}) {
        SCOPED_TRACE(type);
        // A complete command line gets past the program's own checks, so the failure comes from
        // the kernel's answer to the request.
        outcome o = lanyx_run({"add", "name", "swp1", "type", type, "unit", "2"});
        expect_libnl_failure(o, "Unable to add link");
        EXPECT_FALSE(exists("swp1"));
    }
}

TEST_F(LanyxKernelTest, AddOfAnotherTypeIsRefusedAndCreatesNothing)
{
    outcome o = lanyx_run({"add", "name", "swp1", "type", "veth", "unit", "1"});
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, unsupported("veth"));
    EXPECT_FALSE(exists("swp1"));
}

TEST_F(LanyxKernelTest, DelRemovesAVethLink)
{
    add_veth("swp10", "swp11");
    outcome o = lanyx_run({"del", "name", "swp10"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(exists("swp10"));
    EXPECT_FALSE(exists("swp11")); // a veth pair goes as a whole
}

TEST_F(LanyxKernelTest, DelOfAMissingLinkFails)
{
    // The pair is there to show that a failed deletion leaves other links alone.
    add_veth("swp10", "swp11");
    outcome o = lanyx_run({"del", "name", "swp12"});
    expect_libnl_failure(o, "Unable to delete link");
    EXPECT_TRUE(exists("swp10"));
}

TEST_F(LanyxKernelTest, ShowListsNoVendorLinksOnThisKernel)
{
    // Puts real links into the dump, so the empty output comes from the filter. Even "veth" prints
    // nothing and succeeds, as show does not report unsupported types.
    add_veth("swp10", "swp11");
    for (const char *type : {"bcm_knet", "mlx_sx_netdev", "veth"}) {
        SCOPED_TRACE(type);
        outcome o = lanyx_run({"show", "type", type});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

} // namespace
