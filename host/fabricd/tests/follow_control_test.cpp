// The control commands parsed and answered, and the socket server on the
// libpoll loop: lines split across reads, several clients at once, an
// over-long line, clients that vanish mid-reply, and the client program's
// exit statuses.
#include "control.h"
#include "follow_test_util.h"
#include "libpoll.h"
#include "table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

using namespace follow_test;

constexpr int swp1 = 11;

class FollowControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        t_ = std::make_unique<table>(config{}, std::vector<hal_backend_t *>{});
        t_->apply(add(lnk(swp1, "swp1")));
        t_->apply(add(rt("10.1.0.0/16", {nh("192.0.2.1", swp1)})));
        t_->apply(add(rt("2001:db8::/32", {nh("", swp1)})));
        kernel_.records = {lnk(swp1, "swp1"), rt("10.1.0.0/16", {nh("192.0.2.1", swp1)}),
                           rt("2001:db8::/32", {nh("", swp1)})};
    }
    std::unique_ptr<table> t_;
    fake_kernel kernel_;
};

TEST_F(FollowControl, CommandsAndTheirErrors)
{
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device";
    const struct {
        const char *line;
        int status;
        std::vector<std::string> reply;
    } cases[] = {
        {"lookup 10.1.2.3", 0, {route, "hw: none"}},
        {"  lookup\t10.1.2.3   table main ", 0, {route, "hw: none"}},
        {"lookup 10.1.2.3 table 254", 0, {route, "hw: none"}},
        {"lookup 10.2.0.1", 0, {"none", "hw: none"}},
        {"lookup 2001:db8::1", 0, {"2001:db8::/32 dev swp1 not-offloaded:no-device", "hw: none"}},
        {"lookup ::1", 0, {"none", "hw: none"}},
        {"routes", 0, {route, "2001:db8::/32 dev swp1 not-offloaded:no-device"}},
        {"audit", 0, {"in sync"}},
        {"", 2, {"error: empty command (lookup, routes, stats, audit)"}},
        {"frobnicate 1", 2, {"error: unknown command 'frobnicate' (lookup, routes, stats, audit)"}},
        {"LOOKUP 10.1.2.3", 2, {"error: unknown command 'LOOKUP' (lookup, routes, stats, audit)"}},
        {"lookup", 2, {"error: usage: lookup ADDRESS [table T]"}},
        {"lookup 10.1.2", 2, {"error: bad address '10.1.2'"}},
        {"lookup 10.1.2.3/8", 2, {"error: bad address '10.1.2.3/8'"}},
        {"lookup 2001:db8::g", 2, {"error: bad address '2001:db8::g'"}},
        {"lookup 10.1.2.3 table", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"lookup 10.1.2.3 vrf 1", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"lookup 10.1.2.3 table 100", 2, {"error: table 100 is not followed"}},
        {"lookup 10.1.2.3 table x", 2, {"error: bad table 'x'"}},
        {"lookup 10.1.2.3 table 254 more", 2, {"error: expected 'table T' after '10.1.2.3'"}},
        {"routes table", 2, {"error: expected 'table T' after 'routes'"}},
        {"stats now", 2, {"error: usage: stats"}},
        {"audit now", 2, {"error: usage: audit"}},
    };
    for (const auto &c : cases) {
        reply r = execute(*t_, kernel_, c.line);
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_EQ(r.lines, c.reply) << c.line;
    }
    // A difference makes the audit's status 1.
    kernel_.records.pop_back();
    reply r = execute(*t_, kernel_, "audit");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"route not in the kernel: table 254 2001:db8::/32 metric 0"});
    EXPECT_EQ(frame(r), "route not in the kernel: table 254 2001:db8::/32 metric 0\n#end 1\n");
    // Every stats line is "name: value" with a one-word name.
    reply s = execute(*t_, kernel_, "stats");
    ASSERT_EQ(s.status, 0);
    for (const std::string &l : s.lines) {
        size_t colon = l.find(": ");
        ASSERT_NE(colon, std::string::npos) << l;
        EXPECT_EQ(l.find(' '), colon + 1) << l;
    }
    EXPECT_NE(std::find(s.lines.begin(), s.lines.end(), "table-254-ipv6-routes: 1"), s.lines.end());
}

