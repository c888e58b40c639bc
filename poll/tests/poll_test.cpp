// Tests of the event loop with real pipes and threads.  select, the monotonic
// clock and getrusage are interposed by this program (the library's calls
// resolve to the definitions below): they pass through to the C library
// unless a test installs a simulated system, under which poll_run runs a
// scripted sequence of select results on a fake clock inside a forked child.
#include "libpoll.h"
#include "log_facility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ---- interposed system calls --------------------------------------------------

namespace {

using SelectHook = std::function<int(int, fd_set *, fd_set *, fd_set *, timeval *)>;

// Shared by the whole process, not per thread. run_scripted fills it in, and that runs inside
// death-test children, so the parent's threads keep passing through to the C library.
struct System {
    SelectHook select; // empty: the C library's
    bool fake_time = false;
    uint64_t now_us = 0; // fake monotonic clock
    uint64_t cpu_us = 0; // fake user time of the process
} sys;

// Kept per thread so that a test reads the nfds its own loop passed, whatever other threads are
// polling. It is -1 until the thread's first select.
thread_local int last_select_nfds = -1;

template <class F> F real(const char *name)
{
    // RTLD_NEXT searches the objects loaded after this program, so it finds the C library's
    // definition. Calling select by its plain name here would come straight back to the
    // interposer.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

// C linkage keeps the symbol name unmangled and default visibility exports it. Both are needed for
// calls from a shared library to resolve to these definitions.
#define INTERPOSED extern "C" __attribute__((visibility("default")))

INTERPOSED int select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, timeval *timeout)
{
    // Recorded before the branch, so the value is there whether the call is scripted or passed
    // through.
    last_select_nfds = nfds;
    if (sys.select)
        return sys.select(nfds, rd, wr, ex, timeout);
    // The lookup runs once, on the first call passed through. Initialization of a local static is
    // thread-safe, so several loops may arrive here at the same time.
    static auto fn = real<int (*)(int, fd_set *, fd_set *, fd_set *, timeval *)>("select");
    return fn(nfds, rd, wr, ex, timeout);
}

INTERPOSED int clock_gettime(clockid_t clock, timespec *ts)
{
    // Other clocks stay real even under the simulated system, so wall-clock reads still work
    // there.
    if (sys.fake_time && clock == CLOCK_MONOTONIC) {
        // Microseconds are split into seconds and nanoseconds: 5000300000 us becomes 5000 s and
        // 300000000 ns.
        ts->tv_sec = static_cast<time_t>(sys.now_us / 1000000);
        ts->tv_nsec = static_cast<long>(sys.now_us % 1000000 * 1000);
        return 0;
    }
    static auto fn = real<int (*)(clockid_t, timespec *)>("clock_gettime");
    return fn(clock, ts);
}

INTERPOSED int getrusage(int who, rusage *usage)
{
    if (sys.fake_time && who == RUSAGE_SELF) {
        *usage = rusage{};
        // Processor time goes entirely into user time; system time stays zero from the reset
        // above. 1500000 us becomes 1 s and 500000 us.
        usage->ru_utime.tv_sec = static_cast<time_t>(sys.cpu_us / 1000000);
        usage->ru_utime.tv_usec = static_cast<suseconds_t>(sys.cpu_us % 1000000);
        return 0;
    }
    static auto fn = real<int (*)(int, rusage *)>("getrusage");
    return fn(who, usage);
}

namespace {

// ---- helpers --------------------------------------------------------------------

struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(0, pipe(fds));
        r = fds[0];
        w = fds[1];
    }
    ~Pipe()
    {
        close(r);
        close(w);
    }
    // One byte makes the read end ready, and it stays ready on later passes until somebody reads
    // it.
    void fill() { EXPECT_EQ(1, write(w, "x", 1)); }
};

// Runs body on a new thread with a fresh loop; the loop goes with the thread.
template <class F> void OnFreshLoop(F body)
{
    // The join below lets body capture the caller's locals by reference. A new thread also means
    // fresh thread-local records such as fd_calls. A failed ASSERT inside body leaves just body,
    // and the caller carries on.
    std::thread t([&] {
        poll_init(nullptr);
        body();
    });
    t.join();
}

poll_fd_entry *fd_entries() { return static_cast<poll_fd_entry *>(poll_entries.items); }
poll_periodic_entry *timers() { return static_cast<poll_periodic_entry *>(poll_periodics.items); }

// Descriptor callbacks record (fd, ready mask) here.
thread_local std::vector<std::pair<int, int>> fd_calls;
// Does not read from fd, so a ready descriptor is reported again on the next pass. Tests that run
// two passes depend on this.
void record_fd(int fd, int events, void *) { fd_calls.emplace_back(fd, events); }

// Regex matching the standard assertion report of expr.
std::string assertion(const std::string &expr)
{
    std::string re = "Assertion `";
    for (char c : expr) {
        // Characters with a meaning in regular expressions get a backslash, so "rv == sizeof
        // (msg)" is searched for as "rv == sizeof \(msg\)" and its parentheses match literally.
        if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos)
            re += '\\';
        re += c;
    }
    return re + "' failed";
}

// ---- descriptors ------------------------------------------------------------------

