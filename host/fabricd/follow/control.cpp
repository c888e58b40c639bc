// The control socket.  The server never blocks and never holds much: every
// client has an input buffer, read only while nothing it sent waits to be
// answered, and an output buffer that a reply is framed into a slice at a
// time as the socket takes it; a client that goes away mid-reply is closed
// without a signal (MSG_NOSIGNAL).
#include "control.h"

#include "libpoll.h"
#include "table.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

namespace follow {

// ---- Commands -----------------------------------------------------------------------

namespace {

std::string route_line(const table &t, const route_view &r)
{
    std::string s = to_string(r.dst);
    if (r.type != route_type::unicast) {
        s += " ";
        s += type_word(r.type);
    } else {
        for (const nexthop &n : r.nexthops) {
            if (n.gateway.family != 0)
                s += " via " + to_string(n.gateway);
            s += " dev " + t.ifname(n.ifindex);
        }
    }
    s += r.offloaded ? " offloaded" : " not-offloaded:" + r.reason;
    return s;
}

reply error(const std::string &what)
{
    reply r;
    r.lines.push_back("error: " + what);
    r.status = 2;
    return r;
}

// "table T" at args[at..]: a followed kernel table, by id or "main".
bool table_arg(const table &t, const std::vector<std::string> &args, size_t at, uint32_t &id, reply &err)
{
    if (args.size() == at) {
        id = t.tables().front();
        return true;
    }
    if (args.size() != at + 2 || args[at] != "table") {
        err = error("expected 'table T' after '" + args[at - 1] + "'");
        return false;
    }
    std::vector<uint32_t> one;
    std::string why;
    if (!parse_table_list(args[at + 1], one, why) || one.size() != 1) {
        err = error("bad table '" + args[at + 1] + "'");
        return false;
    }
    if (!t.follows(one[0])) {
        err = error("table " + std::to_string(one[0]) + " is not followed");
        return false;
    }
    id = one[0];
    return true;
}

// `routes` lists the table a slice at a time, each from the last prefix the
// one before sent, so a reply to a large table never holds the table.
std::function<bool(std::vector<std::string> &)> route_listing(const table &t, uint32_t id)
{
    return [&t, id, after = std::optional<prefix>()](std::vector<std::string> &lines) mutable {
        std::vector<route_view> slice = t.routes(id, after ? &*after : nullptr, listing_slice);
        for (const route_view &v : slice)
            lines.push_back(route_line(t, v));
        if (!slice.empty())
            after = slice.back().dst;
        return slice.size() == listing_slice;
    };
}

std::string end_line(int status) { return "#end " + std::to_string(status) + "\n"; }

} // namespace

reply answer(table &t, kernel_source &kernel, const std::string &line)
{
    std::vector<std::string> args;
    std::stringstream words(line);
    for (std::string w; words >> w;)
        args.push_back(w);
    if (args.empty())
        return error("empty command (lookup, routes, stats, audit)");
    const std::string &cmd = args[0];
    reply r;
    if (cmd == "lookup") {
        if (args.size() < 2)
            return error("usage: lookup ADDRESS [table T]");
        address a;
        if (!parse_address(args[1], a))
            return error("bad address '" + args[1] + "'");
        uint32_t id = 0;
        if (!table_arg(t, args, 2, id, r))
            return r;
        std::optional<route_view> found = t.lookup(a, id);
        r.lines.push_back(found ? route_line(t, *found) : "none");
        return r;
    }
    if (cmd == "routes") {
        uint32_t id = 0;
        if (!table_arg(t, args, 1, id, r))
            return r;
        r.more = route_listing(t, id);
        return r;
    }
    if (cmd == "stats") {
        if (args.size() != 1)
            return error("usage: stats");
        for (const auto &[name, value] : t.stats())
            r.lines.push_back(name + ": " + value);
        return r;
    }
    if (cmd == "audit") {
        if (args.size() != 1)
            return error("usage: audit");
        std::vector<record> dump;
        std::string why;
        if (!kernel.dump(dump, why))
            return error("cannot dump the kernel's tables: " + why);
        r.lines = t.compare(dump);
        if (r.lines.empty()) {
            r.lines.push_back("in sync");
        } else {
            r.status = 1;
        }
        return r;
    }
    return error("unknown command '" + cmd + "' (lookup, routes, stats, audit)");
}

reply execute(table &t, kernel_source &kernel, const std::string &line)
{
    reply r = answer(t, kernel, line);
    while (r.more && r.more(r.lines)) {
    }
    r.more = nullptr;
    return r;
}

std::string frame(const reply &r)
{
    std::string out;
    for (const std::string &l : r.lines)
        out += l + "\n";
    return out + end_line(r.status);
}

size_t bad_command_byte(const std::string &line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(line[i]);
        if ((b < 0x20 && b != '\t') || b == 0x7f)
            return i;
    }
    return std::string::npos;
}

