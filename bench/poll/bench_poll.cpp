// libpoll against libevent forced onto its select backend, so both pay the
// same system call per pass:
//  - descriptor dispatch: N always-readable pipes, one non-blocking pass per
//    iteration, callbacks per second;
//  - timer dispatch: T timers due on every pass, on a loop thread of its own,
//    timer callbacks per second;
//  - thunk round trip: a function sent to another thread's loop, which sends
//    one back; latency per round trip.
#include "libpoll.h"

#include <benchmark/benchmark.h>
#include <event2/event.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const char *what)
{
    fprintf(stderr, "bench_poll: %s\n", what);
    abort();
}

event_base *select_base()
{
    event_config *cfg = event_config_new();
    for (const char *m : {"epoll", "poll", "devpoll", "kqueue", "evport", "win32"})
        event_config_avoid_method(cfg, m);
    // The monotonic clock at full resolution, as libpoll reads it (the
    // default coarse clock would hold short timers to its 4 ms tick).
    event_config_set_flag(cfg, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_base *base = event_base_new_with_config(cfg);
    event_config_free(cfg);
    if (base == nullptr || strcmp(event_base_get_method(base), "select") != 0)
        die("libevent's select backend is not available");
    return base;
}

// Pipes whose read ends stay readable: one byte written, write end closed.
struct ReadyPipes {
    std::vector<int> fds;
    explicit ReadyPipes(int n)
    {
        for (int i = 0; i < n; ++i) {
            int p[2];
            if (pipe(p) != 0 || write(p[1], "x", 1) != 1)
                die("pipe");
            close(p[1]);
            if (p[0] >= FD_SETSIZE)
                die("descriptor beyond the select set");
            fds.push_back(p[0]);
        }
    }
    ~ReadyPipes()
    {
        for (int fd : fds)
            close(fd);
    }
};

// The benchmark thread's own libpoll loop (for dispatch and round trips).
void ensure_own_loop()
{
    static bool done = (poll_init(nullptr), true);
    (void)done;
}

int64_t dispatched;
void count_fd(int, int, void *) { ++dispatched; }
void count_event(evutil_socket_t, short, void *) { ++dispatched; }

void check_dispatched(benchmark::State &state, int64_t per_iteration)
{
    if (dispatched != static_cast<int64_t>(state.iterations()) * per_iteration)
        state.SkipWithError("a ready descriptor was not dispatched");
    state.SetItemsProcessed(dispatched);
}

// On a thread with a loop of its own: a loop's arrays never shrink, so the
// benchmark thread's loop must not inherit 512 freed slots.
void BM_dispatch_libpoll(benchmark::State &state)
{
    std::thread([&state] {
        poll_init(nullptr);
        ReadyPipes pipes(static_cast<int>(state.range(0)));
        for (int fd : pipes.fds)
            poll_add_fd(fd, POLL_EVENT_READ, count_fd, nullptr);
        dispatched = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(poll_run_once(0));
        check_dispatched(state, state.range(0));
    }).join();
}

void BM_dispatch_libevent(benchmark::State &state)
{
    event_base *base = select_base();
    ReadyPipes pipes(static_cast<int>(state.range(0)));
    std::vector<event *> events;
    for (int fd : pipes.fds) {
        events.push_back(event_new(base, fd, EV_READ | EV_PERSIST, count_event, nullptr));
        event_add(events.back(), nullptr);
    }
    dispatched = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK));
    for (event *ev : events)
        event_free(ev);
    event_base_free(base);
    check_dispatched(state, state.range(0));
}

// ---- loops on threads of their own ------------------------------------------------

// Timer callbacks count here; the benchmark thread sleeps until a target.
std::atomic<uint64_t> fires{0};
std::atomic<uint64_t> fire_target{UINT64_MAX};

void fired()
{
    uint64_t f = fires.fetch_add(1) + 1;
    if (f == fire_target.load())
        fires.notify_all();
}

void wait_for_fires(uint64_t target)
{
    fire_target.store(target);
    for (uint64_t f; (f = fires.load()) < target;)
        fires.wait(f);
}

constexpr uint64_t fires_per_iteration = 2000;

void run_timer_benchmark(benchmark::State &state)
{
    uint64_t start = fires.load();
    uint64_t target = start;
    for (auto _ : state) {
        target += fires_per_iteration;
        wait_for_fires(target);
    }
    state.SetItemsProcessed(static_cast<int64_t>(fires.load() - start));
}

// A libpoll loop running poll_run for the whole program, driven by thunks.
struct PollWorker {
    pthread_t id{};
    PollWorker()
    {
        poll_init_ctx ctx;
        pthread_mutex_init(&ctx.mutex, nullptr);
        pthread_cond_init(&ctx.cond, nullptr);
        ctx.ready = 0;
        std::thread([this, &ctx] {
            prctl(PR_SET_TIMERSLACK, 1UL); // both loops: short select timeouts stay short
            id = pthread_self();
            poll_init(&ctx);
            poll_run();
        }).detach();
        poll_init_wait(&ctx);
    }
};

PollWorker &poll_worker()
{
    static PollWorker worker;
    return worker;
}

void poll_timer_fired(uint64_t, void *) { fired(); }

void add_poll_timers(void *n, void *)
{
    for (uintptr_t i = 0; i < reinterpret_cast<uintptr_t>(n); ++i)
        poll_add_periodic(1, 1, poll_timer_fired, nullptr);
}