// A loopback TCP connection whose receiving end holds one normal and one
// urgent byte: readable and in the exception set at once.
struct UrgentSocket {
    int listener = -1, client = -1, server = -1;
    UrgentSocket()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the system pick a free one. That is why getsockname has to
        // read the address back before connect can use it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a));
        EXPECT_EQ(0, listen(listener, 1));
        EXPECT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len));
        client = socket(AF_INET, SOCK_STREAM, 0);
        // Completes before accept is called because the listen backlog holds the connection, so
        // one thread can play both ends.
        EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a));
        server = accept(listener, nullptr, nullptr);
        EXPECT_EQ(2, send(client, "ab", 2, MSG_OOB)); // 'b' is urgent
        fd_set ex;
        FD_ZERO(&ex);
        FD_SET(server, &ex);
        // A null timeout blocks until the urgent byte has arrived. Without this wait, a test's
        // zero-timeout pass could run before delivery and find nothing ready.
        EXPECT_EQ(1, select(server + 1, nullptr, nullptr, &ex, nullptr)); // wait for delivery
    }
    ~UrgentSocket()
    {
        close(server);
        close(client);
        close(listener);
    }
};

// Every case gets its own loop holding a single registered descriptor besides the thunk pipe. It
// checks both the count returned by the pass and the mask handed to the callback, since the two
// can differ.
TEST(PollDescriptors, ReadyMaskPerEventKind)
{
    enum Source { PIPE_WITH_DATA, EMPTY_PIPE, PIPE_WRITE_END, URGENT_SOCKET };
    struct Case {
        const char *name;
        Source source;
        // Mask 7 asks for read, write and except together, 3 for read and write.
        int mask;
        int ready; // 0: no callback
        // Expected result of poll_run_once. Like select, it counts a descriptor once per set it is
        // ready in, so one callback can go with a count of 3.
        int selected;
    };
    const Case cases[] = {
        {"readable, read watched", PIPE_WITH_DATA, POLL_EVENT_READ, POLL_EVENT_READ, 1},
        {"readable, all watched", PIPE_WITH_DATA, 7, POLL_EVENT_READ, 1},
        {"readable, write watched", PIPE_WITH_DATA, POLL_EVENT_WRITE, 0, 0},
        {"not readable", EMPTY_PIPE, POLL_EVENT_READ, 0, 0},
        {"writable, write watched", PIPE_WRITE_END, POLL_EVENT_WRITE, POLL_EVENT_WRITE, 1},
        {"writable, read and write watched", PIPE_WRITE_END, 3, POLL_EVENT_WRITE, 1},
        {"urgent data, except watched", URGENT_SOCKET, POLL_EVENT_EXCEPT, POLL_EVENT_EXCEPT, 1},
        // Counted three times by select, served by one callback.
        {"urgent data, all watched", URGENT_SOCKET, 7, 7, 3},
        {"readable, mask 0", PIPE_WITH_DATA, 0, 0, 0},
    };
    for (const Case &c : cases) {
        OnFreshLoop([&] {
            Pipe p;
            UrgentSocket *sock = c.source == URGENT_SOCKET ? new UrgentSocket : nullptr;
            // The receiving socket if there is one, otherwise the write or the read end of the
            // pipe. An empty pipe's write end is writable at once, so that case needs no
            // preparation.
            int fd = sock ? sock->server : c.source == PIPE_WRITE_END ? p.w : p.r;
            if (c.source == PIPE_WITH_DATA)
                p.fill();
            fd_calls.clear();
            poll_add_fd(fd, c.mask, record_fd, nullptr);
            EXPECT_EQ(c.selected, poll_run_once(0)) << c.name;
            std::vector<std::pair<int, int>> want;
            if (c.ready)
                want.emplace_back(fd, c.ready);
            EXPECT_EQ(want, fd_calls) << c.name;
            // Released after the pass, because its destructor closes the descriptor the loop was
            // watching.
            delete sock;
        });
    }
}

TEST(PollDescriptors, MaskZeroNeitherCountedNorWidensTheSet)
{
    OnFreshLoop([] {
        Pipe low, high;
        // 900 lies far above the other descriptors yet below FD_SETSIZE, so whether it was
        // considered shows plainly in nfds.
        int high_fd = dup2(high.r, 900);
        ASSERT_EQ(900, high_fd);
        low.fill();
        high.fill();
        fd_calls.clear();
        poll_add_fd(high_fd, 0, record_fd, nullptr);
        poll_add_fd(low.r, POLL_EVENT_READ, record_fd, nullptr);
        EXPECT_EQ(1, poll_run_once(0));
        // low.r is the highest watched descriptor because the loop's own pipe was opened earlier,
        // and new descriptors take the lowest free number. Had the entry with mask 0 counted, nfds
        // would be 901.
        EXPECT_EQ(low.r + 1, last_select_nfds);
        EXPECT_EQ((std::vector<std::pair<int, int>>{{low.r, POLL_EVENT_READ}}), fd_calls);
        poll_mod_fd(high_fd, POLL_EVENT_READ); // now it counts
        fd_calls.clear();
        // Both are ready: the byte in low was never read, and high_fd refers to the same pipe as
        // high.r.
        EXPECT_EQ(2, poll_run_once(0));
        EXPECT_EQ(901, last_select_nfds);
        EXPECT_EQ(2u, fd_calls.size());
        // The duplicate is not owned by a Pipe, so it has to be closed by hand.
        close(high_fd);
    });
}