// ---- The server -----------------------------------------------------------------------

struct control_server::client {
    int fd = -1;
    std::string in;           // read, not yet answered
    std::string out;          // framed, not yet taken by the socket
    reply pending;            // the reply under way
    size_t next = 0;          // its first line not yet in out
    bool answering = false;   // pending's "#end" line is not in out yet
    bool skipping = false;    // inside an over-long line, up to its end
    bool eof = false;         // the client sent everything it will send
    int watched = POLL_EVENT_READ;
};

control_server::control_server(table &t, kernel_source &kernel) : table_(t), kernel_(kernel) {}

control_server::~control_server() { stop(); }

namespace {

std::string path_error(const std::string &path, int err)
{
    return "control socket " + path + ": " + std::strerror(err);
}

// Only a stale socket is replaced.  A file that is not a socket is somebody's
// data, and a socket that answers belongs to a running daemon: taking its
// path would leave it serving nobody while its clients reach this one.
bool claim_path(const std::string &path, const sockaddr_un &addr, std::string &error)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true; // a missing folder is bind's to report
        error = path_error(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path_error(path, EISDIR);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket; it is not replaced by the control socket";
        return false;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int err = connect(probe, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    close(probe);
    if (err == ECONNREFUSED) {
        // Nobody listens: the socket of a daemon that ended without removing it.
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            return true;
        err = errno;
    } else if (err == 0 || err == EAGAIN) {
        // EAGAIN: a listener whose backlog is full, alive all the same.
        error = "another process answers on " + path + "; its control socket is left to it";
        return false;
    }
    error = path_error(path, err);
    return false;
}

} // namespace

bool control_server::start(const std::string &path, std::string &error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        error = "control socket path '" + path + "' is empty or longer than " +
                std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (!claim_path(path, addr, error))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int pause = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0 || pause < 0) {
        error = std::string("cannot make the control socket: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        if (pause >= 0)
            close(pause);
        return false;
    }
    struct stat st{};
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        error = path_error(path, errno);
    } else if (lstat(path.c_str(), &st) != 0 || listen(fd, 64) != 0) {
        error = path_error(path, errno);
        unlink(path.c_str()); // bound just now: ours
    } else {
        listen_fd_ = fd;
        pause_fd_ = pause;
        path_ = path;
        path_dev_ = st.st_dev;
        path_ino_ = st.st_ino;
        accepting_ = true;
        poll_add_fd(fd, POLL_EVENT_READ, on_listen, this);
        poll_add_fd(pause, POLL_EVENT_READ, on_pause_end, this);
        return true;
    }
    close(fd);
    close(pause);
    return false;
}

void control_server::stop()
{
    while (!clients_.empty())
        close_client(clients_.begin()->first);
    if (listen_fd_ < 0)
        return;
    // The file goes only if it is still the one bound in start(): another
    // daemon may have removed it and bound its own there since.  While the
    // listening socket is open its inode cannot be reused by such a file.
    struct stat st{};
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == path_dev_ && st.st_ino == path_ino_)
        unlink(path_.c_str());
    if (accepting_)
        poll_del_fd(listen_fd_);
    poll_del_fd(pause_fd_);
    close(listen_fd_);
    close(pause_fd_);
    listen_fd_ = pause_fd_ = -1;
    accepting_ = false;
}

