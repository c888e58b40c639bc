// The rtnetlink session: the sync protocol (session) and its sockets on the
// libpoll loop (netlink_session), and the audit's dump.
#include "kernel.h"

#include "dump_thread.h"

#include "libpoll.h"
#include "loop_clock.h"

#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/select.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace follow {

namespace {

// What a sync dumps, in this order: the links first, so that the routes are
// read after any link change the dump saw, then the objects routes refer to,
// then the routes of each family (one family a request keeps multicast
// routing tables out).
struct dump_kind {
    uint16_t type;
    uint8_t family;
    uint8_t header_size; // the request's family header
};
constexpr dump_kind dump_kinds[] = {
    {RTM_GETLINK, AF_UNSPEC, sizeof(ifinfomsg)},
    {RTM_GETNEXTHOP, AF_UNSPEC, sizeof(nhmsg)},
    {RTM_GETNEIGH, AF_UNSPEC, sizeof(ndmsg)},
    {RTM_GETROUTE, AF_INET, sizeof(rtmsg)},
    {RTM_GETROUTE, AF_INET6, sizeof(rtmsg)},
};
constexpr size_t dump_count = sizeof dump_kinds / sizeof dump_kinds[0];

const dump_kind *find_kind(uint16_t type, uint8_t family)
{
    for (const dump_kind &k : dump_kinds)
        if (k.type == type && k.family == family)
            return &k;
    return nullptr;
}

// Whether an error answering a dump request says the kernel has no such
// kind: an old kernel refuses next-hop objects with EOPNOTSUPP, an emulator's
// netlink translation a message type it does not know with EINVAL.
bool kind_refused(int error)
{
    return error == -EOPNOTSUPP || error == -EINVAL;
}

// The kernel reads a dump request's filter attributes only from a socket
// that asks for strict checking, which also refuses a request with fields it
// does not know: set for a filtered request alone.  A kernel without it
// ignores the filter and dumps everything, which is only more to read.
void strict_checking(nl_sock *sock, bool on)
{
    int value = on ? 1 : 0;
    setsockopt(nl_socket_get_fd(sock), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &value, sizeof value);
}

// Sends a dump request for one kind on `sock`, numbered `seq`; 0 takes the
// socket's next number, given back in `seq`.  A route dump with `oif` asks
// for the routes with a next hop through that interface (its objects' and
// groups' included) only.
dump_request send_dump(nl_sock *sock, const dump_kind &kind, uint32_t &seq, int oif = 0)
{
    nl_msg *msg = nlmsg_alloc_simple(kind.type, NLM_F_REQUEST | NLM_F_DUMP);
    if (msg == nullptr)
        return dump_request::failed;
    // Every family header starts with the family byte; the rest stays zero.
    uint8_t header[sizeof(ifinfomsg)] = {};
    header[0] = kind.family;
    const bool filtered = oif != 0 && kind.type == RTM_GETROUTE;
    int err = nlmsg_append(msg, header, kind.header_size, NLMSG_ALIGNTO);
    if (err == 0 && filtered)
        err = nla_put_u32(msg, RTA_OIF, static_cast<uint32_t>(oif));
    if (err == 0) {
        nlmsg_hdr(msg)->nlmsg_seq = seq; // kept by nl_complete_msg() unless 0
        nl_complete_msg(sock, msg);
        seq = nlmsg_hdr(msg)->nlmsg_seq;
        if (filtered)
            strict_checking(sock, true);
        err = nl_send(sock, msg);
        if (filtered)
            strict_checking(sock, false);
    }
    nlmsg_free(msg);
    if (err >= 0)
        return dump_request::sent;
    // libnl's codes for the errnos kind_refused() names.
    return err == -NLE_OPNOTSUPP || err == -NLE_INVAL ? dump_request::refused : dump_request::failed;
}

// What one callback reads of a socket: a slice of time, not a count of
// datagrams.  A message may cost a route's programming, sometimes a cascade
// of device operations, so a count that keeps up with a burst of cheap ones
// holds the loop for tens of milliseconds on costly ones; a slice this long
// keeps every callback within a few milliseconds and still reads far faster
// than the kernel sends (what is left is read on the loop's next pass).
constexpr auto read_slice = std::chrono::milliseconds(2);
// The kernel fills dump datagrams up to the largest buffer a reader offers,
// at most 32 KiB; single messages stay far below.
constexpr size_t buffer_size = 64 * 1024;

// Reads one datagram from the kernel.  The length (the datagram's own, with
// MSG_TRUNC, so a cut one is noticed), 0 for a datagram from anything but
// the kernel, -1 with errno set on failure.
ssize_t read_datagram(int fd, std::vector<char> &buffer, int flags)
{
    sockaddr_nl from = {};
    iovec iov = {buffer.data(), buffer.size()};
    msghdr mh = {};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n = recvmsg(fd, &mh, MSG_TRUNC | flags);
    if (n >= 0 && from.nl_pid != 0)
        return 0;
    return n;
}

// Calls `each` for every message of a datagram of `n` bytes.
template <typename F>
void for_each_message(std::vector<char> &buffer, ssize_t n, F &&each)
{
    int left = static_cast<int>(n);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buffer.data()); nlmsg_ok(h, left);
         h = nlmsg_next(h, &left))
        each(h);
}