TEST(PollDescriptors, FailedSelectReturnsNegatedErrnoBeforeAnyCallback)
{
    OnFreshLoop([] {
        // Plain descriptors rather than a Pipe, whose destructor would close the same numbers a
        // second time.
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        fd_calls.clear();
        poll_add_fd(fds[0], POLL_EVENT_READ, record_fd, nullptr);
        close(fds[0]); // closed under the loop
        close(fds[1]);
        // A single pass hands the error back to its caller, while poll_run treats the same error
        // as fatal.
        EXPECT_EQ(-EBADF, poll_run_once(0));
        EXPECT_TRUE(fd_calls.empty());
        EXPECT_EQ(POLL_NO_CB, poll_loop_state);
    });
}

// A callback that adds or deletes a descriptor ends the scan; what is still
// ready is served by the next pass.  Changing a mask does not end it.
enum ArrayChange { ADD, DEL_OTHER, DEL_SELF, MOD_OTHER };
struct ScanState {
    ArrayChange change;
    Pipe *pipes;
    // Set once the change has been made, so the second pass shows its effect without repeating it.
    bool changed;
    std::vector<int> served; // pipe numbers
};
// Points at a local of the running test body and is cleared before that body ends.
thread_local ScanState *scan;

void serve(int fd, int, void *arg)
{
    // The argument is the pipe number itself stored in a pointer, not an address to follow.
    int which = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    scan->served.push_back(which);
    // Pipe 0 is registered first and so is served first. When it makes the change, pipes 1 and 2
    // are still waiting in the same scan, which is what the test needs.
    if (which != 0 || scan->changed)
        return;
    scan->changed = true;
    switch (scan->change) {
    // Pipe 3 has held a byte from the start, so it is ready as soon as a select includes it.
    case ADD: poll_add_fd(scan->pipes[3].r, POLL_EVENT_READ, serve, reinterpret_cast<void *>(3)); break;
    case DEL_OTHER: poll_del_fd(scan->pipes[2].r); break;
    case DEL_SELF: poll_del_fd(fd); break;
    // The read end of a pipe does not become writable, so pipe 1 drops out from the next select
    // on. The current pass still serves it from the result already obtained.
    case MOD_OTHER: poll_mod_fd(scan->pipes[1].r, POLL_EVENT_WRITE); break;
    }
}

TEST(PollDescriptors, CallbackThatChangesTheArrayEndsTheScan)
{
    struct Case {
        const char *name;
        ArrayChange change;
        std::vector<int> first, second; // pipes served by two passes
    };
    const Case cases[] = {
        {"add", ADD, {0}, {0, 1, 2, 3}},
        {"delete another", DEL_OTHER, {0}, {0, 1}},
        {"delete itself", DEL_SELF, {0}, {1, 2}},
        // The new mask counts from the next select on.
        {"modify another", MOD_OTHER, {0, 1, 2}, {0, 2}},
    };
    for (const Case &c : cases) {
        OnFreshLoop([&] {
            Pipe pipes[4];
            for (Pipe &p : pipes)
                p.fill(); // never drained: ready on every pass
            ScanState state{c.change, pipes, false, {}};
            scan = &state;
            for (intptr_t i = 0; i < 3; ++i)
                poll_add_fd(pipes[i].r, POLL_EVENT_READ, serve, reinterpret_cast<void *>(i));
            // Three descriptors were ready, and that is the result even when the scan stops after
            // one callback.
            EXPECT_EQ(3, poll_run_once(0)) << c.name;
            EXPECT_EQ(c.first, state.served) << c.name;
            // The pass that noticed the change also clears the restart flag, so it cannot cut the
            // next scan short.
            EXPECT_EQ(0, poll_fd_loop_restart) << c.name;
            state.served.clear();
            // The count is left unchecked because it depends on the case: 4 after the add, 2 after
            // the others.
            poll_run_once(0);
            EXPECT_EQ(c.second, state.served) << c.name;
            scan = nullptr;
        });
    }
}

// Descriptors 10 to 13 are mere numbers here. No pass is run, so they need not be open.
TEST(PollDescriptors, FreedSlotsAreReusedLowestFirstAndArraysDouble)
{
    OnFreshLoop([] {
        // The thunk pipe took slot 0.
        EXPECT_EQ(1u, poll_entries.count);
        EXPECT_EQ(2u, poll_entries.capacity);
        poll_add_fd(10, POLL_EVENT_READ, record_fd, nullptr);
        poll_add_fd(11, POLL_EVENT_READ, record_fd, nullptr);
        poll_add_fd(12, POLL_EVENT_READ, record_fd, nullptr);
        EXPECT_EQ(4u, poll_entries.count);
        // The entries reach 2, 3 and then 4: the array is full at 2, doubles for the third and has
        // just enough room for the fourth.
        EXPECT_EQ(4u, poll_entries.capacity);
        poll_del_fd(11);
        poll_del_fd(10);
        // A deleted entry keeps its place and is marked with fd -1. The count does not shrink.
        EXPECT_EQ(-1, fd_entries()[1].fd);
        poll_add_fd(13, POLL_EVENT_WRITE, record_fd, nullptr);
        EXPECT_EQ(13, fd_entries()[1].fd);
        // Duplicates get their own entries; delete and modify act on the first.
        poll_add_fd(12, POLL_EVENT_WRITE, record_fd, nullptr);
        // The later registration of 12 landed in free slot 2, ahead of the older one in slot 3.
        // First therefore means lowest slot, not oldest registration.
        EXPECT_EQ(12, fd_entries()[2].fd);
        poll_mod_fd(12, POLL_EVENT_EXCEPT);
        EXPECT_EQ(static_cast<uint32_t>(POLL_EVENT_EXCEPT), fd_entries()[2].events);
        EXPECT_EQ(static_cast<uint32_t>(POLL_EVENT_READ), fd_entries()[3].events);
        poll_del_fd(12);
        EXPECT_EQ(-1, fd_entries()[2].fd);
        EXPECT_EQ(12, fd_entries()[3].fd);
        EXPECT_EQ(4u, poll_entries.count);
    });
}