// The server on the test thread's loop; clients are plain sockets.
class FollowSocket : public FollowControl {
protected:
    void SetUp() override
    {
        FollowControl::SetUp();
        static bool loop_ready = false;
        if (!loop_ready) {
            poll_init(nullptr);
            loop_ready = true;
        }
        char dir[] = "/tmp/follow-control-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/ctl";
        server_ = std::make_unique<control_server>(*t_, kernel_);
        std::string error;
        ASSERT_TRUE(server_->start(path_, error)) << error;
    }
    void TearDown() override
    {
        server_.reset();
        EXPECT_NE(access(path_.c_str(), F_OK), 0) << "the socket file outlived the server";
        rmdir(dir_.c_str());
    }
    int connect_client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path_.c_str(), path_.size());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }
    // Runs the loop until done() or about five seconds.
    void pump(const std::function<bool()> &done)
    {
        for (int i = 0; i < 500 && !done(); ++i)
            poll_run_once(10000);
    }
    // Reads replies from fd (running the loop) until `replies` "#end" lines came.
    std::string read_replies(int fd, int replies)
    {
        std::string in;
        auto count = [&in] {
            int n = 0;
            for (size_t at = 0; (at = in.find("#end ", at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        pump([&] {
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                in.append(buf, static_cast<size_t>(n));
            return count() >= replies;
        });
        return in;
    }

    std::string dir_, path_;
    std::unique_ptr<control_server> server_;
};

TEST_F(FollowSocket, ServesSeveralClientsAndSurvivesBadOnes)
{
    for (int i = 0; i < 20000; ++i)
        t_->apply(add(rt("10.200." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32",
                         {nh("192.0.2.1", swp1)})));
    const std::string route = "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n#end 0\n";
    int a = connect_client(), b = connect_client();
    // Lines split across writes, two commands in one.
    send(a, "look", 4, 0);
    for (int i = 0; i < 3; ++i)
        poll_run_once(10000);
    send(a, "up 10.1.2.3\nlookup 10.9", 23, 0);
    send(b, "stats\n", 6, 0);
    send(a, ".0.1\n", 5, 0);
    EXPECT_EQ(read_replies(a, 2), route + "none\nhw: none\n#end 0\n");
    EXPECT_NE(read_replies(b, 1).find("\ntable-254-ipv4-routes: 20001\n"), std::string::npos);

    // An over-long line is answered with an error and skipped to its end.
    std::string longline(control_server::max_line + 100, 'x');
    send(b, longline.data(), longline.size(), 0);
    send(b, "\nlookup 10.1.2.3\n", 17, 0);
    EXPECT_EQ(read_replies(b, 2), "error: line longer than 4096 bytes\n#end 2\n" + route);

    // Clients that vanish: before the reply, and after reading a little of it
    // (the reply to `routes` is far larger than a socket buffer).
    int gone = connect_client();
    send(gone, "routes\n", 7, 0);
    close(gone);
    int half = connect_client();
    send(half, "routes\n", 7, 0);
    pump([&] {
        char buf[100];
        return recv(half, buf, sizeof buf, 0) > 0;
    });
    close(half);
    pump([&] { return server_->clients() == 2; });
    EXPECT_EQ(server_->clients(), 2u);

    // The server still answers, a client that ends without a newline too.
    send(a, "lookup 10.1.2.3", 15, 0);
    shutdown(a, SHUT_WR);
    EXPECT_EQ(read_replies(a, 1), route);
    pump([&] { return server_->clients() == 1; });
    EXPECT_EQ(server_->clients(), 1u);
    close(a);
    close(b);
}

// The client program: what it prints and the status it exits with.
TEST_F(FollowSocket, ClientPrintsTheReplyAndExitsWithItsStatus)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"lookup", "10.1.2.3"}, 0, "10.1.0.0/16 via 192.0.2.1 dev swp1 not-offloaded:no-device\nhw: none\n", ""},
        {{"audit"}, 0, "in sync\n", ""},
        {{"lookup", "nonsense"}, 2, "", "error: bad address 'nonsense'\n"},
        {{}, 2, "", "fabricd-sim: --ctl needs a command: lookup ADDRESS [table T], routes [table T], stats, audit\n"},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::atomic<int> status{-1};
        std::thread client([&] { status = control_client(path_, c.args); });
        pump([&] { return status >= 0; });
        client.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
    kernel_.records.pop_back();
    testing::internal::CaptureStdout();
    std::atomic<int> status{-1};
    std::thread client([&] { status = control_client(path_, {"audit"}); });
    pump([&] { return status >= 0; });
    client.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "route not in the kernel: table 254 2001:db8::/32 metric 0\n");
    EXPECT_EQ(status, 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(control_client(dir_ + "/nothing-here", {"stats"}), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fabricd-sim: cannot connect to " + dir_ + "/nothing-here: No such file or directory\n");
}

} // namespace
