// The dump worker's hand-over: what a port's worker reads reaches the loop's
// reader in order, the queue never holds more than its bound, a request the
// port cannot send comes back in its place, and an abandoned port's
// datagrams never reach the loop.  The "kernel" is the far end of a datagram
// socket pair, written by the fake port's send() as a kernel answers a dump
// request (the first reply inside the send, the rest readable after).
#include "dump_thread.h"
#include "kernel.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace follow {
namespace {

// One message as the loop sees it: the request it answers, its place.
struct seen {
    uint32_t seq;
    uint32_t index; // NLMSG_DONE: done_index
    bool operator==(const seen &o) const { return seq == o.seq && index == o.index; }
};
constexpr uint32_t done_index = 0xffffffff;

std::ostream &operator<<(std::ostream &os, const seen &s)
{
    return os << s.seq << "." << (s.index == done_index ? std::string("done") : std::to_string(s.index));
}

// What the port does with a request of a given type.
struct answer {
    dump_request how = dump_request::sent;
    uint32_t datagrams = 0; // sent: datagrams of records, then one with NLMSG_DONE
    uint32_t per_datagram = 1;
};

// What the test sees of a port that the worker owns (and may close).
struct port_record {
    std::atomic<int> received{0};
    std::atomic<bool> closed{false};
};

class fake_port : public dump_port {
public:
    fake_port(std::map<uint16_t, answer> answers, std::shared_ptr<port_record> rec)
        : answers_(std::move(answers)), rec_(std::move(rec))
    {
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds_) != 0)
            ADD_FAILURE() << "socketpair";
        int big = 4 << 20;
        setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    ~fake_port() override
    {
        close(fds_[0]);
        close(fds_[1]);
        rec_->closed = true;
    }
    int fd() const override { return fds_[0]; }
    dump_request send(uint16_t type, uint8_t, uint32_t seq, int) override
    {
        answer a = answers_[type];
        if (a.how != dump_request::sent)
            return a.how;
        for (uint32_t d = 0; d < a.datagrams; ++d) {
            std::vector<uint32_t> indexes;
            for (uint32_t i = 0; i < a.per_datagram; ++i)
                indexes.push_back(d * a.per_datagram + i);
            write_datagram(seq, indexes);
        }
        write_datagram(seq, {done_index});
        return dump_request::sent;
    }
    ssize_t receive(std::vector<char> &buffer) override
    {
        ssize_t n = recv(fds_[0], buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n >= 0)
            rec_->received++;
        return n;
    }

private:
    // Messages numbered `seq`, each carrying its index (NLMSG_DONE for the last).
    void write_datagram(uint32_t seq, const std::vector<uint32_t> &indexes)
    {
        std::vector<char> d;
        for (uint32_t index : indexes) {
            nlmsghdr h = {};
            h.nlmsg_len = NLMSG_LENGTH(sizeof index);
            h.nlmsg_type = index == done_index ? NLMSG_DONE : NLMSG_NOOP;
            h.nlmsg_seq = seq;
            const char *p = reinterpret_cast<const char *>(&h);
            d.insert(d.end(), p, p + sizeof h);
            p = reinterpret_cast<const char *>(&index);
            d.insert(d.end(), p, p + sizeof index);
        }
        ssize_t n = ::send(fds_[1], d.data(), d.size(), MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(d.size()))
            ADD_FAILURE() << "the fake kernel could not queue a datagram";
    }

    std::map<uint16_t, answer> answers_;
    std::shared_ptr<port_record> rec_;
    int fds_[2] = {-1, -1};
};

// A clock that moves one millisecond each time it is read.
std::chrono::steady_clock::time_point ticking()
{
    static std::chrono::steady_clock::time_point t{};
    t += std::chrono::milliseconds(1);
    return t;
}