// ---- timers: registration -----------------------------------------------------------

void timer_a(uint64_t, void *) {}
// Timers are found by callback address, so separate functions are needed to tell them apart.
void timer_b(uint64_t, void *) {}
void timer_c(uint64_t, void *) {}

TEST(PollTimers, SlotsAreReusedAndAnUnknownDeleteIsIgnored)
{
    OnFreshLoop([] {
        poll_add_periodic(10, 20, timer_a, nullptr);
        poll_add_periodic(30, 40, timer_b, nullptr);
        poll_add_periodic(50, 60, timer_c, nullptr);
        EXPECT_EQ(3u, poll_periodics.count);
        EXPECT_EQ(4u, poll_periodics.capacity);
        poll_del_periodic(timer_b);
        // A null callback marks a free timer slot, which is why null is refused as a callback
        // elsewhere.
        EXPECT_EQ(nullptr, timers()[1].cb);
        poll_del_periodic(timer_b); // no longer known
        poll_add_periodic(70, 80, timer_a, &fd_calls); // a second timer with the same callback
        EXPECT_EQ(timer_a, timers()[1].cb);
        // The countdown starts from the normal period, 70, not from the loaded period, 80.
        EXPECT_EQ(70u, timers()[1].remaining_us);
        // Timers in slots 0 and 1 now share this callback. One call removes just the lower slot,
        // and the count still stays at 3.
        poll_del_periodic(timer_a); // the first one
        EXPECT_EQ(nullptr, timers()[0].cb);
        EXPECT_EQ(timer_a, timers()[1].cb);
        EXPECT_EQ(3u, poll_periodics.count);
    });
}

TEST(PollTimers, ModifyChangesAddsDeletesOrIgnores)
{
    struct Case {
        const char *name;
        bool present;
        uint64_t period, loaded;
        bool expect_present;
    };
    const Case cases[] = {
        {"unknown, period 0: nothing", false, 0, 0, false},
        {"unknown, period set: added", false, 50, 60, true},
        {"known, period 0: deleted", true, 0, 0, false},
        {"known, period set: changed, countdown restarted", true, 50, 60, true},
    };
    for (const Case &c : cases) {
        OnFreshLoop([&] {
            int arg = 0, new_arg = 0;
            poll_add_periodic(5, 6, timer_b, nullptr); // a neighbour that must stay put
            if (c.present) {
                poll_add_periodic(100, 200, timer_a, &arg);
                // 7 differs from the old period 100 and the new period 50, so a countdown left
                // alone would show up in the remaining_us check below.
                timers()[1].remaining_us = 7; // part of the period has passed
            }
            poll_mod_periodic(c.period, c.loaded, timer_a, &new_arg);
            // Searched for by callback, so a deleted timer, whose slot holds a null callback, is
            // not found.
            int found = -1;
            for (uint32_t i = 0; i < poll_periodics.count; ++i)
                if (timers()[i].cb == timer_a)
                    found = static_cast<int>(i);
            ASSERT_EQ(c.expect_present, found >= 0) << c.name;
            // The conditional applies to the whole "or". A deleted timer still occupies its slot,
            // so the count is 2 in the third case too, and 1 just when nothing was ever added.
            EXPECT_EQ(c.present || c.expect_present ? 2u : 1u, poll_periodics.count) << c.name;
            EXPECT_EQ(timer_b, timers()[0].cb);
            EXPECT_EQ(5u, timers()[0].remaining_us);
            if (found < 0)
                return;
            EXPECT_EQ(1, found) << c.name;
            EXPECT_EQ(c.period, timers()[found].period_us) << c.name;
            EXPECT_EQ(c.loaded, timers()[found].loaded_period_us) << c.name;
            EXPECT_EQ(c.period, timers()[found].remaining_us) << c.name;
            EXPECT_EQ(&new_arg, timers()[found].arg) << c.name;
        });
    }
}

// ---- thunks ---------------------------------------------------------------------------

struct Delivery {
    pthread_t target;
    std::vector<uintptr_t> next; // next sequence number expected per sender
    int received = 0;
    // Counts thunks that ran on the wrong thread or did not carry the next expected number, which
    // covers lost, repeated and reordered ones.
    int misplaced = 0;
};
thread_local Delivery *delivery;

void deliver(void *sender, void *seq)
{
    Delivery &d = *delivery; // thread-local: null unless on the target thread
    uintptr_t s = reinterpret_cast<uintptr_t>(sender);
    if (!pthread_equal(pthread_self(), d.target) || reinterpret_cast<uintptr_t>(seq) != d.next[s])
        ++d.misplaced;
    // Continues from the number received, so one gap is counted once. If 5 arrives while 4 is
    // expected, misplaced grows by 1 and 6 is expected next.
    d.next[s] = reinterpret_cast<uintptr_t>(seq) + 1;
    ++d.received;
}