size_t control_server::buffered_bytes() const
{
    size_t n = 0;
    for (const auto &[fd, c] : clients_) {
        n += c->in.size() + c->out.size();
        for (size_t i = c->next; i < c->pending.lines.size(); ++i)
            n += c->pending.lines[i].size() + 1;
    }
    return n;
}

void control_server::on_listen(int, int, void *arg) { static_cast<control_server *>(arg)->accept_clients(); }

void control_server::on_pause_end(int fd, int, void *arg)
{
    auto *self = static_cast<control_server *>(arg);
    uint64_t expirations = 0;
    if (read(fd, &expirations, sizeof expirations) != sizeof expirations || self->accepting_)
        return;
    self->accepting_ = true;
    poll_add_fd(self->listen_fd_, POLL_EVENT_READ, on_listen, self);
}

void control_server::on_client(int fd, int events, void *arg)
{
    auto *self = static_cast<control_server *>(arg);
    auto it = self->clients_.find(fd);
    if (it != self->clients_.end())
        self->serve(*it->second, events);
}

void control_server::accept_clients()
{
    // At most a backlog's worth per wakeup, so that a flood of connections
    // does not hold the loop.
    for (int i = 0; i < 64; ++i) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pause_accepting();
            return; // EAGAIN, or out of descriptors
        }
        if (fd >= FD_SETSIZE) {
            // The loop watches descriptors with select.
            close(fd);
            continue;
        }
        if (clients_.size() >= max_clients) {
            refuse(fd);
            continue;
        }
        auto c = std::make_unique<client>();
        c->fd = fd;
        clients_[fd] = std::move(c);
        poll_add_fd(fd, POLL_EVENT_READ, on_client, this);
    }
}

// The pending connection stays in the backlog, so the listening socket stays
// readable: watched, it would wake the loop at once, for ever, until a
// descriptor is free.  It is left alone for a while instead.
void control_server::pause_accepting()
{
    poll_del_fd(listen_fd_);
    accepting_ = false;
    itimerspec when{};
    when.it_value.tv_sec = accept_pause_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(accept_pause_ms % 1000) * 1000000L;
    timerfd_settime(pause_fd_, 0, &when, nullptr);
}

// One framed error and the end; a fresh socket's buffer takes it whole.
void control_server::refuse(int fd)
{
    const std::string msg = frame(error("too many control clients (" + std::to_string(max_clients) + ")"));
    send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

void control_server::close_client(int fd)
{
    auto it = clients_.find(fd);
    if (it == clients_.end())
        return;
    poll_del_fd(fd);
    close(fd);
    clients_.erase(it);
}

// One wakeup of a client: a read if it was watched for reading, at most one
// command started, then what the socket takes of the reply under way.
void control_server::serve(client &c, int events)
{
    if ((events & POLL_EVENT_READ) && c.watched == POLL_EVENT_READ && !receive(c))
        return;
    if (!c.answering && c.out.empty()) {
        reply r;
        if (take_request(c, r)) {
            c.pending = std::move(r);
            c.next = 0;
            c.answering = true;
        }
    }
    fill(c);
    if (flush(c))
        watch(c);
}

// One read.  A client is read only while nothing it sent waits to be
// answered, so its input stays below max_line plus one read.
bool control_server::receive(client &c)
{
    char buf[16384];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
        c.in.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
        c.eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close_client(c.fd);
        return false;
    }
    return true;
}

namespace {

// Whether c's input holds something to answer: a complete line, an
// over-long one, or the last line of a client that sent everything.
bool request_waiting(const std::string &in, bool eof)
{
    return in.find('\n') != std::string::npos || in.size() > control_server::max_line || (eof && !in.empty());
}

} // namespace

