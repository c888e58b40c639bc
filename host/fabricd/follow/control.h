// The follower's control socket: a UNIX stream socket served by the libpoll
// loop, one command per line, and its client.
//
// Commands (each takes a last word "json" for a JSON reply):
//   lookup ADDRESS [table T]   the route the longest-prefix match gives, or "none"
//   lookup PREFIX [table T]    the route of exactly that prefix, or "none"
//   routes [table T] [prefix P | under P] [reason R]
//                              every prefix's route, one per line, or those of
//                              exactly P, of P and inside it, not offloaded for R
//   stats                      "name: value" lines
//   audit                      a fresh kernel dump (routes, next-hop objects,
//                              links, neighbours) against the table and the
//                              devices: "in sync", or one line per difference
//                              showing what each side holds.  On the server
//                              the audit runs on the loop (see auditor) and
//                              its reply comes when it ends; other clients
//                              are answered meanwhile.
// A route line: PREFIX, the type word blackhole / unreachable / prohibit for
// those, "nhid N" for a route on a next-hop object, then per next hop in the
// kernel's order "via GATEWAY dev IFNAME" (or "dev IFNAME") with "weight W"
// when not 1, "nhid N" for a group's member and "lladdr MAC" when known, then
// "offloaded" or "not-offloaded:REASON".
//
// Framing: every reply is its lines followed by one last line "#end N", N the
// exit status the client gives (0 done, 1 a difference reported, 2 a bad
// request: the reply's line then starts with "error: ").  No reply line
// starts with '#'.  A command line holds printable bytes and tabs, and may
// end in CR; any other byte (NUL, a control character) is a bad request.
//
// Push-back: a client may send several commands at once; they are answered
// in order, one per wakeup of the loop, and nothing more is read from a
// client while its reply waits for the socket to take it.  A reply is made a
// slice at a time as the socket drains (`routes` walks the table from the
// last prefix sent), so a client that never reads holds a bounded buffer and
// costs the others nothing.
#pragma once

#include "sink.h"
#include "table.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace follow {

using table_comparison = table::comparison;

// What a reply's generator did: appended a slice and has more, appended its
// last, or has nothing yet (an audit under way): the server then waits for
// the audit's end before asking again.
enum class progress : uint8_t { more, last, waiting };

struct reply;
// A reply's generator: appends its next slice to the reply's lines (and may
// set its status).
using generator = std::function<progress(reply &r)>;

// One command line answered: the reply's first lines and its status (0, 1,
// 2), and for a listing or an audit a generator of the rest.  The generator
// refers to the table it lists.
struct reply {
    std::vector<std::string> lines;
    int status = 0;
    generator more;
};
// Routes a listing yields per slice.
constexpr size_t listing_slice = 128;

// The audit on the loop.  The dump is read on the loop (kernel_source::
// start_dump), then compared with the table in slices of `slice` items, one
// slice per pass of the loop, so that events and other clients are served
// between them.  The table may change meanwhile (each entry is compared as
// the slice that reaches it finds it): an audit during churn may report the
// churn, and is run again.  One audit at a time: whoever asks while one is
// under way is given that one's result.
class auditor {
public:
    struct result {
        bool ok = true;    // false: the dump failed, for `error`
        std::string error;
        std::vector<std::string> differences;
    };
    using done_fn = std::function<void(const result &)>;

    auditor(table &t, kernel_source &kernel);
    ~auditor(); // cancel()
    auditor(const auditor &) = delete;
    auditor &operator=(const auditor &) = delete;

    // Joins the audit under way, or starts one.  `done` is called from the
    // loop when it ends, never before request() returns.
    void request(done_fn done);
    // Abandons the audit under way; its requests are never answered.
    void cancel();
    // Called after the `done` of every request, each time an audit ends.
    void on_finished(std::function<void()> then) { finished_ = std::move(then); }

    bool under_way() const { return running_; }
    uint64_t completed() const { return completed_; }
    // Items (entries, objects, links, neighbours) compared per pass.
    static constexpr size_t slice = 1000;
    // Records of a finished audit's dump freed per pass: each holds its own
    // allocations, and a million of them freed at once hold the loop for a
    // hundred milliseconds and more.
    static constexpr size_t release_slice = 8192;
    // The pages of a finished dump's array past its last record go back
    // this many bytes or more at a time.
    static constexpr size_t drop_bytes = 1024 * 1024;
    // Records of finished audits' dumps not freed yet, and the bytes of
    // their arrays that may still hold pages.
    size_t releasing() const;
    size_t releasing_bytes() const;

private:
    static void on_step(int fd, int events, void *arg);
    static void on_read(int fd, int events, void *arg);
    void step();
    void arm(bool on);
    bool release_some(); // true while records are left to free