TEST(PollThunks, FromSeveralThreadsOnceInOrderOnTheTarget)
{
    constexpr int senders = 4, per_sender = 400;
    OnFreshLoop([] {
        Delivery d{pthread_self(), std::vector<uintptr_t>(senders, 0)};
        // Must be set before the senders start, because a delivered thunk dereferences it on this
        // thread.
        delivery = &d;
        pthread_t target = pthread_self();
        std::vector<std::thread> threads;
        for (uintptr_t s = 0; s < senders; ++s)
            threads.emplace_back([=] {
                for (uintptr_t i = 0; i < per_sender; ++i)
                    poll_thunk_to_thread(target, deliver, reinterpret_cast<void *>(s), reinterpret_cast<void *>(i));
            });
        // A pass may deliver several thunks, so the loop watches the number received, 1600 in
        // total, and not the number of passes.
        while (d.received < senders * per_sender)
            ASSERT_GE(poll_run_once(UINT64_MAX), 0);
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(0, d.misplaced);
        // Each sender's next number must be 400. Together with no misplaced thunk, this shows that
        // numbers 0 to 399 arrived once each and in order.
        EXPECT_EQ(std::vector<uintptr_t>(senders, per_sender), d.next);
        EXPECT_EQ(0, poll_run_once(0)); // nothing left over
        delivery = nullptr;
    });
}

struct Worker {
    poll_init_ctx ctx;
    std::thread thread;
    pthread_t id{};
    // Set by the thunk and read by the worker's loop, which ends after the pass that delivered it.
    std::atomic<bool> done{false};
    std::atomic<bool> ran_on_itself{false};
};

void finish_worker(void *w, void *)
{
    Worker &worker = *static_cast<Worker *>(w);
    // Stored before done, so the result is in place when the worker sees done and leaves its loop.
    worker.ran_on_itself = pthread_equal(pthread_self(), worker.id);
    worker.done = true;
}

// Takes no lock on the registry, so call it when no other thread is registering or ending.
uint32_t registry_entries_of(pthread_t t)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < thunk_fds.count; ++i)
        n += pthread_equal(static_cast<thunk_fd_entry *>(thunk_fds.items)[i].thread, t) ? 1 : 0;
    return n;
}

// Threads register concurrently while thunks go to those already running;
// each thread's entry leaves the registry when the thread ends.
TEST(PollThunks, ConcurrentInitWaitAndEndOfThread)
{
    constexpr int n = 8;
    // A fixed array, because the threads and thunks hold the addresses of its elements, which must
    // not move.
    Worker workers[n];
    for (Worker &w : workers) {
        pthread_mutex_init(&w.ctx.mutex, nullptr);
        pthread_cond_init(&w.ctx.cond, nullptr);
        // The context has to be complete before the thread starts, since poll_init may use it at
        // once.
        w.ctx.ready = 0;
        w.thread = std::thread([&w] {
            // Assigned before poll_init makes the thread reachable, so finish_worker finds it set.
            w.id = pthread_self();
            poll_init(&w.ctx);
            while (!w.done)
                poll_run_once(UINT64_MAX);
        });
    }
    for (Worker &w : workers) {
        // Sending before the target has registered would fail the "fd >= 0" assertion, so the wait
        // has to come first.
        poll_init_wait(&w.ctx);
        EXPECT_EQ(1, w.ctx.ready);
        poll_thunk_to_thread(w.thread.native_handle(), finish_worker, &w, nullptr);
    }
    std::vector<pthread_t> ids;
    for (Worker &w : workers) {
        // The handle is copied before join, after which the std::thread no longer refers to a
        // thread.
        ids.push_back(w.thread.native_handle());
        w.thread.join();
        EXPECT_TRUE(w.ran_on_itself);
        pthread_mutex_destroy(&w.ctx.mutex);
        pthread_cond_destroy(&w.ctx.cond);
    }
    for (pthread_t id : ids)
        EXPECT_EQ(0u, registry_entries_of(id));
}

// ---- misuse ---------------------------------------------------------------------------

int own_thunk_write_end()
{
    // Scans from the end to find the calling thread's newest entry, which matters after a second
    // poll_init. With a count of 2 it visits 1 and then 0; with 0 the body is skipped.
    for (uint32_t i = thunk_fds.count; i-- > 0;) {
        const thunk_fd_entry &e = static_cast<thunk_fd_entry *>(thunk_fds.items)[i];
        if (pthread_equal(e.thread, pthread_self()))
            return e.fd;
    }
    return -1;
}

// Slot 0 holds the read end of the loop's thunk pipe. Once it is closed from inside a thunk, the
// loop's next read fails with an error other than EAGAIN.
void close_own_thunk_read_end(void *, void *) { close(fd_entries()[0].fd); }
void nothing(void *, void *) {}

