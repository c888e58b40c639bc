// Ties the follower's units together for fabricd-sim.  The signals reach the
// loop through a pipe their handler writes to, whichever thread takes them.
#include "follower.h"

#include "control.h"
#include "kernel.h"
#include "libpoll.h"
#include "loop_clock.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace follow {

namespace {

struct follower {
    std::unique_ptr<table> tab;
    kernel_dump kernel;
    std::unique_ptr<control_server> control;
    std::unique_ptr<netlink_session> netlink;
    trim_policy trim;
};

follower *running = nullptr;
int signal_pipe[2] = {-1, -1};

void on_signal(int signo)
{
    // write may change errno, which the interrupted code may be about to read.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(signo);
    ssize_t n = write(signal_pipe[1], &b, 1);
    (void)n; // a full pipe already holds a signal to act on
    errno = saved;
}

void stop(int, int, void *)
{
    unsigned char signo = 0;
    if (read(signal_pipe[0], &signo, 1) != 1)
        return;
    follower &f = *running;
    const session_counters &c = f.netlink->counters();
    // Every completed sync counts, the first one too.  A resync is asked for
    // on each loss of events, link change or interrupted dump; those asked
    // for while one waits make one, so the causes may add up to more.
    auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("fabricd-sim: %s: stopping after %llu events; %llu syncs: %llu initial, %llu resyncs; "
                "resyncs asked for: %llu after lost events, %llu after link changes, %llu after "
                "interrupted dumps\n",
                strsignal(signo), n(c.events), n(c.syncs), n(std::min<uint64_t>(c.syncs, 1)),
                n(c.syncs > 0 ? c.syncs - 1 : 0), n(c.overflows), n(c.link_rereads), n(c.interrupted));
    if (f.control)
        f.control->stop();
    f.netlink.reset();
    bool balanced = f.tab->shutdown();
    f.tab.reset();
    if (!balanced)
        std::fprintf(stderr, "fabricd-sim: a database's accounted memory did not balance at shutdown\n");
    std::fflush(stdout);
    std::exit(balanced ? 0 : 1);
}

// Gives freed memory back to the system when the policy says so (see
// trim_policy), timed as a callback of the loop.
void trim_when_idle(void *arg)
{
    follower &f = *static_cast<follower *>(arg);
    if (!f.tab || !f.netlink)
        return;
    const uint64_t finished = f.netlink->counters().syncs + (f.control ? f.control->audits().completed() : 0);
    const auto start = std::chrono::steady_clock::now();
    if (!f.trim.due(f.tab->devices().routes_known(), finished, start))
        return;
    f.tab->release_memory();
    malloc_trim(0);
    note_callback("malloc-trim", static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count()));
}

bool catch_signals(std::string &error)
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make the signal pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    timed_add_fd(signal_pipe[0], POLL_EVENT_READ, stop, nullptr, "signals");
    return true;
}

} // namespace

bool start_follower(const follower_options &opts, const std::vector<hal_backend_t *> &devices,
                    std::string &error)
{
    auto *f = new follower; // lives until the process exits
    running = f;
    if (!catch_signals(error))
        return false;
    f->tab = std::make_unique<table>(opts.cfg, devices);
    if (!opts.control_path.empty()) {
        f->control = std::make_unique<control_server>(*f->tab, f->kernel);
        if (!f->control->start(opts.control_path, error))
            return false;
    }
    f->netlink = std::make_unique<netlink_session>(*f->tab, table_set{false, opts.cfg.tables},
                                                   opts.netlink_rcvbuf);
    if (!f->netlink->open(error))
        return false;
    poll_add_idle(trim_when_idle, f);
    return true;
}

} // namespace follow
