// The dump sockets' worker thread and the queue it fills for the loop.
#include "dump_thread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace follow {

dump_thread::dump_thread(size_t capacity, size_t receive_size)
    : capacity_(std::max<size_t>(capacity, 1)), receive_size_(receive_size)
{
}

dump_thread::~dump_thread()
{
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        wake_worker();
        worker_.join();
    }
    // Ports the worker never took are closed with their commands.
    commands_.clear();
    for (int fd : {ready_fd_, wake_fd_})
        if (fd >= 0)
            close(fd);
}

bool dump_thread::start(std::string &error)
{
    if (worker_.joinable())
        return true;
    if (ready_fd_ < 0)
        ready_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0)
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ready_fd_ < 0 || wake_fd_ < 0) {
        error = std::string("cannot create an eventfd: ") + std::strerror(errno);
        return false;
    }
    // Signals go to the loop's thread (the worker inherits this mask): a
    // handler run on the worker would interrupt its system calls for nothing.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        worker_ = std::thread(&dump_thread::run, this);
    } catch (const std::system_error &e) {
        error = std::string("cannot start the dump thread: ") + e.what();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return worker_.joinable();
}

void dump_thread::quiet()
{
    uint64_t count = 0;
    ssize_t n = read(ready_fd_, &count, sizeof count);
    (void)n; // already quiet
}

void dump_thread::rearm()
{
    uint64_t one = 1;
    ssize_t n = write(ready_fd_, &one, sizeof one);
    (void)n; // the counter cannot overflow from a few writes: already readable
}

void dump_thread::wake_worker()
{
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
}

// Under the lock: the entries of the port the loop leaves are dropped, and
// the worker drops what it still reads from it (its generation is old).
void dump_thread::abandon_locked()
{
    generation_++;
    for (entry &e : queue_)
        if (e.bytes.capacity() != 0 && spares_.size() < capacity_)
            spares_.push_back(std::move(e.bytes));
    queue_.clear();
}

void dump_thread::attach(std::unique_ptr<dump_port> port)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        abandon_locked();
        command c{op::attach, generation_, std::move(port)};
        commands_.push_back(std::move(c));
    }
    room_.notify_all();
    wake_worker();
}

void dump_thread::detach()
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        abandon_locked();
        commands_.push_back(command{op::detach, generation_, nullptr});
    }
    room_.notify_all();
    wake_worker();
}

void dump_thread::request(uint16_t type, uint8_t family, uint32_t seq, int oif)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        command c{op::request, generation_, nullptr};
        c.type = type;
        c.family = family;
        c.seq = seq;
        c.oif = oif;
        commands_.push_back(std::move(c));
    }
    wake_worker();
}

bool dump_thread::take(entry &e)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.empty())
            return false;
        if (e.bytes.capacity() != 0 && spares_.size() < capacity_)
            spares_.push_back(std::move(e.bytes));
        e = std::move(queue_.front());
        queue_.pop_front();
    }
    room_.notify_one();
    return true;
}

size_t dump_thread::queued() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.size();
}

size_t dump_thread::queued_most() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return queued_most_;
}

std::vector<char> dump_thread::spare()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (spares_.empty())
        return {};
    std::vector<char> v = std::move(spares_.back());
    spares_.pop_back();
    return v;
}

bool dump_thread::push(entry &&e, uint64_t generation)
{
    bool first = false;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        room_.wait(hold, [&] { return stop_ || generation != generation_ || queue_.size() < capacity_; });
        if (stop_)
            return false;
        if (generation != generation_)
            return true; // the loop left this port: dropped
        first = queue_.empty();
        queue_.push_back(std::move(e));
        queued_most_ = std::max(queued_most_, queue_.size());
    }
    // The loop is woken by the first entry; it comes back by itself for
    // the ones after while any is left (rearm()).
    if (first)
        rearm();
    return true;
}

// Reads one datagram of `port` and queues it (waiting for room).
dump_thread::got dump_thread::read_one(dump_port &port, uint64_t generation, std::vector<char> &buffer)
{
    ssize_t n = port.receive(buffer);
    if (n < 0 && errno == EINTR)
        return got::ignored;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return got::nothing;
    if (n == 0)
        return got::ignored;
    entry e;
    if (n < 0) {
        e.what = entry::kind::unreadable;
        e.error = errno;
    } else if (static_cast<size_t>(n) > buffer.size()) {
        e.what = entry::kind::unreadable;
        e.error = EMSGSIZE;
    } else {
        e.bytes = spare();
        e.bytes.assign(buffer.data(), buffer.data() + n);
    }
    return push(std::move(e), generation) ? got::queued : got::stop;
}

void dump_thread::run()
{
    std::unique_ptr<dump_port> port;
    uint64_t port_generation = 0;
    std::vector<char> buffer(receive_size_);
    for (;;) {
        command c;
        bool have = false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stop_)
                return;
            if (!commands_.empty()) {
                c = std::move(commands_.front());
                commands_.pop_front();
                have = true;
            }
        }
        if (have && (c.what == op::attach || c.what == op::detach)) {
            // Closing a socket the kernel still dumps to may wait for its
            // lock too: done here, not on the loop.
            port = std::move(c.port);
            port_generation = c.generation;
            continue;
        }
        if (have) {
            if (port == nullptr || c.generation != port_generation)
                continue; // for a port abandoned since
            // What the socket holds answers the requests before: queued
            // first, so that the loop sees everything in the order a reader
            // of the socket would.
            for (got g = got::queued; g != got::nothing;)
                if ((g = read_one(*port, port_generation, buffer)) == got::stop)
                    return;
            dump_request how = port->send(c.type, c.family, c.seq, c.oif);
            if (how == dump_request::sent)
                continue;
            entry e;
            e.what = entry::kind::unsent;
            e.seq = c.seq;
            e.how = how;
            if (!push(std::move(e), port_generation))
                return;
            continue;
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {port != nullptr ? port->fd() : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue; // EINTR (signals are blocked here), or out of memory: again
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            ssize_t n = read(wake_fd_, &count, sizeof count);
            (void)n;
        }
        if (port != nullptr && fds[1].revents != 0 && read_one(*port, port_generation, buffer) == got::stop)
            return;
    }
}

datagram_source::fetched dump_queue_source::next(std::vector<char> &buffer, size_t &length, int &error)
{
    while (from_.take(taken_)) {
        switch (taken_.what) {
        case dump_thread::entry::kind::datagram:
            // The reader's buffer before goes back to the worker with the next take().
            buffer.swap(taken_.bytes);
            length = buffer.size();
            return fetched::datagram;
        case dump_thread::entry::kind::unreadable:
            error = taken_.error;
            return fetched::unreadable;
        case dump_thread::entry::kind::unsent:
            if (!unsent_(taken_.seq, taken_.how))
                return fetched::halt;
            break;
        }
    }
    return fetched::none;
}

} // namespace follow
