// dump_thread: a dump socket's system calls on a thread of their own.
//
// A dump request is answered inside its send: the kernel builds the first
// reply datagram there, under its routing lock.  Every later datagram is
// built inside the recvmsg that takes the one before.  While `ip` flushes a
// port's routes it holds that lock, and a send or a read waits for it for
// up to a second; non-blocking flags cannot help, the wait is inside the
// system call.  On the loop's thread that second holds every callback, the
// event socket's first.  So the loop hands its requests to a worker thread,
// which sends them and reads the replies, and takes the datagrams back
// through a bounded queue whose eventfd the loop watches.  The loop decodes
// and applies them as it read them from the socket before: in slices, in
// the order the kernel sent them.
//
// The worker touches its socket (a dump_port) and the queue, nothing else.
// The queue holds `capacity` entries at most; the worker waits while it is
// full, and the kernel holds the rest of the dump meanwhile, so memory stays
// bounded whatever the loop's pace.  A port the loop abandons (detach(), or
// attach() of another) is closed by the worker once its system call
// returns; what was queued from it is dropped at once, and whatever the
// worker reads from it afterwards is never queued, so a cancelled dump can
// not feed the next one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace follow {

// How a dump request went: sent; refused as a kind this kernel (or an
// emulator's netlink translation) does not have (EOPNOTSUPP, EINVAL), which
// the session skips; or not sent for another reason, which fails the sync.
enum class dump_request : uint8_t { sent, refused, failed };

// Where a message_reader takes its datagrams from, one at a time.
class datagram_source {
public:
    enum class fetched : uint8_t {
        datagram,   // one is in the buffer
        none,       // nothing waits now
        unreadable, // one could not be read (its errno given)
        halt,       // the source's caller asked to stop reading
    };
    virtual ~datagram_source() = default;
    // The next datagram, put in `buffer` with its length in `length` (the
    // source may resize the buffer or exchange it for another); for one that
    // could not be read, the errno in `error` (EMSGSIZE: larger than the
    // buffer, its tail lost).
    virtual fetched next(std::vector<char> &buffer, size_t &length, int &error) = 0;
};

// The blocking side of one dump socket: called on the worker thread only.
class dump_port {
public:
    virtual ~dump_port() = default;
    // The descriptor that is readable when a reply waits.
    virtual int fd() const = 0;
    // Sends the dump request of `type` for `family`, numbered `seq`; with
    // `oif`, only the routes with a next hop through that interface.
    virtual dump_request send(uint16_t type, uint8_t family, uint32_t seq, int oif) = 0;
    // Reads one datagram without waiting for one: its own length (more than
    // the buffer's when its tail was cut), 0 for one to ignore, -1 with
    // errno set.
    virtual ssize_t receive(std::vector<char> &buffer) = 0;
};

class dump_thread {
public:
    // What the worker hands the loop.
    struct entry {
        enum class kind : uint8_t {
            datagram,   // `bytes`
            unreadable, // a datagram the port could not read: `error`
            unsent,     // the request numbered `seq` was not sent: `how`
        };
        kind what = kind::datagram;
        std::vector<char> bytes;
        int error = 0;
        uint32_t seq = 0;
        dump_request how = dump_request::sent;
    };

    static constexpr size_t default_capacity = 64;

    // `receive_size`: the worker's read buffer (the kernel fills dump
    // datagrams up to what its reader offers, 32 KiB at most).
    explicit dump_thread(size_t capacity = default_capacity, size_t receive_size = 64 * 1024);
    // Stops the worker and waits for it (a system call under way ends
    // first); closes the port.
    ~dump_thread();
    dump_thread(const dump_thread &) = delete;
    dump_thread &operator=(const dump_thread &) = delete;

    // Starts the worker.  False with a message when it cannot.
    bool start(std::string &error);
    bool started() const { return worker_.joinable(); }

    // ---- the loop's side ----
    // Readable while entries wait (the worker makes it so when it queues the
    // first); the loop watches it.
    int ready_fd() const { return ready_fd_; }
    // At the start of the loop's callback: the descriptor made quiet.
    void quiet();
    // The loop left entries or half a datagram: the descriptor made
    // readable again, for the loop's next pass.
    void rearm();
    // The worker reads `port` from now on.  The port before it is abandoned
    // (as by detach()).
    void attach(std::unique_ptr<dump_port> port);
    // Abandons the port: what it queued is dropped, the worker closes it.
    void detach();
    // Asks the worker to send a request on the current port.  One it could
    // not send comes back as an `unsent` entry, in its place among the
    // datagrams.
    void request(uint16_t type, uint8_t family, uint32_t seq, int oif = 0);
    // The oldest entry, moved into `e` (whose bytes before are kept for the
    // worker's next datagram).  False when none waits.
    bool take(entry &e);
    size_t queued() const;
    // The most entries queued at once so far.
    size_t queued_most() const;

private:
    enum class op : uint8_t { attach, detach, request };
    struct command {
        op what = op::request;
        uint64_t generation = 0;
        std::unique_ptr<dump_port> port; // attach
        uint16_t type = 0;               // request
        uint8_t family = 0;
        uint32_t seq = 0;
        int oif = 0;
    };

    enum class got : uint8_t { queued, ignored, nothing, stop };

    void run();
    got read_one(dump_port &port, uint64_t generation, std::vector<char> &buffer);
    // Queues `e` read from the port of `generation`, waiting for room.
    // False when the worker is to stop.
    bool push(entry &&e, uint64_t generation);
    std::vector<char> spare();
    void abandon_locked();
    void wake_worker();

    const size_t capacity_;
    const size_t receive_size_;
    int ready_fd_ = -1; // worker -> loop
    int wake_fd_ = -1;  // loop -> worker: commands, stop

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<entry> queue_;
    std::deque<command> commands_;
    std::vector<std::vector<char>> spares_; // datagram buffers to use again
    uint64_t generation_ = 0;               // the port the loop reads now
    size_t queued_most_ = 0;
    bool stop_ = false;

    std::thread worker_;
};

// A dump_thread's queue as a message_reader's source: the datagrams, and
// the ones the port could not read, in their order.  A request the worker
// could not send goes to `unsent` in its place; false stops the reading.
class dump_queue_source : public datagram_source {
public:
    using unsent_fn = std::function<bool(uint32_t seq, dump_request how)>;
    dump_queue_source(dump_thread &from, unsent_fn unsent) : from_(from), unsent_(std::move(unsent)) {}
    fetched next(std::vector<char> &buffer, size_t &length, int &error) override;

private:
    dump_thread &from_;
    unsent_fn unsent_;
    dump_thread::entry taken_;
};

} // namespace follow