bool control_message(const nlmsghdr *h)
{
    return h->nlmsg_type == NLMSG_NOOP || h->nlmsg_type == NLMSG_DONE ||
           h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_OVERRUN;
}

// The result NLMSG_DONE (the dump's own: negative when it ended early) or
// NLMSG_ERROR (nlmsgerr, whose error comes first) carries.
int end_result(const nlmsghdr *h)
{
    int result = 0;
    if (h->nlmsg_len >= NLMSG_LENGTH(sizeof result))
        std::memcpy(&result, NLMSG_DATA(h), sizeof result);
    return result;
}

// The next request's number: never 0, which asks libnl for its own.
uint32_t next_seq(uint32_t &last)
{
    if (++last == 0)
        ++last;
    return last;
}

// A dump socket as the worker thread uses it.  It owns the socket: the
// worker frees it (a dump under way ends in the kernel then).
class netlink_port : public dump_port {
public:
    explicit netlink_port(nl_sock *sock) : sock_(sock) {}
    ~netlink_port() override { nl_socket_free(sock_); }
    netlink_port(const netlink_port &) = delete;
    netlink_port &operator=(const netlink_port &) = delete;
    int fd() const override { return nl_socket_get_fd(sock_); }
    dump_request send(uint16_t type, uint8_t family, uint32_t seq, int oif) override
    {
        const dump_kind *kind = find_kind(type, family);
        return kind == nullptr ? dump_request::refused : send_dump(sock_, *kind, seq, oif);
    }
    ssize_t receive(std::vector<char> &buffer) override
    {
        return read_datagram(fd(), buffer, MSG_DONTWAIT);
    }

private:
    nl_sock *sock_;
};

void set_receive_buffer(nl_sock *sock, int bytes)
{
    int fd = nl_socket_get_fd(sock);
    // Forcing passes the system's limit (net.core.rmem_max) where the
    // process may; otherwise the kernel caps the request at that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

} // namespace

// ---- session ------------------------------------------------------------------

session::session(sink &out, transport &io, table_set tables, size_t release_at_once)
    : out_(out), io_(io), tables_(std::move(tables)), release_at_once_(release_at_once)
{
}

void session::start()
{
    begin({});
}

// A sync of everything, or (`links` not empty) of what a change of those
// links can have changed silently: the next-hop objects, all of them (they
// are few), and the routes of each family with a next hop through one of
// the links (a link that is gone has none).  The sink sweeps accordingly.
void session::begin(std::vector<int> links)
{
    syncing_ = true;
    resync_now_ = false;
    interrupted_ = false;
    failed_ = false;
    step_ = 0;
    plan_.clear();
    scope_ = std::move(links);
    if (scope_.empty()) {
        for (const dump_kind &k : dump_kinds)
            plan_.push_back({k.type, k.family, 0});
        out_.begin_sync();
    } else {
        counters_.link_syncs++;
        plan_.push_back({RTM_GETNEXTHOP, AF_UNSPEC, 0});
        for (uint8_t family : {uint8_t(AF_INET), uint8_t(AF_INET6)})
            for (int ifindex : scope_)
                if (link_up_.count(ifindex))
                    plan_.push_back({RTM_GETROUTE, family, ifindex});
        out_.begin_link_sync(scope_);
    }
    next_dump();
}

void session::next_dump()
{
    while (step_ < plan_.size()) {
        answered_ = false;
        const planned &p = plan_[step_];
        dump_request sent = io_.request_dump(p.type, p.family, p.oif);
        if (sent == dump_request::sent)
            return;
        dump_error(sent == dump_request::refused);
        step_++;
    }
    finish();
}

// A dump that ended in an error.  A kind the kernel does not have is left out
// as if empty; any other error makes the sync incomplete, and another follows.
void session::dump_error(bool kind_missing)
{
    counters_.dump_errors++;
    if (kind_missing)
        return;
    if (!failed_)
        out_.resynced(resync_cause::failed_dump);
    failed_ = true;
    resync_later_ = true;
}

void session::finish()
{
    const bool complete = !interrupted_ && !failed_;
    out_.end_sync(complete);
    counters_.syncs++;
    if (!complete)
        counters_.unswept++;
    // The sweep may go on in slices: the events wait for it (resume()).
    sweeping_ = out_.sweeping();
    if (!sweeping_)
        start_release();
}

