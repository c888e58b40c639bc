// kernel: the rtnetlink session that feeds the table.
//
// Two sockets: one subscribed to the route, link, next-hop and neighbour
// groups (the events), one that only dumps.  The subscription is made before
// the first dump, so every change after the dump's start is seen as an event.
// While a sync dumps, events are decoded and held back; the dump is applied
// as one sync (begin_sync, its records, end_sync) and the held events follow
// in the order they arrived.  Events are whole records, so applying them after
// the dump leaves each object as its last event left it, whether the dump
// read it before or after that event.
//
// A sync sweeps (removes what its dump did not confirm) only when its dump is
// complete.  A kind the kernel refuses before giving any of it (EOPNOTSUPP or
// EINVAL, when sending the request or as its answer: a kernel or emulator
// without next-hop objects) is one this kernel does not have, and is left
// out as if empty.  Any other error (a dump that ends early, a request that
// cannot be sent, a dump socket that fails) leaves the sync incomplete; so
// does a dump the kernel marks as interrupted, which may have missed an entry
// that did not change itself.  An incomplete sync reads the other kinds all
// the same, ends without the sweep, and another sync follows.
//
// A sync is started for the first load, after the event socket overflowed
// (ENOBUFS: events were lost), after a dump the kernel marked as interrupted,
// after a dump that failed, and after a link went up or down or away: the
// kernel then drops IPv4 routes, next-hop objects and group members, or marks
// next hops dead, without a message, so the follower reads the state again
// instead of guessing it.  After a link change it reads only what the change
// can have touched (a link sync): every next-hop object, and the routes with
// a next hop through the link (a filtered dump per family; none for a link
// that is gone); its sweep removes only such routes the dump did not
// confirm (sink::begin_link_sync).  Every other sync reads everything.
// After lost events or an interrupted dump the sync starts at once (when
// another is under way, the moment it ends; an interrupted link sync is
// followed by the same link sync).  After a link change it starts a little
// later, through transport::schedule(), once the kernel has finished; the
// links that change meanwhile, or during a sync, are read together when that
// sync ends.  After a failed dump a sync of everything is scheduled likewise,
// so that a kernel that keeps failing is not asked again in a tight loop.
//
// Events lost to an overflow during a sync make the events held back so far
// stale: they are older than the lost ones, and applied after the dump an add
// whose removal was lost would bring back a route the kernel no longer has.
// They are dropped (as netlink_session drops the datagrams still queued);
// the next sync's dump says all they would say.
//
// A sync ends when the sink's sweep is done and the held events are applied:
// the sink may sweep in slices after end_sync() (sink::sweeping()), and the
// events stay held until then, so that the sweep's removals come before
// them; resume() is called after each slice of the sink's work.  Thousands
// of events may wait behind a sync of a full table, each costing a route's
// programming, so the held events too may be applied in slices (release());
// until the last is applied the sync is still under way: new events queue
// behind the held ones, and an overflow drops them all as it does during
// the dump.
//
// `session` is the protocol without sockets (tests drive it with messages);
// `netlink_session` gives it sockets on the libpoll loop.
#pragma once

#include "decode.h"
#include "dump_thread.h"
#include "sink.h"

#include <cstddef>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct nlmsghdr;
struct nl_sock;

namespace follow {

// What the session asks of its sockets.
class transport {
public:
    virtual ~transport() = default;
    // Sends a dump request (RTM_GETLINK, ..., for the family).  A transport
    // that sends off the loop says `sent` once the request is on its way,
    // and a request that was not sent after all, later, through
    // session::on_request_failed().  With `oif` (a route dump), only the
    // routes with a next hop through that interface.
    virtual dump_request request_dump(uint16_t type, uint8_t family, int oif) = 0;
    // Asks for a call of session::run_pending() a little later, once the
    // kernel has finished what the event announced.
    virtual void schedule() = 0;
};

// What the session has done, for `stats` and the tests.
struct session_counters {
    uint64_t events = 0;       // event messages decoded
    uint64_t syncs = 0;        // syncs ended, the first included
    uint64_t unswept = 0;      // of those, ended without the sweep (incomplete)
    uint64_t overflows = 0;    // ENOBUFS on the event socket
    uint64_t interrupted = 0;  // dumps the kernel marked as interrupted
    uint64_t link_rereads = 0; // syncs asked for by a link going up, down or away
    uint64_t link_syncs = 0;   // syncs that read what changed links touch (not everything)
    uint64_t dump_errors = 0;  // dumps refused or failed (each kind counted)
    uint64_t held_max = 0;     // most events held back during one sync
};

class session {
public:
    // When a sync's sweep is done, at most `release_at_once` held events are
    // applied by the call that notices it; release() applies the rest.
    session(sink &out, transport &io, table_set tables, size_t release_at_once = SIZE_MAX);
    // Starts the first sync.
    void start();
    // A message from the event socket.
    void on_event(const nlmsghdr *msg);
    // Events were lost: the event socket reported ENOBUFS, or a datagram
    // could not be read whole.
    void on_overflow();
    // A message answering the dump in progress (records, NLMSG_DONE, NLMSG_ERROR).
    void on_dump(const nlmsghdr *msg);
    // The dump socket failed while a dump was read: the rest of it is lost.
    void on_dump_failed();
    // The request in progress, which request_dump() took as sent, was not
    // sent after all (refused or failed): as if request_dump() had said so.
    void on_request_failed(dump_request how);
    // Starts a sync that was scheduled (or asked for while none could start).
    void run_pending();
    // The sink did some of its work: once a sync's sweep is done, the
    // events held back are applied (up to `release_at_once` of them here).
    void resume();
    // Applies up to `budget` more of the held events of a sync whose sweep
    // is done; the sync ends with the last.  True while some are left.
    bool release(size_t budget);
    // The sweep is done and held events wait for release().
    bool releasing() const { return releasing_; }