    table &table_;
    kernel_source &kernel_;
    int step_fd_ = -1; // an eventfd, readable while the audit has a step to take
    int read_fd_ = -1; // an eventfd, written by a device's read when it is over
    bool registered_ = false; // step_fd_ is on the loop
    bool armed_ = false;
    bool running_ = false;
    bool dumped_ = false;
    result outcome_;
    std::vector<record> dump_;
    // Finished dumps, freed from the back, a record at a time; the pages of
    // each one's array past its last record go back a MiB or more at a
    // time (`resident`: how much of the array may still hold pages).  The
    // array of a million records is 100 MiB and more: unmapped at once it
    // held the loop 15 ms (its page tables cleared, the address
    // translations flushed).
    struct retired_dump {
        std::vector<record> records;
        size_t resident = 0; // bytes from the array's start
    };
    std::vector<retired_dump> retired_;
    std::unique_ptr<table_comparison> comparison_;
    std::vector<done_fn> waiting_;
    std::function<void()> finished_;
    uint64_t completed_ = 0;
};

// Parses and answers one command line; a listing is left to reply::more.  An
// audit runs through `audits` when given (its reply waits for the end),
// synchronously with kernel.dump() otherwise.
reply answer(table &t, kernel_source &kernel, const std::string &line, auditor *audits = nullptr);
// answer() with the generator run to its end, synchronously: every line in
// reply::lines.
reply execute(table &t, kernel_source &kernel, const std::string &line);

// A complete reply (nothing left to `more`) as sent on the socket, "#end N"
// line included.
std::string frame(const reply &r);

// Where line holds a byte no command line may hold (anything below space
// but tab, and DEL), or npos.
size_t bad_command_byte(const std::string &line);

class control_server {
public:
    control_server(table &t, kernel_source &kernel);
    ~control_server(); // stop()
    control_server(const control_server &) = delete;
    control_server &operator=(const control_server &) = delete;

    // Binds and listens at path and watches it on the calling thread's
    // libpoll loop.  Only a stale socket there (one nobody answers on) is
    // replaced: start fails when path exists and is not a socket, or when
    // another process answers on it.
    bool start(const std::string &path, std::string &error);
    // Closes every client and the listening socket, and removes the file if
    // it is still the one start() bound (not one another process bound
    // there since).  Idempotent.
    void stop();

    // Longest command line accepted; a longer one is answered with an error
    // and skipped up to its end.
    static constexpr size_t max_line = 4096;
    // Clients served at once; one more is answered "error: too many control
    // clients (128)" and closed.  Room for monitoring that polls in parallel
    // beside idle sessions; with the bound on each client's buffers it caps
    // what the socket can cost the daemon at a few MiB.
    static constexpr size_t max_clients = 128;
    // The next slice of a reply is made only when less than this waits to be
    // sent to its client: a client's pending output stays below it plus one
    // slice.
    static constexpr size_t low_water = 16384;
    // When accept runs out of descriptors (EMFILE, ENFILE) the listening
    // socket is left unwatched this long, so that the loop does not spin on it.
    static constexpr int accept_pause_ms = 100;

    size_t clients() const { return clients_.size(); }
    // Bytes held for all clients: input not yet answered and replies not
    // yet sent.
    size_t buffered_bytes() const;
    // False while accepting is paused after running out of descriptors.
    bool accepting() const { return accepting_; }
    // The audits the clients ask for.
    const auditor &audits() const { return audits_; }

private:
    struct client;
    static void on_listen(int fd, int events, void *arg);
    static void on_pause_end(int fd, int events, void *arg);
    static void on_client(int fd, int events, void *arg);
    void accept_clients();
    void pause_accepting();
    void refuse(int fd);
    void serve(client &c, int events);
    bool receive(client &c);
    bool take_request(client &c, reply &r);
    void audit_finished();
    void fill(client &c);
    bool flush(client &c);
    void watch(client &c);
    void close_client(int fd);

    table &table_;
    kernel_source &kernel_;
    auditor audits_;
    int listen_fd_ = -1;
    int pause_fd_ = -1; // a timerfd: the end of an accept pause
    bool accepting_ = false;
    std::string path_;
    dev_t path_dev_ = 0; // the socket file start() bound
    ino_t path_ino_ = 0;
    std::map<int, std::unique_ptr<client>> clients_;
};

// The client: sends args joined by spaces as one command to the socket at
// path, prints the reply's lines to standard output (an error to standard
// error) and returns the exit status: 0, 1 when the reply reports a
// difference, 2 on a usage or connection error.
int control_client(const std::string &path, const std::vector<std::string> &args);

} // namespace follow