void session::resume()
{
    if (!sweeping_ || out_.sweeping())
        return;
    sweeping_ = false;
    start_release();
}

void session::start_release()
{
    releasing_ = true;
    release(release_at_once_);
}

uint64_t session::held_oldest_ms() const
{
    if (held_.empty())
        return 0;
    auto age = std::chrono::steady_clock::now() - held_since_;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count());
}

// The sweep is over: the events held back follow it, in their order, and
// the sync ends with the last of them.  Events that arrive meanwhile queue
// behind them (on_event() holds them while syncing_).
bool session::release(size_t budget)
{
    if (!releasing_)
        return false;
    for (size_t i = 0; i < budget && !held_.empty(); ++i) {
        change c = std::move(held_.front());
        held_.pop_front();
        out_.apply(c);
    }
    if (!held_.empty())
        return true;
    releasing_ = false;
    syncing_ = false;
    // Lost events and interrupted dumps are read again at once; a link change
    // (or a failed dump) waits for the transport to call run_pending().
    if (resync_now_)
        begin({});
    else if (links_now_)
        begin(take_pending_links());
    else if (resync_later_ || !pending_links_.empty())
        io_.schedule();
    return false;
}

void session::on_dump(const nlmsghdr *msg)
{
    if (!syncing_ || sweeping_ || releasing_)
        return;
    if (msg->nlmsg_flags & NLM_F_DUMP_INTR) {
        // The kernel changed what it was dumping: the dump may have missed
        // an entry that did not change itself, which a sweep would remove.
        // This sync does not sweep; the next, at once, reads again what this
        // one read (everything, or what its links touch).
        if (!resync_now_ && !interrupted_) {
            counters_.interrupted++;
            out_.resynced(resync_cause::interrupted_dump);
        }
        if (scope_.empty()) {
            resync_now_ = true;
        } else {
            pending_links_.insert(scope_.begin(), scope_.end());
            links_now_ = true;
        }
        interrupted_ = true;
    }
    if (msg->nlmsg_type == NLMSG_DONE || msg->nlmsg_type == NLMSG_ERROR) {
        // An error instead of the dump (a kernel without next-hop objects
        // refuses it before sending any), or a dump the kernel ended early
        // (an entry too large to send).  The routes of a link that went
        // away meanwhile: there are none (ENODEV).
        int result = end_result(msg);
        const bool link_gone = plan_[step_].oif != 0 && result == -ENODEV;
        if ((msg->nlmsg_type == NLMSG_ERROR || result < 0) && !link_gone)
            dump_error(!answered_ && kind_refused(result));
        step_++;
        next_dump();
        return;
    }
    answered_ = true;
    if (control_message(msg))
        return;
    decoded d = decode(msg, tables_);
    if (d.ignored) {
        out_.ignored(d.reason);
        return;
    }
    note_link(d.chg, false);
    out_.apply(d.chg);
}

void session::on_dump_failed()
{
    if (!syncing_ || sweeping_ || releasing_)
        return;
    // What the socket still held of the dump is gone, and the kernel may be
    // sending the rest: this sync reads nothing more.
    dump_error(false);
    step_ = plan_.size();
    finish();
}

void session::on_request_failed(dump_request how)
{
    if (!syncing_ || sweeping_ || releasing_ || step_ >= plan_.size() || how == dump_request::sent)
        return;
    dump_error(how == dump_request::refused);
    step_++;
    next_dump();
}

void session::on_event(const nlmsghdr *msg)
{
    if (control_message(msg))
        return;
    counters_.events++;
    decoded d = decode(msg, tables_);
    if (d.ignored) {
        out_.ignored(d.reason);
        return;
    }
    note_link(d.chg, true);
    if (syncing_) {
        if (held_.empty())
            held_since_ = std::chrono::steady_clock::now();
        held_.push_back(std::move(d.chg));
        counters_.held_max = std::max<uint64_t>(counters_.held_max, held_.size());
    } else {
        out_.apply(d.chg);
    }
}

void session::on_overflow()
{
    counters_.overflows++;
    out_.resynced(resync_cause::lost_events);
    if (!syncing_) {
        begin({});
        return;
    }
    // The dump under way may predate the lost events: another sync follows
    // at once.  The events held back are older than the lost ones: dropped.
    held_.clear();
    resync_now_ = true;
}

void session::run_pending()
{
    if (syncing_)
        return;
    if (resync_now_ || resync_later_) {
        // Settled, as the links that changed are: read with everything.
        resync_later_ = false;
        take_pending_links();
        begin({});
    } else if (!pending_links_.empty()) {
        begin(take_pending_links());
    }
}

std::vector<int> session::take_pending_links()
{
    std::vector<int> links(pending_links_.begin(), pending_links_.end());
    pending_links_.clear();
    links_now_ = false;
    return links;
}