// Meant for a death-test child, as the lowered hard limit stays with the process. With 3, just the
// numbers 0 to 2 are allowed, and these are normally taken by the standard streams.
void limit_descriptors_to(rlim_t n)
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = n;
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PollDeathTest, MisuseAbortsWithItsAssertion)
{
    // Keeps the bystander alive until every case has run, so its id belongs to a live thread that
    // has no registry entry.
    std::promise<void> release;
    std::thread bystander([f = release.get_future()]() mutable { f.wait(); }); // never ran poll_init
    pthread_t bystander_id = bystander.native_handle();
    pthread_t ended{};
    // Yields the id of a thread that did have a loop but has ended, so its registry entry is gone.
    OnFreshLoop([&] { ended = pthread_self(); });

    struct Case {
        const char *expr;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"idx >= 0", [] { poll_del_fd(42); }},
        {"idx >= 0", [] { poll_mod_fd(42, POLL_EVENT_READ); }},
        {"fd < FD_SETSIZE", [] { poll_add_fd(FD_SETSIZE, POLL_EVENT_READ, record_fd, nullptr); }},
        {"period_us", [] { poll_add_periodic(0, 10, timer_a, nullptr); }},
        {"cb", [] { poll_add_periodic(10, 10, nullptr, nullptr); }},
        {"cb", [] { poll_del_periodic(nullptr); }},
        {"cb", [] { poll_mod_periodic(10, 10, nullptr, nullptr); }},
        {"fd >= 0", [&] { poll_thunk_to_thread(bystander_id, nothing, nullptr, nullptr); }},
        {"fd >= 0", [&] { poll_thunk_to_thread(ended, nothing, nullptr, nullptr); }},
        {"rv > 0",
         [] {
             // With the write end closed, the write that sends the thunk fails and its result is
             // not positive.
             close(own_thunk_write_end());
             poll_thunk_to_thread(pthread_self(), nothing, nullptr, nullptr);
         }},
        {"rv == sizeof (msg)",
         [] {
             // Five bytes are less than one message, so the loop reads a partial one.
             ASSERT_EQ(5, write(own_thunk_write_end(), "12345", 5));
             poll_run_once(0);
         }},
        {"errno == EAGAIN",
         [] {
             poll_thunk_to_thread(pthread_self(), close_own_thunk_read_end, nullptr, nullptr);
             poll_run_once(0);
         }},
    };
    // Each statement runs in a child process, so neither the loop it sets up nor the damage it
    // does carries over to the next case.
    for (const Case &c : cases)
        EXPECT_DEATH(
            {
                poll_init(nullptr);
                c.misuse();
            },
            assertion(c.expr))
            << c.expr;

    // No descriptor left for the thunk pipe: the reason, then the assertion.
    EXPECT_DEATH(
        {
            limit_descriptors_to(3);
            poll_init(nullptr);
        },
        "poll[.]cpp:[0-9]+ CRIT cannot open the thunk pipe: Too many open files\n.*" + assertion("rv == 0"));

    release.set_value();
    bystander.join();
}

