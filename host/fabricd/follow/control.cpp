// The control socket.  The server never blocks: every client has an input
// buffer (complete lines are answered in order) and an output buffer that is
// sent as the socket takes it; a client that goes away mid-reply is closed
// without a signal (MSG_NOSIGNAL).
#include "control.h"

#include "libpoll.h"
#include "table.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace follow {

// ---- Commands -----------------------------------------------------------------------

namespace {

std::string hops_text(const std::vector<nexthop> &hops, const table &t)
{
    std::string s;
    for (const nexthop &n : hops) {
        if (n.gateway.family != 0)
            s += " via " + to_string(n.gateway);
        s += " dev " + t.ifname(n.ifindex);
    }
    return s;
}

// Where the route stands on the devices: offloaded, to-cpu:REASON or
// not-offloaded:REASON (covers-unoffloaded names a route beneath it).
std::string state_word(const route_view &r)
{
    if (r.offloaded)
        return "offloaded";
    std::string s = (r.held == program::hold::cpu ? "to-cpu:" : "not-offloaded:") + r.reason;
    if (r.covers)
        s += "(" + to_string(*r.covers) + ")";
    return s;
}

std::string route_line(const table &t, const route_view &r)
{
    std::string s = to_string(r.dst);
    if (r.type != route_type::unicast) {
        s += " ";
        s += type_word(r.type);
    } else {
        s += hops_text(r.nexthops, t);
    }
    return s + " " + state_word(r);
}

// What the devices do with an address: "hw: PREFIX via G dev D ...",
// "hw: cpu PREFIX" or "hw: none".
std::string device_line(const table &t, const device_view &d)
{
    if (d.held == program::hold::off)
        return "hw: none";
    if (d.held == program::hold::cpu)
        return "hw: cpu " + to_string(d.dst);
    std::string s = "hw: " + to_string(d.dst);
    for (const hw_nexthop &n : d.nexthops) {
        if (n.gateway.family != 0)
            s += " via " + to_string(n.gateway);
        s += " dev " + t.port_name(n.port);
    }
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

} // namespace

reply execute(table &t, kernel_source &kernel, const std::string &line)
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
        r.lines.push_back(device_line(t, t.device_lookup(a, id)));
        return r;
    }
    if (cmd == "routes") {
        uint32_t id = 0;
        if (!table_arg(t, args, 1, id, r))
            return r;
        for (const route_view &v : t.routes(id))
            r.lines.push_back(route_line(t, v));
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

std::string frame(const reply &r)
{
    std::string out;
    for (const std::string &l : r.lines)
        out += l + "\n";
    out += "#end " + std::to_string(r.status) + "\n";
    return out;
}

// ---- The server -----------------------------------------------------------------------

struct control_server::client {
    int fd = -1;
    std::string in;
    std::string out;
    bool skipping = false; // inside an over-long line, up to its end
    bool eof = false;      // the client sent everything it will send
};

control_server::control_server(table &t, kernel_source &kernel) : table_(t), kernel_(kernel) {}

control_server::~control_server() { stop(); }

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
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    listen_fd_ = fd;
    path_ = path;
    poll_add_fd(fd, POLL_EVENT_READ, on_listen, this);
    return true;
}

void control_server::stop()
{
    while (!clients_.empty())
        close_client(clients_.begin()->first);
    if (listen_fd_ >= 0) {
        poll_del_fd(listen_fd_);
        close(listen_fd_);
        unlink(path_.c_str());
        listen_fd_ = -1;
    }
}

void control_server::on_listen(int, int, void *arg) { static_cast<control_server *>(arg)->accept_clients(); }

void control_server::on_client(int fd, int events, void *arg)
{
    auto *self = static_cast<control_server *>(arg);
    auto it = self->clients_.find(fd);
    if (it != self->clients_.end())
        self->serve(*it->second, events);
}

void control_server::accept_clients()
{
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a client that went away before it was accepted
        if (fd >= FD_SETSIZE) {
            // The loop watches descriptors with select.
            close(fd);
            continue;
        }
        auto c = std::make_unique<client>();
        c->fd = fd;
        clients_[fd] = std::move(c);
        poll_add_fd(fd, POLL_EVENT_READ, on_client, this);
    }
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

void control_server::serve(client &c, int events)
{
    const int fd = c.fd;
    if ((events & POLL_EVENT_READ) && !c.eof) {
        char buf[16384];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.in.append(buf, static_cast<size_t>(n));
                if (c.in.size() > 4 * max_line)
                    break; // answer what is there first
                continue;
            }
            if (n == 0) {
                c.eof = true;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                close_client(fd);
                return;
            }
            break;
        }
        size_t start = 0;
        for (;;) {
            size_t nl = c.in.find('\n', start);
            if (nl == std::string::npos)
                break;
            std::string line = c.in.substr(start, nl - start);
            start = nl + 1;
            if (c.skipping) {
                c.skipping = false;
                continue;
            }
            if (line.size() > max_line) {
                c.out += frame(error("line longer than " + std::to_string(max_line) + " bytes"));
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            c.out += frame(execute(table_, kernel_, line));
        }
        c.in.erase(0, start);
        if (c.in.size() > max_line) {
            if (!c.skipping)
                c.out += frame(error("line longer than " + std::to_string(max_line) + " bytes"));
            c.skipping = true;
            c.in.clear();
        }
        if (c.eof && !c.in.empty() && !c.skipping)
            c.out += frame(execute(table_, kernel_, c.in));
        if (c.eof)
            c.in.clear();
    }
    flush(c);
}

void control_server::flush(client &c)
{
    const int fd = c.fd;
    while (!c.out.empty()) {
        ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // EPIPE, ECONNRESET: the client is gone.
        close_client(fd);
        return;
    }
    if (c.out.empty() && c.eof) {
        close_client(fd);
        return;
    }
    // While a reply waits for room, read nothing more from that client.
    poll_mod_fd(fd, c.out.empty() ? POLL_EVENT_READ : POLL_EVENT_WRITE);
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
        if (a.find('\n') != std::string::npos) {
            std::fprintf(stderr, "fabricd-sim: a command argument holds a newline\n");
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