void session::want_sync(int ifindex)
{
    counters_.link_rereads++;
    out_.resynced(resync_cause::link_change);
    pending_links_.insert(ifindex);
    if (!syncing_)
        io_.schedule();
}

// Keeps each link's last known state; an event that takes a known link up or
// down, or removes it, asks for a sync (what the kernel changed silently).
void session::note_link(const change &c, bool from_event)
{
    const link *l = std::get_if<link>(&c.rec);
    if (l == nullptr)
        return;
    auto it = link_up_.find(l->ifindex);
    bool known = it != link_up_.end();
    if (c.removed) {
        if (known)
            link_up_.erase(it);
        if (from_event && known)
            want_sync(l->ifindex);
        return;
    }
    bool changed = known && it->second != l->up;
    link_up_[l->ifindex] = l->up;
    if (from_event && changed)
        want_sync(l->ifindex);
}

// ---- netlink_session --------------------------------------------------------

netlink_session::netlink_session(sink &out, table_set tables, int rcvbuf)
    : out_(out), logic_(out, *this, std::move(tables), 0), rcvbuf_(rcvbuf),
      dump_source_(dumper_,
                   [this](uint32_t seq, dump_request how) {
                       // Answers to an earlier request are dropped, as its replies are.
                       if (seq == dump_seq_)
                           logic_.on_request_failed(how);
                       return true;
                   }),
      event_reader_(buffer_size), dump_reader_(0), discard_buffer_(buffer_size)
{
}

netlink_session::~netlink_session()
{
    set_loop_stats(nullptr);
    for (int fd : {work_fd_, resume_fd_}) {
        if (fd < 0)
            continue;
        timed_del_fd(fd);
        close(fd);
    }
    if (timer_fd_ >= 0) {
        timed_del_fd(timer_fd_);
        close(timer_fd_);
    }
    if (events_ != nullptr) {
        timed_del_fd(nl_socket_get_fd(events_));
        nl_socket_free(events_);
    }
    // The worker stops (with dumper_'s end) and closes the dump socket.
    if (dumper_.started())
        timed_del_fd(dumper_.ready_fd());
}

namespace {

nl_sock *open_socket(std::string &error)
{
    nl_sock *sock = nl_socket_alloc();
    if (sock == nullptr) {
        error = "cannot allocate a netlink socket";
        return nullptr;
    }
    nl_socket_disable_seq_check(sock);
    nl_socket_disable_auto_ack(sock);
    int err = nl_connect(sock, NETLINK_ROUTE);
    if (err < 0) {
        error = std::string("cannot open an rtnetlink socket: ") + nl_geterror(err);
        nl_socket_free(sock);
        return nullptr;
    }
    return sock;
}

} // namespace

bool netlink_session::open(std::string &error)
{
    events_ = open_socket(error);
    if (events_ == nullptr)
        return false;
    // Subscribed before anything is dumped: no change can fall between.
    int err = nl_socket_add_memberships(events_, RTNLGRP_LINK, RTNLGRP_NEIGH, RTNLGRP_IPV4_ROUTE,
                                        RTNLGRP_IPV6_ROUTE, 0);
    if (err < 0) {
        error = std::string("cannot subscribe to rtnetlink groups: ") + nl_geterror(err);
        return false;
    }
    // Kernels (or emulators) without next-hop objects refuse this group;
    // the follower then works without them.
    if (nl_socket_add_membership(events_, RTNLGRP_NEXTHOP) < 0)
        std::fprintf(stderr, "fabricd-sim: no next-hop object events from this kernel\n");
    set_receive_buffer(events_, rcvbuf_);
    nl_socket_set_nonblocking(events_);

    nl_sock *dumps = open_socket(error);
    if (dumps == nullptr)
        return false;
    // The worker polls it and reads without waiting: a dump datagram is
    // built inside the read all the same, but a read never waits for one.
    nl_socket_set_nonblocking(dumps);
    if (!dumper_.start(error)) {
        nl_socket_free(dumps);
        return false;
    }
    dumper_.attach(std::make_unique<netlink_port>(dumps));

    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd_ < 0) {
        error = std::string("cannot create a timer: ") + std::strerror(errno);
        return false;
    }
    timed_add_fd(timer_fd_, POLL_EVENT_READ, on_timer_fd, this, "netlink-timer");

    work_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (work_fd_ < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        return false;
    }
    timed_add_fd(work_fd_, POLL_EVENT_READ, on_work_fd, this, "table-work");

    resume_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (resume_fd_ < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        return false;
    }
    timed_add_fd(resume_fd_, POLL_EVENT_READ, on_resume_fd, this, "netlink-resume");

    timed_add_fd(nl_socket_get_fd(events_), POLL_EVENT_READ, on_event_fd, this, "netlink-events");
    timed_add_fd(dumper_.ready_fd(), POLL_EVENT_READ, on_dump_fd, this, "netlink-dump");
    set_loop_stats([this](stats_lines &s) {
        s.emplace_back("events-held", std::to_string(logic_.held()));
        s.emplace_back("events-held-oldest-ms", std::to_string(logic_.held_oldest_ms()));
        s.emplace_back("sync", logic_.syncing() ? "under way" : "idle");
        s.emplace_back("link-syncs", std::to_string(logic_.counters().link_syncs));
    });
    logic_.start();
    want_work();
    return true;
}