// The child reports its findings through the exit code. The first write end has to be fetched
// before the second poll_init, because the lookup returns the newest entry; a reset loop holds
// nothing but its new thunk pipe.
TEST(PollDeathTest, SecondInitResetsTheLoopAndAppendsARegistryEntry)
{
    // In a child: the first loop's arrays are dropped without being freed.
    EXPECT_EXIT(
        {
            poll_init(nullptr);
            poll_add_fd(10, POLL_EVENT_READ, record_fd, nullptr);
            poll_add_periodic(10, 10, timer_a, nullptr);
            poll_add_idle([](void *) {}, nullptr);
            int first = own_thunk_write_end();
            poll_init(nullptr);
            bool reset = poll_entries.count == 1 && fd_entries()[0].fd != 10 && poll_periodics.count == 0 &&
                         poll_idles.count == 0;
            int second = own_thunk_write_end();
            bool both = registry_entries_of(pthread_self()) == 2 && first != second;
            _exit(reset && both ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- the loop, on a simulated system ----------------------------------------------------

struct Step {
    // With all fields at their defaults, select reports a plain timeout: nothing ready, the clock
    // advanced by exactly the timeout and no processor time used.
    int error = 0;             // select fails with this errno
    std::vector<int> ready;    // descriptors reported readable
    uint64_t late_us = 0;      // extra time passing beyond the timeout
    uint32_t cpu_permille = 0; // processor time used per wall time meanwhile
};
Step failing(int error) { return Step{error, {}, 0, 0}; }
Step ready(int fd) { return Step{0, {fd}, 0, 0}; }
Step late(uint64_t us) { return Step{0, {}, us, 0}; }
Step busy(uint32_t permille) { return Step{0, {}, 0, permille}; }

struct Script {
    std::vector<Step> steps;
    std::vector<std::string> expected; // empty: do not compare
    size_t next = 0;
    std::vector<std::string> trace;
} script;

[[noreturn]] void end_of_script()
{
    // An empty expectation accepts any trace, for tests that look at the way the child dies or at
    // its stderr.
    bool same = script.expected.empty() || script.trace == script.expected;
    if (!same) {
        std::string got, want;
        for (const std::string &s : script.trace)
            got += s + "; ";
        for (const std::string &s : script.expected)
            want += s + "; ";
        fprintf(stderr, "trace:    %s\nexpected: %s\n", got.c_str(), want.c_str());
    }
    // Leaves at once from inside poll_run, without running the destructors of statics or exit
    // handlers.
    _exit(same ? 0 : 1);
}

int scripted_select(int, fd_set *rd, fd_set *wr, fd_set *ex, timeval *timeout)
{
    // An infinite wait counts as 0, so the fake clock then moves just by late_us.
    uint64_t t = timeout ? static_cast<uint64_t>(timeout->tv_sec) * 1000000 + static_cast<uint64_t>(timeout->tv_usec)
                         : 0;
    // Recorded before the check for the end of the script. An expected trace therefore holds one
    // more select than there are steps, and it ends with that select.
    script.trace.push_back(timeout ? "select " + std::to_string(t) : "select inf");
    if (script.next == script.steps.size())
        end_of_script();
    const Step &s = script.steps[script.next++];
    // A failure leaves the clock and the descriptor sets untouched.
    if (s.error) {
        errno = s.error;
        return -1;
    }
    // A timeout of 300000 with late_us 500000 moves the clock by 800000. At 500 per mille, 1000000
    // us of wall time adds 500000 us of processor time.
    uint64_t dt = t + s.late_us;
    sys.now_us += dt;
    sys.cpu_us += dt * s.cpu_permille / 1000;
    FD_ZERO(rd);
    FD_ZERO(wr);
    FD_ZERO(ex);
    for (int fd : s.ready)
        FD_SET(fd, rd);
    return static_cast<int>(s.ready.size());
}

void trace(const std::string &s) { script.trace.push_back(s); }

// In a death-test child: poll_run on a fake clock, with select answering from
// the script; the child exits 0 at the end of the script when the trace of
// selects and callbacks is the expected one.
void run_scripted(const std::function<void()> &setup, std::vector<Step> steps, std::vector<std::string> expected)
{
    script.steps = std::move(steps);
    script.expected = std::move(expected);
    // The simulated system has to be in place before poll_init and poll_run, so that the loop does
    // not mix real and fake times.
    sys.fake_time = true;
    sys.now_us = 5000000000; // the clock has run long before the loop starts
    sys.cpu_us = 0;
    sys.select = scripted_select;
    alarm(120); // a script that never ends fails instead of hanging
    poll_init(nullptr);
    setup();
    // The way out is end_of_script, called from within select, or an abort in the loop.
    poll_run();
}

// Records the name and the period the loop passed in, such as "T1 1000000", which shows whether
// the normal or the loaded period was in use.
void traced_timer(uint64_t period, void *name) { trace(static_cast<const char *>(name) + (" " + std::to_string(period))); }
void traced_idle(void *name) { trace(static_cast<const char *>(name)); }

// The first pass runs A, B and C. D, added by A during that pass, runs in the second, where B is
// gone; the pass after that has just A and C.
TEST(PollLoopDeathTest, IdleCallbacksRunBeforeBlockingOneShotsOnce)
{
    auto setup = [] {
        poll_add_idle(
            [](void *) {
                // A runs on several passes, so without this guard it would add another D each
                // time.
                static bool added;
                trace("A");
                if (!added) // runs from the next pass on
                    poll_add_idle_oneshot(traced_idle, const_cast<char *>("D"));
                added = true;
            },
            nullptr);
        poll_add_idle_oneshot(traced_idle, const_cast<char *>("B"));
        poll_add_idle(traced_idle, const_cast<char *>("C"));
        // 100 need not be open, since the scripted select merely reports it as ready.
        poll_add_fd(100, POLL_EVENT_READ, [](int, int, void *) { trace("fd"); }, nullptr);
    };
    // While descriptors keep being ready the loop polls without blocking and
    // runs no idle callback.
    EXPECT_EXIT(run_scripted(setup, {{}, ready(100), ready(100), {}},
                             {"A", "B", "C", "select inf", "A", "C", "D", "select inf", "fd", "select 0", "fd",
                              "select 0", "A", "C", "select inf"}),
                testing::ExitedWithCode(0), "");
}

TEST(PollLoopDeathTest, TimersFireAndRestartAFullPeriod)
{
    auto setup = [] {
        // The loaded period differs from the normal one, so the trace shows that the normal one is
        // used. After both fire at 1.4 s, T2 fires at 1.7, 2.0 and 2.3 s, which leaves T1 100000
        // us.
        poll_add_periodic(1000000, 5000000, traced_timer, const_cast<char *>("T1"));
        poll_add_periodic(300000, 300000, traced_timer, const_cast<char *>("T2"));
    };
    // The third select returns 500 ms late (at 1.4 s): both fire, and T1
    // waits a full second again (due at 2.4 s, not 2.0 s).
    EXPECT_EXIT(run_scripted(setup, {{}, {}, late(500000), {}, {}, {}},
                             {"select 300000", "T2 300000", "select 300000", "T2 300000", "select 300000",
                              "T1 1000000", "T2 300000", "select 300000", "T2 300000", "select 300000",
                              "T2 300000", "select 300000", "T2 300000", "select 100000"}),
                testing::ExitedWithCode(0), "");
}

TEST(PollLoopDeathTest, TimerAddedByAnIdleCallbackIsWaitedFor)
{
    auto setup = [] {
        // Idle callbacks run before the timeout is worked out, so the first select waits 2000 us.
        // Otherwise it would block without limit.
        poll_add_idle_oneshot(
            [](void *) { poll_add_periodic(2000, 2000, traced_timer, const_cast<char *>("T")); }, nullptr);
    };
    EXPECT_EXIT(run_scripted(setup, {{}}, {"select 2000", "T 2000", "select 2000"}), testing::ExitedWithCode(0),
                "");
}

// The threshold is a percentage that must be exceeded: 500 per mille is 50 percent, above 40 but
// not 60. No use at all does not exceed 0, and with -1 even full use does not count as loaded.
TEST(PollLoopDeathTest, LoadedProcessUsesTheLoadedPeriod)
{
    struct Case {
        int threshold;
        uint32_t cpu_permille;
        bool loaded;
    };
    const Case cases[] = {
        {0, 500, true}, {0, 0, false}, {40, 500, true}, {60, 500, false}, {-1, 1000, false}, {-1, 0, false},
    };
    for (const Case &c : cases) {
        auto setup = [&] {
            poll_set_load_threshold(c.threshold);
            poll_add_periodic(1000000, 3000000, [](uint64_t period, void *) {
                trace("T " + std::to_string(period) + (poll_loaded ? " loaded" : ""));
            }, nullptr);
        };
        // The first sample measures from time 0 and finds the process idle;
        // the second covers one second at the given processor use.
        std::string second = c.loaded ? "T 3000000 loaded" : "T 1000000";
        // The period passed to the callback is also the next countdown, so the following select
        // waits 3 s instead of 1 s when loaded.
        std::string last = c.loaded ? "select 3000000" : "select 1000000";
        EXPECT_EXIT(run_scripted(setup, {busy(c.cpu_permille), busy(c.cpu_permille)},
                                 {"select 1000000", "T 1000000", "select 1000000", second, last}),
                    testing::ExitedWithCode(0), "")
            << "threshold " << c.threshold << " cpu " << c.cpu_permille << "/1000";
    }
}

TEST(PollLoopDeathTest, PeriodicCallbackCannotChangeTimers)
{
    // Lambdas without captures convert to plain function pointers, which can travel through the
    // timer's argument.
    void (*changes[])() = {
        [] { poll_add_periodic(10, 10, timer_b, nullptr); },
        [] { poll_del_periodic(timer_b); },
        [] { poll_mod_periodic(10, 10, timer_b, nullptr); },
    };
    for (auto change : changes) {
        auto setup = [change] {
            poll_add_periodic(10, 10, [](uint64_t, void *arg) { reinterpret_cast<void (*)()>(arg)(); },
                              reinterpret_cast<void *>(change));
        };
        // The first select times out after 10 us and the callback fires. If the change were
        // accepted, the script would run out and the child would exit 0, which EXPECT_DEATH
        // rejects.
        EXPECT_DEATH(run_scripted(setup, {{}, {}}, {}), assertion("poll_loop_state != POLL_PERIODIC_CB"));
    }
}

// ENOMEM and EAGAIN share one count of failures in a row, and the third aborts. EINTR sets the
// count back to 0, and the final log line gives the count reached.
TEST(PollLoopDeathTest, SelectFailuresRetriedOrFatal)
{
    const std::string prefix = "[0-9]{2}Z poll[.]cpp:[0-9]+ ";
    const std::string warn_enomem = prefix + "WARN retrying[.]{3} select failed: Cannot allocate memory\n";
    const std::string warn_eagain = prefix + "WARN retrying[.]{3} select failed: Resource temporarily unavailable\n";
    struct Case {
        const char *name;
        // A 0 becomes a step without an error, so that select succeeds and the next one ends the
        // script.
        std::vector<int> errors; // one select each; 0: succeeds with nothing ready
        bool fatal;
        std::string stderr_re;
    };
    const Case cases[] = {
        {"EINTR without limit", {EINTR, EINTR, EINTR, EINTR, EINTR, 0}, false, "^$"},
        {"two ENOMEM tolerated", {ENOMEM, ENOMEM, 0}, false, "^.*" + warn_enomem + ".*" + warn_enomem + "$"},
        {"EINTR resets the count", {ENOMEM, ENOMEM, EINTR, EAGAIN, EAGAIN, 0}, false, warn_eagain + ".*" + warn_eagain},
        {"third ENOMEM fatal", {ENOMEM, ENOMEM, ENOMEM}, true,
         warn_enomem + ".*" + warn_enomem + ".*" + prefix + "CRIT select failed: Cannot allocate memory select_retry 3\n"},
        {"third EAGAIN fatal", {EAGAIN, ENOMEM, EAGAIN}, true,
         prefix + "CRIT select failed: Resource temporarily unavailable select_retry 3\n"},
        {"other errors fatal at once", {EBADF}, true, prefix + "CRIT select failed: Bad file descriptor select_retry 0\n"},
        {"after a retry", {ENOMEM, EINVAL}, true, prefix + "CRIT select failed: Invalid argument select_retry 1\n"},
    };
    for (const Case &c : cases) {
        std::vector<Step> steps;
        for (int e : c.errors)
            steps.push_back(failing(e));
        // Fatal cases must die from the abort signal. The others have to reach the end of the
        // script and exit 0, with the messages on stderr as the evidence.
        if (c.fatal)
            EXPECT_EXIT(run_scripted([] {}, steps, {}), testing::KilledBySignal(SIGABRT), c.stderr_re) << c.name;
        else
            EXPECT_EXIT(run_scripted([] {}, steps, {}), testing::ExitedWithCode(0), c.stderr_re) << c.name;
    }
}

// Installs no simulated system, so the real select reports the closed descriptor. Exit code 2 for
// a failed pipe cannot be mistaken for the expected signal.
TEST(PollLoopDeathTest, DescriptorClosedUnderTheLoopIsFatal)
{
    EXPECT_EXIT(
        {
            poll_init(nullptr);
            int fds[2];
            if (pipe(fds) != 0)
                _exit(2);
            poll_add_fd(fds[1], POLL_EVENT_WRITE, record_fd, nullptr);
            close(fds[1]);
            poll_run();
        },
        testing::KilledBySignal(SIGABRT), "poll[.]cpp:[0-9]+ CRIT select failed: Bad file descriptor select_retry 0");
}

} // namespace