// Waits (10 s at most: a worker that never gets there) until `cond`.
template <typename F>
bool eventually(F &&cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The loop's side, as netlink_session runs it: woken by the queue's
// descriptor, a slice of reading, woken again while anything is left.
// Each request after the first is made when the one before is done (or
// unsent), as the sync and the audit make them.
class loop_side {
public:
    loop_side(dump_thread &t, std::chrono::milliseconds slice, bool ticking_clock)
        : t_(t), slice_(slice), reader_(0, ticking_clock ? ticking : std::chrono::steady_clock::now),
          source_(t, [this](uint32_t seq, dump_request how) {
              log.push_back(std::string("unsent ") + std::to_string(seq) +
                            (how == dump_request::refused ? " refused" : " failed"));
              ask_next();
              return true;
          })
    {
    }
    // Requests of these types, numbered from `first_seq`, one after another.
    void run(std::vector<uint16_t> types, uint32_t first_seq)
    {
        types_ = std::move(types);
        next_ = 0;
        seq_ = first_seq;
        ask_next();
    }
    // Serves the queue's descriptor until every request is answered.
    bool serve()
    {
        while (!finished()) {
            pollfd p = {t_.ready_fd(), POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                return false; // a wakeup was lost
            t_.quiet();
            reader_.read(
                source_, slice_,
                [this](const nlmsghdr *h) {
                    uint32_t index = 0;
                    std::memcpy(&index, NLMSG_DATA(h), sizeof index);
                    messages.push_back({h->nlmsg_seq, index});
                    if (h->nlmsg_type == NLMSG_DONE)
                        ask_next();
                    return true;
                },
                [this](int err) {
                    log.push_back("unreadable " + std::to_string(err));
                    return true;
                });
            if (reader_.pending() || t_.queued() != 0)
                t_.rearm();
        }
        return true;
    }
    std::vector<seen> messages;
    std::vector<std::string> log;

private:
    // The last request answered, and nothing left to read.
    bool finished() const { return next_ > types_.size() && !reader_.pending() && t_.queued() == 0; }
    void ask_next()
    {
        if (next_ < types_.size())
            t_.request(types_[next_], 0, seq_ + static_cast<uint32_t>(next_));
        next_++;
    }

    dump_thread &t_;
    std::chrono::milliseconds slice_;
    message_reader reader_;
    dump_queue_source source_;
    std::vector<uint16_t> types_;
    size_t next_ = 0; // the next request to make
    uint32_t seq_ = 0;
};

std::vector<seen> expected_replies(uint32_t seq, uint32_t records)
{
    std::vector<seen> v;
    for (uint32_t i = 0; i < records; ++i)
        v.push_back({seq, i});
    v.push_back({seq, done_index});
    return v;
}

// Every datagram reaches the loop, in the order the kernel sent it, through
// slices that stop in the middle of datagrams or not; the worker reads no
// further ahead than the queue's bound, and waits while the loop does not
// take.
TEST(FollowDumpThread, HandsTheDatagramsOverInOrderWithinTheBound)
{
    const struct {
        const char *name;
        size_t capacity;
        uint32_t datagrams;
        uint32_t per_datagram;
        std::chrono::milliseconds slice;
        bool ticking_clock;
    } cases[] = {
        {"one entry at a time", 1, 12, 1, std::chrono::hours(1), false},
        {"slices stop inside datagrams", 4, 60, 3, std::chrono::milliseconds(0), true},
        {"the default bound, fewer datagrams", dump_thread::default_capacity, 20, 2, std::chrono::hours(1), false},
        {"the default bound, more datagrams", dump_thread::default_capacity, 150, 2, std::chrono::milliseconds(2),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = std::make_shared<port_record>();
        dump_thread t(c.capacity);
        std::string error;
        ASSERT_TRUE(t.start(error)) << error;
        t.attach(std::make_unique<fake_port>(std::map<uint16_t, answer>{{7, {dump_request::sent, c.datagrams,
                                                                             c.per_datagram}}},
                                             rec));
        loop_side loop(t, c.slice, c.ticking_clock);
        loop.run({7}, 100);
        // Nothing taken yet: the worker fills the queue and waits.
        const size_t total = c.datagrams + 1;
        const size_t fill = std::min(total, c.capacity);
        ASSERT_TRUE(eventually([&] { return t.queued() == fill; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(t.queued(), fill) << "the worker went past the bound";
        EXPECT_LE(static_cast<size_t>(rec->received), fill + 1) << "read ahead of the queue";
        pollfd p = {t.ready_fd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 1) << "the loop is woken by the first entry";

        ASSERT_TRUE(loop.serve());
        EXPECT_EQ(loop.messages, expected_replies(100, c.datagrams * c.per_datagram));
        EXPECT_TRUE(loop.log.empty());
        EXPECT_EQ(static_cast<size_t>(rec->received), total);
        EXPECT_EQ(t.queued_most(), fill);
        EXPECT_EQ(t.queued(), 0u);
    }
}

// A request the port cannot send comes back in its place among the replies
// (the datagrams of the requests before it first), with its number and why.
TEST(FollowDumpThread, UnsentRequestsComeBackInTheirPlace)
{
    auto rec = std::make_shared<port_record>();
    dump_thread t(2);
    std::string error;
    ASSERT_TRUE(t.start(error)) << error;
    t.attach(std::make_unique<fake_port>(
        std::map<uint16_t, answer>{{1, {dump_request::sent, 5, 1}},
                                   {2, {dump_request::refused, 0, 0}},
                                   {3, {dump_request::sent, 0, 0}},
                                   {4, {dump_request::failed, 0, 0}},
                                   {5, {dump_request::sent, 1, 4}}},
        rec));
    loop_side loop(t, std::chrono::milliseconds(2), false);
    loop.run({1, 2, 3, 4, 5}, 10);
    ASSERT_TRUE(loop.serve());
    std::vector<seen> want = expected_replies(10, 5);
    for (const seen &s : expected_replies(12, 0))
        want.push_back(s);
    for (const seen &s : expected_replies(14, 4))
        want.push_back(s);
    EXPECT_EQ(loop.messages, want);
    EXPECT_EQ(loop.log, (std::vector<std::string>{"unsent 11 refused", "unsent 13 failed"}));
}

// The loop leaves a port (an audit cancelled, or another started) while its
// datagrams are queued, or while the worker waits for room with one more and
// the kernel holds the rest: none of them reaches the loop, the worker closes
// the port, and the next port's replies come whole and in order.
TEST(FollowDumpThread, AnAbandonedPortsDatagramsAreDropped)
{
    const struct {
        const char *name;
        uint32_t datagrams; // the abandoned dump's
        bool detach_first;
    } cases[] = {
        {"all queued, another port attached", 3, false},
        {"all queued, detached then another", 3, true},
        {"the worker waiting for room, another port attached", 40, false},
        {"the worker waiting for room, detached then another", 40, true},
    };
    const size_t capacity = 8;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<port_record>();
        auto second = std::make_shared<port_record>();
        dump_thread t(capacity);
        std::string error;
        ASSERT_TRUE(t.start(error)) << error;
        t.attach(std::make_unique<fake_port>(
            std::map<uint16_t, answer>{{7, {dump_request::sent, c.datagrams, 1}}}, first));
        loop_side loop(t, std::chrono::milliseconds(2), false);
        t.request(7, 0, 50);
        const size_t fill = std::min<size_t>(c.datagrams + 1, capacity);
        ASSERT_TRUE(eventually([&] { return t.queued() == fill; }));
        if (c.detach_first) {
            t.detach();
            EXPECT_EQ(t.queued(), 0u);
            ASSERT_TRUE(eventually([&] { return first->closed.load(); })) << "the worker closes the port";
        }
        t.attach(std::make_unique<fake_port>(std::map<uint16_t, answer>{{7, {dump_request::sent, 20, 2}}},
                                             second));
        EXPECT_EQ(t.queued(), 0u) << "what the port left queued is dropped at once";
        // The next dump numbers its requests on: the same number as the
        // abandoned one's would not tell them apart either way.
        loop.run({7}, 51);
        ASSERT_TRUE(loop.serve());
        EXPECT_EQ(loop.messages, expected_replies(51, 40));
        EXPECT_TRUE(loop.log.empty());
        EXPECT_TRUE(first->closed);
        EXPECT_FALSE(second->closed);
        EXPECT_LE(static_cast<size_t>(first->received), fill + 1) << "an abandoned port is not read on";
    }
}

// The worker stops while it waits for room, and its port is closed with it.
TEST(FollowDumpThread, StopsWhileWaitingForRoom)
{
    auto rec = std::make_shared<port_record>();
    {
        dump_thread t(2);
        std::string error;
        ASSERT_TRUE(t.start(error)) << error;
        t.attach(std::make_unique<fake_port>(std::map<uint16_t, answer>{{7, {dump_request::sent, 10, 1}}}, rec));
        t.request(7, 0, 1);
        ASSERT_TRUE(eventually([&] { return t.queued() == 2 && rec->received == 3; }));
        EXPECT_FALSE(rec->closed);
    }
    EXPECT_TRUE(rec->closed);
}

} // namespace
} // namespace follow