// The worker sends it; one it cannot send comes back through the queue
// (dump_source_), in its place among the replies.
dump_request netlink_session::request_dump(uint16_t type, uint8_t family, int oif)
{
    if (find_kind(type, family) == nullptr)
        return dump_request::refused;
    dump_seq_ = next_seq(last_seq_);
    dumper_.request(type, family, dump_seq_, oif);
    return dump_request::sent;
}

// The kernel may announce a link going down before it has dropped the
// routes through it, so the sync waits a moment.  A timer descriptor rather
// than the loop's idle phase: that phase never comes while events keep
// arriving, and the sync must not wait for a burst to end.
constexpr long link_settle_ns = 20 * 1000 * 1000;

void netlink_session::schedule()
{
    if (scheduled_)
        return;
    itimerspec when = {};
    when.it_value.tv_nsec = link_settle_ns;
    if (timerfd_settime(timer_fd_, 0, &when, nullptr) == 0)
        scheduled_ = true;
    else
        logic_.run_pending(); // no timer: sync at once rather than never
}

void netlink_session::on_timer_fd(int fd, int, void *arg)
{
    auto *self = static_cast<netlink_session *>(arg);
    uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations)
        return;
    self->scheduled_ = false;
    self->logic_.run_pending();
    self->want_work();
}

// The sink's work goes in slices of about a millisecond, each a callback of
// its own, so that the event socket is read between two: the eventfd stays
// readable while work is left (the loop's idle phase would never come while
// events keep arriving).  The slice is the events a sync held back first,
// then the sink's work.  The clock is read after every held event, and
// after every call of the sink's work(), whose step adapts: a re-programmed
// route can cost a device a hundred microseconds or more (a store searched
// linearly), a cascade of them a millisecond, so while entries cost that
// much the sink takes one at a time; while they are cheap (a sweep passing
// routes it keeps) up to `work_step` a call, which spares it re-finding its
// place each time.
constexpr size_t work_step = 8;
constexpr auto work_slice = std::chrono::milliseconds(1);
constexpr auto costly_step = work_slice / 8;

namespace {

// An eventfd that keeps a callback coming: made readable once while `wanted`,
// read (made quiet) when its callback starts.
void arm(int fd, bool &armed, bool wanted)
{
    uint64_t one = 1;
    if (!armed && wanted && write(fd, &one, sizeof one) == sizeof one)
        armed = true;
}

void disarm(int fd, bool &armed)
{
    uint64_t count = 0;
    if (read(fd, &count, sizeof count) == sizeof count)
        armed = false;
}

} // namespace

void netlink_session::want_work() { arm(work_fd_, work_armed_, out_.pending_work() || logic_.releasing()); }

void netlink_session::on_work_fd(int fd, int, void *arg)
{
    auto *self = static_cast<netlink_session *>(arg);
    disarm(fd, self->work_armed_);
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    do {
        if (self->logic_.releasing()) {
            self->logic_.release(1);
            now = std::chrono::steady_clock::now();
            continue;
        }
        const auto before = now;
        self->out_.work(self->step_);
        // A finished sweep ends the sync: the held events follow (and may
        // queue work of their own, or start the next sync).
        self->logic_.resume();
        now = std::chrono::steady_clock::now();
        self->step_ = now - before > costly_step ? 1 : std::min(work_step, self->step_ * 2);
    } while ((self->logic_.releasing() || self->out_.pending_work()) && now - start < work_slice);
    self->want_work();
}

// Where the event reader stopped in the middle of a datagram with nothing
// more to read, the socket does not wake the loop again: this eventfd does.
// (The dump queue's descriptor is made readable again by its own callback.)
void netlink_session::want_resume()
{
    arm(resume_fd_, resume_armed_, event_reader_.pending());
}

void netlink_session::on_resume_fd(int fd, int, void *arg)
{
    auto *self = static_cast<netlink_session *>(arg);
    disarm(fd, self->resume_armed_);
    if (self->event_reader_.pending())
        self->read_events(nl_socket_get_fd(self->events_));
    self->want_resume();
    self->want_work();
}

void netlink_session::on_event_fd(int fd, int, void *arg)
{
    auto *self = static_cast<netlink_session *>(arg);
    self->read_events(fd);
    self->want_resume();
    self->want_work();
}