    // Under way from begin_sync() until the sink's sweep is done.
    bool syncing() const { return syncing_; }
    // Events held back now, and how long the oldest has waited.
    size_t held() const { return held_.size(); }
    uint64_t held_oldest_ms() const;
    const session_counters &counters() const { return counters_; }

private:
    void begin(std::vector<int> links);
    void next_dump();
    void dump_error(bool kind_missing);
    void finish();
    void start_release();
    void want_sync(int ifindex);
    std::vector<int> take_pending_links();
    void note_link(const change &c, bool from_event);

    // One dump request of a sync.
    struct planned {
        uint16_t type;
        uint8_t family;
        int oif; // a route dump filtered to this interface; 0: not filtered
    };

    sink &out_;
    transport &io_;
    table_set tables_;
    bool syncing_ = false;
    bool resync_now_ = false;   // events lost or a dump interrupted: sync at once
    bool resync_later_ = false; // a failed dump: a sync of everything when scheduled
    bool interrupted_ = false;  // this sync: a dump was marked as interrupted
    bool failed_ = false;       // this sync: a dump failed
    bool answered_ = false;     // the dump in progress has sent a message
    bool sweeping_ = false;     // the dumps are read; the sink still sweeps
    bool releasing_ = false;    // the sweep is done; held events wait for release()
    size_t release_at_once_;
    size_t step_ = 0;           // the dump in progress, in plan_
    std::vector<planned> plan_; // the sync's dumps
    std::vector<int> scope_;    // a link sync's links; empty: a sync of everything
    std::set<int> pending_links_; // changed links whose sync waits
    bool links_now_ = false;    // an interrupted link sync: read its links again at once
    std::deque<change> held_;
    std::chrono::steady_clock::time_point held_since_; // the oldest held event's arrival
    std::map<int, bool> link_up_; // last known state of each link
    session_counters counters_;
};

// A socket's datagrams handed out a message at a time within a slice of
// time.  A dump's datagram holds hundreds of messages and each may cost a
// route's programming (a device searching its store), so a reader that
// counted datagrams could hold the loop for tens of milliseconds: read()
// reads the clock every `clock_every` messages and, once the slice is
// spent, keeps what is left of the datagram, whose messages come first on
// the next call.  The caller arranges that call: the socket may have
// nothing more to read (pending()).  The datagrams come from a socket, or
// from any datagram_source (a dump_thread's queue); one reader reads one
// kind of source.
class message_reader {
public:
    using clock = std::chrono::steady_clock;
    using now_fn = clock::time_point (*)();
    static constexpr unsigned clock_every = 2;

    // `now`: the clock (tests pass their own).
    explicit message_reader(size_t buffer_size, now_fn now = clock::now);

    enum class stop : uint8_t {
        drained, // the socket had nothing more (EAGAIN)
        slice,   // the slice was spent; messages may wait (pending()) or the socket hold more
        halted,  // `each` or `failed` returned false; the rest of a datagram stays pending
    };
    // Hands every message to each(h) (false: stop after this one) until one
    // of the above.  A datagram that cannot be read goes to failed(errno):
    // recvmsg's error, or EMSGSIZE for one larger than the buffer (its tail
    // is lost); reading goes on after it unless failed() returns false.
    stop read(int fd, clock::duration slice, const std::function<bool(const nlmsghdr *)> &each,
              const std::function<bool(int)> &failed);
    // The same from `from`: drained when it has nothing now, halted when
    // it says so.
    stop read(datagram_source &from, clock::duration slice,
              const std::function<bool(const nlmsghdr *)> &each, const std::function<bool(int)> &failed);
    // Messages of a datagram read but not handed out yet.
    bool pending() const { return offset_ < length_; }
    // Forgets them (the socket they came from is closed or starts anew).
    void reset() { offset_ = length_ = 0; }

private:
    std::vector<char> buffer_;
    now_fn now_;
    size_t offset_ = 0; // the next message
    size_t length_ = 0; // the datagram's end
};

// The session on real sockets, registered with the calling thread's libpoll
// loop.  The event socket's receive buffer is `rcvbuf` bytes (forced past the
// system limit when the process may); the follower is correct with any size,
// a small one only costs resyncs.  The event socket is read on the loop; the
// dump socket's requests and reads are a dump_thread's, whose datagrams the
// loop takes from its queue (see dump_thread.h).
class netlink_session : private transport {
public:
    netlink_session(sink &out, table_set tables, int rcvbuf);
    ~netlink_session() override;
    netlink_session(const netlink_session &) = delete;
    netlink_session &operator=(const netlink_session &) = delete;