// The next request of c's input, answered into r: a command, or the error
// for an over-long line or a byte no command holds.  False when none waits.
bool control_server::take_request(client &c, reply &r)
{
    if (c.skipping) {
        size_t nl = c.in.find('\n');
        c.skipping = nl == std::string::npos;
        c.in.erase(0, c.skipping ? std::string::npos : nl + 1);
    }
    if (c.skipping || !request_waiting(c.in, c.eof))
        return false;
    size_t nl = c.in.find('\n');
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl == std::string::npos ? nl : nl + 1);
    if (line.size() > max_line) {
        c.skipping = nl == std::string::npos && !c.eof;
        r = error("line longer than " + std::to_string(max_line) + " bytes");
        return true;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t bad = bad_command_byte(line);
    if (bad != std::string::npos) {
        char what[96];
        std::snprintf(what, sizeof what, "a command cannot hold byte 0x%02x (column %zu)",
                      static_cast<unsigned char>(line[bad]), bad + 1);
        r = error(what);
        return true;
    }
    r = answer(table_, kernel_, line);
    return true;
}

// Frames the reply under way into c.out until low_water bytes wait there or
// the reply ended; a listing's next slice is made only when its last one is
// framed, so a reply holds one slice and one buffer at most.
void control_server::fill(client &c)
{
    reply &r = c.pending;
    while (c.answering && c.out.size() < low_water) {
        if (c.next < r.lines.size()) {
            c.out += r.lines[c.next++];
            c.out += '\n';
        } else if (r.more) {
            r.lines.clear();
            c.next = 0;
            if (!r.more(r.lines))
                r.more = nullptr;
        } else {
            c.out += end_line(r.status);
            c.pending = reply{};
            c.next = 0;
            c.answering = false;
        }
    }
}

// Sends what the socket takes; false when the client is gone (and closed).
bool control_server::flush(client &c)
{
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        // EPIPE, ECONNRESET: the client is gone.
        close_client(c.fd);
        return false;
    }
    return true;
}

// A client with a reply under way, or a request already read, is watched for
// writing only: its next slice or command waits for room on its socket, and
// nothing more is read from it meanwhile.  Otherwise it is read, or closed
// once it sent everything and everything was answered.
void control_server::watch(client &c)
{
    int want = POLL_EVENT_READ;
    if (c.answering || !c.out.empty() || request_waiting(c.in, c.eof)) {
        want = POLL_EVENT_WRITE;
    } else if (c.eof) {
        close_client(c.fd);
        return;
    }
    if (want != c.watched) {
        poll_mod_fd(c.fd, want);
        c.watched = want;
    }
}

// ---- The client -------------------------------------------------------------------------

int control_client(const std::string &path, const std::vector<std::string> &args)
{
    if (args.empty()) {
        std::fprintf(stderr, "fabricd-sim: --ctl needs a command: lookup ADDRESS [table T], routes [table T], "
                             "stats, audit\n");
        return 2;
    }
    std::string line;
    for (const std::string &a : args) {
        size_t bad = bad_command_byte(a);
        if (bad != std::string::npos) {
            std::fprintf(stderr, "fabricd-sim: a command argument holds byte 0x%02x, which no command holds\n",
                         static_cast<unsigned char>(a[bad]));
            return 2;
        }
        line += (line.empty() ? "" : " ") + a;
    }
    line += "\n";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "fabricd-sim: control socket path '%s' is empty or too long\n", path.c_str());
        return 2;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "fabricd-sim: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return 2;
    }
    for (size_t sent = 0; sent < line.size();) {
        ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "fabricd-sim: cannot send to %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return 2;
        }
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[65536];
    for (;;) {
        size_t nl;
        while ((nl = in.find('\n')) != std::string::npos) {
            std::string l = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (l.compare(0, 5, "#end ") == 0) {
                close(fd);
                int status = l == "#end 0" ? 0 : l == "#end 1" ? 1 : 2;
                std::fflush(stdout);
                return status;
            }
            std::FILE *out = l.compare(0, 7, "error: ") == 0 ? stderr : stdout;
            std::fprintf(out, "%s\n", l.c_str());
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "fabricd-sim: %s closed the connection before the reply ended\n", path.c_str());
            close(fd);
            return 2;
        }
        in.append(buf, static_cast<size_t>(n));
    }
}

} // namespace follow