void netlink_session::read_events(int fd)
{
    event_reader_.read(
        fd, read_slice,
        [this](const nlmsghdr *h) {
            logic_.on_event(h);
            return true;
        },
        [this, fd](int err) {
            if (err == EMSGSIZE) {
                // A datagram larger than the buffer lost its tail: as good as lost.
                logic_.on_overflow();
                return true;
            }
            if (err != ENOBUFS && !read_error_told_) {
                // Under an emulator whose netlink translation does not know
                // a message type (next-hop objects, neighbours), the
                // datagram is consumed and refused: an event is lost.
                std::fprintf(stderr, "fabricd-sim: netlink events: %s; resyncing\n", std::strerror(err));
                read_error_told_ = true;
            }
            // Events were dropped.  What is still queued is older than the
            // loss: applied after the dump that follows, an add whose delete
            // was lost would bring back a route the kernel no longer has.
            // The dump starts after them and says all they would say.
            discard_queued(fd);
            logic_.on_overflow();
            return true;
        });
}

void netlink_session::discard_queued(int fd)
{
    // Bounded, should the kernel queue events as fast as they are read.
    for (int i = 0; i < 1 << 20; ++i) {
        ssize_t n = read_datagram(fd, discard_buffer_, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // empty; other errors (an emulator's refusal) drop one each
    }
}

// The dump queue's descriptor: a slice of the datagrams the worker read;
// while some wait, or half of one, it comes back on the loop's next pass.
void netlink_session::on_dump_fd(int, int, void *arg)
{
    auto *self = static_cast<netlink_session *>(arg);
    self->dumper_.quiet();
    self->read_dumps();
    if (self->dump_reader_.pending() || self->dumper_.queued() != 0)
        self->dumper_.rearm();
    self->want_work();
}

void netlink_session::read_dumps()
{
    dump_reader_.read(
        dump_source_, read_slice,
        [this](const nlmsghdr *h) {
            // Answers to an earlier request (none is expected) are dropped.
            if (h->nlmsg_seq == dump_seq_)
                logic_.on_dump(h);
            return true;
        },
        [this](int err) {
            // A datagram larger than the buffer lost its tail (dumps fit it);
            // any other error loses what the socket held.  What is left is
            // drained.
            if (err != EMSGSIZE)
                std::fprintf(stderr, "fabricd-sim: netlink dump: %s\n", std::strerror(err));
            logic_.on_dump_failed();
            return true;
        });
}

// ---- message_reader -------------------------------------------------------------

message_reader::message_reader(size_t buffer_size, now_fn now) : buffer_(buffer_size), now_(now) {}

namespace {

// A socket's datagrams, read without waiting.
class socket_source : public datagram_source {
public:
    explicit socket_source(int fd) : fd_(fd) {}
    fetched next(std::vector<char> &buffer, size_t &length, int &error) override
    {
        for (;;) {
            ssize_t n = read_datagram(fd_, buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return fetched::none;
            if (n < 0 || static_cast<size_t>(n) > buffer.size()) {
                error = n < 0 ? errno : EMSGSIZE;
                return fetched::unreadable;
            }
            length = static_cast<size_t>(n);
            return fetched::datagram;
        }
    }

private:
    int fd_;
};

} // namespace

message_reader::stop message_reader::read(int fd, clock::duration slice,
                                          const std::function<bool(const nlmsghdr *)> &each,
                                          const std::function<bool(int)> &failed)
{
    socket_source from(fd);
    return read(from, slice, each, failed);
}

message_reader::stop message_reader::read(datagram_source &from, clock::duration slice,
                                          const std::function<bool(const nlmsghdr *)> &each,
                                          const std::function<bool(int)> &failed)
{
    const clock::time_point deadline = now_() + slice;
    unsigned steps = 0;
    // Every few messages (or failed datagrams): whether the slice is spent.
    auto spent = [&] { return ++steps % clock_every == 0 && now_() >= deadline; };
    for (;;) {
        while (offset_ < length_) {
            auto *h = reinterpret_cast<nlmsghdr *>(buffer_.data() + offset_);
            const size_t left = length_ - offset_;
            if (left < NLMSG_HDRLEN || h->nlmsg_len < NLMSG_HDRLEN || h->nlmsg_len > left) {
                reset(); // a malformed tail: nothing more in this datagram
                break;
            }
            // Moved past first: `each` may return to the loop's next call.
            offset_ = std::min(length_, offset_ + NLMSG_ALIGN(h->nlmsg_len));
            if (!each(h))
                return stop::halted;
            if (spent())
                return stop::slice;
        }
        reset();
        size_t length = 0;
        int error = 0;
        switch (from.next(buffer_, length, error)) {
        case datagram_source::fetched::datagram:
            length_ = std::min(length, buffer_.size());
            continue;
        case datagram_source::fetched::none:
            return stop::drained;
        case datagram_source::fetched::halt:
            return stop::halted;
        case datagram_source::fetched::unreadable:
            if (!failed(error))
                return stop::halted;
            break;
        }
        if (spent())
            return stop::slice;
    }
}

// ---- kernel_dump --------------------------------------------------------------

namespace {

// What a message answering an audit's dump request does to it.
enum class dump_step : uint8_t { more, kind_done, failed };

// Takes one message of the dump of sequence `seq` into `out`.  An error
// before anything of the kind came is a kind this kernel does not have;
// after, or a dump the kernel ended early, fails the dump (errno in `err`).
dump_step take_dump_message(const nlmsghdr *h, uint32_t seq, std::vector<record> &out, bool &interrupted,
                            bool &answered, int &err)
{
    static const table_set every_table{true, {}};
    if (h->nlmsg_seq != seq)
        return dump_step::more;
    if (h->nlmsg_flags & NLM_F_DUMP_INTR)
        interrupted = true;
    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        int result = end_result(h);
        if (h->nlmsg_type == NLMSG_ERROR && result == 0)
            return dump_step::kind_done;
        if (result < 0 && !(!answered && kind_refused(result))) {
            err = -result;
            return dump_step::failed;
        }
        return dump_step::kind_done;
    }
    answered = true;
    if (control_message(h))
        return dump_step::more;
    decoded d = decode(h, every_table);
    if (!d.ignored && !d.chg.removed)
        out.push_back(std::move(d.chg.rec));
    return dump_step::more;
}

std::string early_end(int err) { return std::string("the kernel ended a dump early: ") + std::strerror(err); }

const char *const kept_changing = "the kernel kept changing during the dump";

// Reads one dump to its end.  False on a failure; `interrupted` when the
// kernel marked it so.
bool read_dump(nl_sock *sock, uint32_t seq, std::vector<record> &out, bool &interrupted,
               std::string &error)
{
    std::vector<char> buffer(buffer_size);
    int fd = nl_socket_get_fd(sock);
    bool answered = false;
    for (;;) {
        ssize_t n = read_datagram(fd, buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = std::string("reading a dump: ") + std::strerror(errno);
            return false;
        }
        dump_step at = dump_step::more;
        int err = 0;
        for_each_message(buffer, std::min<ssize_t>(n, static_cast<ssize_t>(buffer.size())),
                         [&](const nlmsghdr *h) {
            if (at == dump_step::more)
                at = take_dump_message(h, seq, out, interrupted, answered, err);
        });
        if (at == dump_step::failed)
            error = early_end(err);
        if (at != dump_step::more)
            return at == dump_step::kind_done;
    }
}

} // namespace

kernel_dump::kernel_dump() : reader_(0) {}

// The dump's socket goes back to the worker, which dumper_'s end then
// stops and waits for.
kernel_dump::~kernel_dump() { cancel_dump(); }

bool kernel_dump::dump(std::vector<record> &out, std::string &error)
{
    nl_sock *sock = open_socket(error);
    if (sock == nullptr)
        return false;
    // A kernel that never answers must not hang the caller for ever.
    timeval timeout = {silence_s, 0};
    setsockopt(nl_socket_get_fd(sock), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool ok = false;
    // A dump the kernel marks as interrupted may miss an entry: take another.
    for (int attempt = 0; attempt < attempts && !ok; ++attempt) {
        out.clear();
        bool interrupted = false;
        ok = true;
        for (const dump_kind &kind : dump_kinds) {
            uint32_t seq = 0; // the socket's own numbers
            // A kind the kernel (or an emulator's netlink translation) does
            // not know is left out, as the session leaves it out.
            if (send_dump(sock, kind, seq) != dump_request::sent)
                continue;
            if (!read_dump(sock, seq, out, interrupted, error)) {
                ok = false;
                break;
            }
        }
        if (ok && interrupted) {
            ok = false;
            error = kept_changing;
        } else if (!ok) {
            break;
        }
    }
    nl_socket_free(sock);
    return ok;
}

void kernel_dump::start_dump(dump_done done)
{
    cancel_dump();
    std::string error;
    if (dumper_ == nullptr) {
        dumper_ = std::make_unique<dump_thread>();
        source_ = std::make_unique<dump_queue_source>(
            *dumper_, [this](uint32_t seq, dump_request) { return unsent(seq); });
    }
    nl_sock *sock = dumper_->start(error) ? open_socket(error) : nullptr;
    timer_fd_ = sock == nullptr ? -1 : timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sock != nullptr && timer_fd_ < 0)
        error = std::string("cannot create a timer: ") + std::strerror(errno);
    if (timer_fd_ >= 0 && std::max(dumper_->ready_fd(), timer_fd_) >= FD_SETSIZE)
        error = "no descriptor the loop can watch";
    if (!error.empty()) {
        if (sock != nullptr)
            nl_socket_free(sock);
        close_socket();
        std::vector<record> none;
        done(false, none, error);
        return;
    }
    nl_socket_set_nonblocking(sock);
    dumper_->attach(std::make_unique<netlink_port>(sock));
    attached_ = true;
    done_ = std::move(done);
    attempt_ = 0;
    timed_add_fd(dumper_->ready_fd(), POLL_EVENT_READ, on_ready, this, "audit-dump");
    timed_add_fd(timer_fd_, POLL_EVENT_READ, on_silence, this, "audit-silence");
    watched_ = true;
    begin_attempt();
}

void kernel_dump::cancel_dump()
{
    close_socket();
    done_ = nullptr;
    records_.clear();
}

// The worker is told to close the socket, which it does once a system call
// under way returns; what it queued is dropped now, and what it still reads
// of this dump is never queued.
void kernel_dump::close_socket()
{
    if (watched_) {
        timed_del_fd(timer_fd_);
        timed_del_fd(dumper_->ready_fd());
        watched_ = false;
    }
    if (timer_fd_ >= 0)
        close(timer_fd_);
    timer_fd_ = -1;
    reader_.reset();
    if (attached_) {
        dumper_->detach();
        dumper_->quiet();
        attached_ = false;
    }
}

// The kernel has this long to send the next datagram.
void kernel_dump::arm_silence()
{
    itimerspec when = {};
    when.it_value.tv_sec = silence_s;
    timerfd_settime(timer_fd_, 0, &when, nullptr);
}

void kernel_dump::begin_attempt()
{
    records_.clear();
    // Room for about what the last dump held: growing a vector of a million
    // records moves them all, in one callback.
    records_.reserve(expected_ + expected_ / 8);
    interrupted_ = false;
    step_ = 0;
    send_next();
}

// Asks for the next kind; the worker sends it, and a kind it could not send
// (the kernel does not take it) comes back as unsent() and is left out.
// After the last kind, ends the attempt: the dump, or another attempt after
// an interrupted one.
void kernel_dump::send_next()
{
    if (step_ < dump_count) {
        answered_ = false;
        seq_ = next_seq(last_seq_);
        dumper_->request(dump_kinds[step_].type, dump_kinds[step_].family, seq_);
        arm_silence();
        return;
    }
    if (!interrupted_)
        end(true, "");
    else if (++attempt_ < attempts)
        begin_attempt();
    else
        end(false, kept_changing);
}

// The request of `seq` was not sent: its kind is left out.  False (the read
// stops) when it was this dump's request, which moves the dump on.
bool kernel_dump::unsent(uint32_t seq)
{
    if (!done_ || seq != seq_)
        return true;
    over_ = true;
    step_++;
    send_next();
    return false;
}

void kernel_dump::end(bool ok, const std::string &error)
{
    dump_done done = std::move(done_);
    close_socket();
    std::vector<record> records = std::move(records_);
    records_.clear();
    if (ok)
        expected_ = records.size();
    else
        records.clear();
    done(ok, records, error);
}

void kernel_dump::on_silence(int fd, int, void *arg)
{
    auto *self = static_cast<kernel_dump *>(arg);
    uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations || !self->done_)
        return;
    self->end(false, "the kernel did not answer for " + std::to_string(silence_s) + " s");
}

