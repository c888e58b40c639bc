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
//                              showing what each side holds
// A route line: PREFIX, the type word blackhole / unreachable / prohibit for
// those, "nhid N" for a route on a next-hop object, then per next hop in the
// kernel's order "via GATEWAY dev IFNAME" (or "dev IFNAME") with "weight W"
// when not 1, "nhid N" for a group's member and "lladdr MAC" when known, then
// "offloaded" or "not-offloaded:REASON".
//
// Framing: every reply is its lines followed by one last line "#end N", N the
// exit status the client gives (0 done, 1 a difference reported, 2 a bad
// request: the reply's line then starts with "error: ").  No reply line
// starts with '#'.
#pragma once

#include "sink.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace follow {

class table;

// One command line answered: the reply's lines and its status (0, 1, 2).
struct reply {
    std::vector<std::string> lines;
    int status = 0;
};
reply execute(table &t, kernel_source &kernel, const std::string &line);

// A reply as sent on the socket, "#end N" line included.
std::string frame(const reply &r);

class control_server {
public:
    control_server(table &t, kernel_source &kernel);
    ~control_server(); // stop()
    control_server(const control_server &) = delete;
    control_server &operator=(const control_server &) = delete;

    // Binds and listens at path (an old socket file there is replaced) and
    // watches it on the calling thread's libpoll loop.
    bool start(const std::string &path, std::string &error);
    // Closes every client and the listening socket and removes the file.
    void stop();

    // Longest command line accepted; a longer one is answered with an error
    // and skipped up to its end.
    static constexpr size_t max_line = 4096;

    size_t clients() const { return clients_.size(); }

private:
    struct client;
    static void on_listen(int fd, int events, void *arg);
    static void on_client(int fd, int events, void *arg);
    void accept_clients();
    void serve(client &c, int events);
    void flush(client &c);
    void close_client(int fd);

    table &table_;
    kernel_source &kernel_;
    int listen_fd_ = -1;
    std::string path_;
    std::map<int, std::unique_ptr<client>> clients_;
};

// The client: sends args joined by spaces as one command to the socket at
// path, prints the reply's lines to standard output (an error to standard
// error) and returns the exit status: 0, 1 when the reply reports a
// difference, 2 on a usage or connection error.
int control_client(const std::string &path, const std::vector<std::string> &args);

} // namespace follow