    // Opens and subscribes the sockets, adds them to the loop and starts the
    // first sync.  False with a message when the kernel refuses.
    bool open(std::string &error);
    const session_counters &counters() const { return logic_.counters(); }
    bool syncing() const { return logic_.syncing(); }

private:
    dump_request request_dump(uint16_t type, uint8_t family, int oif) override;
    void schedule() override;
    static void on_event_fd(int fd, int events, void *self);
    void read_events(int fd);
    void discard_queued(int fd);
    static void on_dump_fd(int fd, int events, void *self);
    void read_dumps();
    static void on_timer_fd(int fd, int events, void *self);
    static void on_work_fd(int fd, int events, void *self);
    static void on_resume_fd(int fd, int events, void *self);
    void want_work();
    void want_resume();

    sink &out_;
    session logic_;
    int rcvbuf_;
    nl_sock *events_ = nullptr;
    dump_thread dumper_;           // the dump socket's, once open() has started it
    dump_queue_source dump_source_;
    uint32_t dump_seq_ = 0;        // the request in progress
    uint32_t last_seq_ = 0;        // the last request's number
    int timer_fd_ = -1;      // one-shot: the delayed sync after a link change
    int work_fd_ = -1;       // an eventfd, readable while the sink has work left
    int resume_fd_ = -1;     // an eventfd, readable while an event datagram is half handed out
    bool work_armed_ = false;
    bool resume_armed_ = false;
    size_t step_ = 1;        // entries per call of the sink's work() (see on_work_fd)
    bool scheduled_ = false;
    bool read_error_told_ = false;
    message_reader event_reader_;
    message_reader dump_reader_;
    std::vector<char> discard_buffer_;
};

// A dump of links, next-hop objects, neighbours and the routes of every
// table (decoded; ignored messages left out), on a socket of its own: the
// audit's.  A dump the kernel marks as interrupted may miss an entry and is
// taken again, `attempts` times at most; a kind the kernel refuses before
// giving any of it is left out; any other error ends the dump with a message.
// dump() reads synchronously (each read waits `silence_s` at most);
// start_dump() sends and reads on a dump_thread (started with the first
// one) and applies the datagrams on the calling thread's libpoll loop, a
// slice of time per wakeup; it gives up after `silence_s` without a
// datagram.  Each dump has a socket of its own, which the worker closes
// when the dump ends or is abandoned.
class kernel_dump : public kernel_source {
public:
    kernel_dump();
    ~kernel_dump() override; // cancel_dump()
    kernel_dump(const kernel_dump &) = delete;
    kernel_dump &operator=(const kernel_dump &) = delete;

    bool dump(std::vector<record> &out, std::string &error) override;
    void start_dump(dump_done done) override;
    void cancel_dump() override;

    static constexpr int attempts = 5;
    static constexpr int silence_s = 10;

    void expect(size_t records) override { expected_ = std::max(expected_, records); }

private:
    static void on_ready(int fd, int events, void *self);
    static void on_silence(int fd, int events, void *self);
    bool unsent(uint32_t seq);
    void read_some();
    void begin_attempt();
    void send_next();
    void end(bool ok, const std::string &error);
    void close_socket();
    void arm_silence();

    dump_done done_;           // set while a dump is under way
    std::unique_ptr<dump_thread> dumper_;
    std::unique_ptr<dump_queue_source> source_;
    bool attached_ = false;    // the worker reads a socket of this dump
    int timer_fd_ = -1;        // the silence deadline
    bool watched_ = false;     // the queue and the timer are on the loop
    bool over_ = false;        // this read: the kind or the dump ended
    std::vector<record> records_;
    size_t expected_ = 0;      // records in the last dump that ended well
    message_reader reader_;
    size_t step_ = 0;          // the kind being read
    int attempt_ = 0;
    uint32_t last_seq_ = 0;
    uint32_t seq_ = 0;         // the request in progress: numbered on across dumps, so that an
                               // abandoned dump's replies never match the next one's
    bool interrupted_ = false; // this attempt: a message was marked so
    bool answered_ = false;    // this kind: a message came
};

} // namespace follow