void del_poll_timers(void *n, void *)
{
    for (uintptr_t i = 0; i < reinterpret_cast<uintptr_t>(n); ++i)
        poll_del_periodic(poll_timer_fired);
}

void BM_timers_libpoll(benchmark::State &state)
{
    void *n = reinterpret_cast<void *>(static_cast<uintptr_t>(state.range(0)));
    poll_thunk_to_thread(poll_worker().id, add_poll_timers, n, nullptr);
    run_timer_benchmark(state);
    poll_thunk_to_thread(poll_worker().id, del_poll_timers, n, nullptr);
}

std::atomic<bool> stop_libevent{false};

void libevent_timer_fired(evutil_socket_t, short, void *arg)
{
    fired();
    if (stop_libevent.load())
        event_del(static_cast<event *>(arg)); // the loop ends with its last event
}

void BM_timers_libevent(benchmark::State &state)
{
    stop_libevent = false;
    std::thread loop([n = state.range(0)] {
        prctl(PR_SET_TIMERSLACK, 1UL);
        event_base *base = select_base();
        std::vector<event *> events;
        const timeval every{0, 1};
        for (int64_t i = 0; i < n; ++i) {
            events.push_back(event_new(base, -1, EV_PERSIST, libevent_timer_fired, nullptr));
            event_assign(events.back(), base, -1, EV_PERSIST, libevent_timer_fired, events.back());
            event_add(events.back(), &every);
        }
        event_base_dispatch(base);
        for (event *ev : events)
            event_free(ev);
        event_base_free(base);
    });
    run_timer_benchmark(state);
    stop_libevent = true;
    loop.join();
}

// ---- thunk round trip ---------------------------------------------------------------

pthread_t bench_thread;
bool pong_seen;

void pong(void *, void *) { pong_seen = true; }
void ping(void *, void *) { poll_thunk_to_thread(bench_thread, pong, nullptr, nullptr); }

void BM_round_trip_libpoll(benchmark::State &state)
{
    ensure_own_loop();
    bench_thread = pthread_self();
    pthread_t worker = poll_worker().id;
    for (auto _ : state) {
        pong_seen = false;
        poll_thunk_to_thread(worker, ping, nullptr, nullptr);
        while (!pong_seen)
            poll_run_once(UINT64_MAX);
    }
}

// The same mechanism written on libevent: a pipe per loop carrying
// {function, a, b} records, read on the loop's thread until EAGAIN.
struct Message {
    void (*fn)(void *, void *);
    void *a, *b;
};

struct EventMailbox {
    int rd = -1, wr = -1;
    event *ev = nullptr;
    void open(event_base *base)
    {
        int p[2];
        if (pipe(p) != 0)
            die("pipe");
        rd = p[0];
        wr = p[1];
        fcntl(rd, F_SETFL, fcntl(rd, F_GETFL) | O_NONBLOCK);
        ev = event_new(base, rd, EV_READ | EV_PERSIST, drain, this);
        event_add(ev, nullptr);
    }
    void close_all()
    {
        event_free(ev);
        ::close(rd);
        ::close(wr);
    }
    void send(void (*fn)(void *, void *), void *a, void *b) const
    {
        Message m{fn, a, b};
        ssize_t rv;
        do
            rv = write(wr, &m, sizeof m);
        while (rv < 0 && errno == EINTR);
        if (rv != sizeof m)
            die("write");
    }
    static void drain(evutil_socket_t fd, short, void *)
    {
        Message m;
        while (read(fd, &m, sizeof m) == sizeof m)
            m.fn(m.a, m.b);
    }
};

EventMailbox bench_mailbox, worker_mailbox;

void event_pong(void *, void *) { pong_seen = true; }
void event_ping(void *, void *) { bench_mailbox.send(event_pong, nullptr, nullptr); }
void event_stop(void *, void *) { event_del(worker_mailbox.ev); }

void BM_round_trip_libevent(benchmark::State &state)
{
    event_base *base = select_base();
    bench_mailbox.open(base);
    std::atomic<bool> ready{false};
    std::thread loop([&ready] {
        event_base *worker_base = select_base();
        worker_mailbox.open(worker_base);
        ready = true;
        event_base_dispatch(worker_base);
        worker_mailbox.close_all();
        event_base_free(worker_base);
    });
    while (!ready)
        std::this_thread::yield();
    for (auto _ : state) {
        pong_seen = false;
        worker_mailbox.send(event_ping, nullptr, nullptr);
        while (!pong_seen)
            event_base_loop(base, EVLOOP_ONCE);
    }
    worker_mailbox.send(event_stop, nullptr, nullptr);
    loop.join();
    bench_mailbox.close_all();
    event_base_free(base);
}

} // namespace

BENCHMARK(BM_dispatch_libpoll)->Arg(1)->Arg(64)->Arg(512);
BENCHMARK(BM_dispatch_libevent)->Arg(1)->Arg(64)->Arg(512);
BENCHMARK(BM_timers_libpoll)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_timers_libevent)->Arg(1)->Arg(64)->UseRealTime();
BENCHMARK(BM_round_trip_libpoll)->UseRealTime();
BENCHMARK(BM_round_trip_libevent)->UseRealTime();

BENCHMARK_MAIN();