// The queue's descriptor: a slice of the datagrams the worker read; while
// some wait, or half of one, it comes back on the loop's next pass.
void kernel_dump::on_ready(int, int, void *arg)
{
    auto *self = static_cast<kernel_dump *>(arg);
    self->dumper_->quiet();
    self->read_some();
    if (self->done_ && (self->reader_.pending() || self->dumper_->queued() != 0))
        self->dumper_->rearm();
}

void kernel_dump::read_some()
{
    if (!done_)
        return;
    // Whether the dump ended, or went on to the next kind (whose answer
    // comes on a later wakeup): either way this read is over.  The dump's
    // `done` may start another dump at once, on another socket.
    over_ = false;
    reader_.read(
        *source_, read_slice,
        [this](const nlmsghdr *h) {
            int err = 0;
            dump_step at = take_dump_message(h, seq_, records_, interrupted_, answered_, err);
            if (at == dump_step::more)
                return true;
            over_ = true;
            if (at == dump_step::failed) {
                end(false, early_end(err));
            } else {
                step_++;
                send_next();
            }
            return false;
        },
        [this](int err) {
            over_ = true;
            end(false, err == EMSGSIZE ? std::string("a dump datagram larger than the buffer")
                                       : std::string("reading a dump: ") + std::strerror(err));
            return false;
        });
    if (over_)
        return;
    arm_silence();
}

} // namespace follow
