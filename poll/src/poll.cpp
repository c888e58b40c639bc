// Per-thread select event loop.
//
// Each thread's descriptors, timers and idle callbacks live in thread-local
// arrays that only that thread touches, so the loop itself needs no lock.
// Freed slots are reused in place rather than compacted, so indices stay
// stable while callbacks run and register or unregister.  The registry of
// thunk pipes is the one structure threads change concurrently; a mutex
// guards it.
#include "libpoll.h"
#include "log_facility.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(poll_thunk_msg) == 12, "a thunk is one 12-byte pipe write");
static_assert(offsetof(poll_thunk_msg, a) == 4 && offsetof(poll_thunk_msg, b) == 8);
#endif
static_assert(sizeof(poll_thunk_msg) <= PIPE_BUF, "pipe writes of a thunk must be atomic");

__thread poll_array poll_entries;
__thread poll_array poll_periodics;
__thread poll_array poll_idles;
__thread int32_t poll_loop_state;
__thread uint8_t poll_fd_loop_restart;

poll_array thunk_fds;
uint8_t poll_loaded;
int32_t poll_load_threshold;

namespace {

constexpr uint64_t NO_TIMEOUT = UINT64_MAX;
constexpr uint64_t US_PER_S = 1000000;

// Guards thunk_fds: poll_init appends (and may move the items) while other
// threads look up their targets.
pthread_mutex_t thunk_fds_lock = PTHREAD_MUTEX_INITIALIZER;
bool thunk_fds_started;

pthread_once_t thread_end_once = PTHREAD_ONCE_INIT;
pthread_key_t thread_end_key;

// Last load sample: monotonic time and the process's resource usage then.
struct timeval last_sample_time;
struct rusage last_sample_usage;

template <class T> T *items_of(const poll_array &a) { return static_cast<T *>(a.items); }

// Appends one uninitialised entry and returns its index.  An array that
// cannot grow leaves the loop unable to keep its registrations: give up.
template <class T> uint32_t array_append(poll_array &a, const char *name)
{
    if (a.count == a.capacity) {
        uint32_t capacity = a.capacity == 0 ? 2 : a.capacity * 2;
        void *items = nullptr;
        if (capacity > a.capacity && capacity <= SIZE_MAX / sizeof(T))
            items = realloc(a.items, size_t{capacity} * sizeof(T));
        if (items == nullptr) {
            LOG_FACILITY_LOG(LOG_LEVEL_CRIT, "CRIT cannot grow %s to %u entries\n", name, capacity);
            abort();
        }
        a.items = items;
        a.capacity = capacity;
    }
    return a.count++;
}

// Index of the first entry watching fd; for fd -1 a free slot, appended when
// there is none.  -1 when fd is not watched.
int poll_find_fd(int fd)
{
    poll_fd_entry *e = items_of<poll_fd_entry>(poll_entries);
    for (uint32_t i = 0; i < poll_entries.count; ++i)
        if (e[i].fd == fd)
            return static_cast<int>(i);
    if (fd != -1)
        return -1;
    uint32_t idx = array_append<poll_fd_entry>(poll_entries, "poll_entries");
    items_of<poll_fd_entry>(poll_entries)[idx] = poll_fd_entry{-1, 0, nullptr, nullptr};
    return static_cast<int>(idx);
}

// Same for timers, keyed by callback; null asks for a free slot.
int poll_find_periodic(poll_periodic_cb cb)
{
    poll_periodic_entry *e = items_of<poll_periodic_entry>(poll_periodics);
    for (uint32_t i = 0; i < poll_periodics.count; ++i)
        if (e[i].cb == cb)
            return static_cast<int>(i);
    if (cb != nullptr)
        return -1;
    uint32_t idx = array_append<poll_periodic_entry>(poll_periodics, "poll_periodics");
    items_of<poll_periodic_entry>(poll_periodics)[idx] = poll_periodic_entry{0, 0, 0, nullptr, nullptr};
    return static_cast<int>(idx);
}

void append_idle(poll_idle_cb cb, void *arg, uint8_t oneshot)
{
    uint32_t idx = array_append<poll_idle_entry>(poll_idles, "poll_idles");
    items_of<poll_idle_entry>(poll_idles)[idx] = poll_idle_entry{cb, arg, oneshot};
}

// Runs the functions other threads sent through this thread's pipe.  The
// read end is non-blocking, so the pipe is drained until it reports EAGAIN.
void thunk_cb(int fd, int, void *)
{
    poll_thunk_msg msg;
    ssize_t rv;
    while ((rv = read(fd, &msg, sizeof msg)) > 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        assert(rv == sizeof (msg));
#pragma GCC diagnostic pop
        msg.fn(msg.a, msg.b);
    }
    assert(errno == EAGAIN);
}

// A thread that ran poll_init has ended: drop its registry entries so that a
// later thread given the same identifier is found, and a thunk to the ended
// thread aborts instead of vanishing into a pipe nobody reads.  The pipe
// stays open: a sender that looked the entry up just before may still write
// to it, and must not hit a descriptor number reused for something else.
void thread_ended(void *)
{
    pthread_t self = pthread_self();
    pthread_mutex_lock(&thunk_fds_lock);
    thunk_fd_entry *e = items_of<thunk_fd_entry>(thunk_fds);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < thunk_fds.count; ++i)
        if (!pthread_equal(e[i].thread, self))
            e[kept++] = e[i];
    thunk_fds.count = kept;
    pthread_mutex_unlock(&thunk_fds_lock);
    // Nobody else can reach this thread's arrays any more.
    for (poll_array *a : {&poll_entries, &poll_periodics, &poll_idles}) {
        free(a->items);
        *a = poll_array{0, 0, nullptr};
    }
}

void make_thread_end_key() { pthread_key_create(&thread_end_key, thread_ended); }

uint64_t monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * US_PER_S + static_cast<uint64_t>(ts.tv_nsec / 1000);
}

uint64_t timeval_us(const timeval &tv)
{
    return static_cast<uint64_t>(tv.tv_sec) * US_PER_S + static_cast<uint64_t>(tv.tv_usec);
}

// Decides once a second whether the process counts as loaded: CPU time used
// since the last sample, in percent of the wall time, above the threshold.
// Called on every pass: the clock is read first so that the resource usage,
// a real system call, is read only when a sample is due.
void poll_sample_load()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval now{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};

    int64_t elapsed = static_cast<int64_t>(now.tv_sec - last_sample_time.tv_sec) * static_cast<int64_t>(US_PER_S) +
                      (now.tv_usec - last_sample_time.tv_usec);
    if (elapsed <= 999999)
        return;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    uint64_t cpu = timeval_us(usage.ru_utime) + timeval_us(usage.ru_stime) -
                   timeval_us(last_sample_usage.ru_utime) - timeval_us(last_sample_usage.ru_stime);
    uint64_t load = cpu * 100 / static_cast<uint64_t>(elapsed);
    // Compared unsigned: a negative threshold becomes huge and never trips.
    poll_loaded = load > static_cast<uint64_t>(static_cast<int64_t>(poll_load_threshold));
    last_sample_usage = usage;
    last_sample_time = now;
}

uint64_t next_timeout_us()
{
    uint64_t next = NO_TIMEOUT;
    const poll_periodic_entry *t = items_of<poll_periodic_entry>(poll_periodics);
    for (uint32_t i = 0; i < poll_periodics.count; ++i)
        if (t[i].cb != nullptr && t[i].remaining_us < next)
            next = t[i].remaining_us;
    return next;
}

void run_idles()
{
    uint32_t n = poll_idles.count; // callbacks added now run from the next pass on
    for (uint32_t i = 0; i < n;) {
        poll_idle_entry e = items_of<poll_idle_entry>(poll_idles)[i];
        e.cb(e.arg);
        if (!e.oneshot) {
            ++i;
            continue;
        }
        poll_idle_entry *items = items_of<poll_idle_entry>(poll_idles); // the callback may have moved them
        memmove(&items[i], &items[i + 1], (poll_idles.count - i - 1) * sizeof *items);
        --poll_idles.count;
        --n;
    }
}

void run_periodics(uint64_t last)
{
    for (uint32_t i = 0; i < poll_periodics.count; ++i) {
        // Timers cannot be added or removed in this phase, so t stays valid.
        poll_periodic_entry *t = &items_of<poll_periodic_entry>(poll_periodics)[i];
        if (t->cb == nullptr)
            continue;
        uint64_t elapsed = monotonic_us() - last;
        if (elapsed < t->remaining_us) {
            t->remaining_us -= elapsed;
            continue;
        }
        uint64_t period = poll_loaded ? t->loaded_period_us : t->period_us;
        t->cb(period, t->arg);
        t->remaining_us = period; // a late timer still waits a full period
    }
}

// The pipe through which other threads send this thread functions, its read
// end non-blocking (thunk_cb drains it until EAGAIN): 0, or -1 with errno set
// and nothing left open.
int open_thunk_pipe(int fds[2])
{
    int flags;
    int err;
    if (pipe(fds) != 0)
        return -1;
    flags = fcntl(fds[0], F_GETFL);
    if (flags == -1 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == -1)
        goto fail;
    return 0;

fail:
    err = errno;
    close(fds[0]);
    close(fds[1]);
    errno = err;
    return -1;
}

[[noreturn]] void select_fatal(int rc, int select_retry)
{
    LOG_FACILITY_LOG(LOG_LEVEL_CRIT, "CRIT select failed: %s select_retry %d\n", strerror(-rc), select_retry);
    abort();
}

} // namespace

void poll_init(poll_init_ctx *ctx)
{
    pthread_once(&thread_end_once, make_thread_end_key);

    poll_entries = poll_array{0, 0, nullptr};
    poll_periodics = poll_array{0, 0, nullptr};
    poll_idles = poll_array{0, 0, nullptr};
    poll_loop_state = POLL_NO_CB;
    poll_fd_loop_restart = 0;

    int fds[2];
    int rv = open_thunk_pipe(fds);
    if (rv != 0)
        LOG_FACILITY_LOG(LOG_LEVEL_CRIT, "CRIT cannot open the thunk pipe: %s\n", strerror(errno));
    assert(rv == 0);

    pthread_mutex_lock(&thunk_fds_lock);
    if (!thunk_fds_started) {
        thunk_fds = poll_array{0, 0, nullptr};
        thunk_fds_started = true;
    }
    uint32_t idx = array_append<thunk_fd_entry>(thunk_fds, "thunk_fds");
    items_of<thunk_fd_entry>(thunk_fds)[idx] = thunk_fd_entry{pthread_self(), fds[1]};
    pthread_mutex_unlock(&thunk_fds_lock);
    pthread_setspecific(thread_end_key, &thread_end_key); // any non-null value arms thread_ended

    poll_add_fd(fds[0], POLL_EVENT_READ, thunk_cb, nullptr);

    if (ctx != nullptr) {
        pthread_mutex_lock(&ctx->mutex);
        ctx->ready = 1;
        pthread_cond_signal(&ctx->cond);
        pthread_mutex_unlock(&ctx->mutex);
    }
}

void poll_init_wait(poll_init_ctx *ctx)
{
    pthread_mutex_lock(&ctx->mutex);
    while (ctx->ready != 1)
        pthread_cond_wait(&ctx->cond, &ctx->mutex);
    pthread_mutex_unlock(&ctx->mutex);
}

void poll_set_load_threshold(int percent) { poll_load_threshold = percent; }

void poll_add_fd(int fd, int events, poll_fd_cb cb, void *arg)
{
    // FD_SET on a larger descriptor would write past the end of the set.
    assert(fd < FD_SETSIZE);
    int idx = poll_find_fd(-1);
    assert(idx >= 0);
    items_of<poll_fd_entry>(poll_entries)[idx] = poll_fd_entry{fd, static_cast<uint32_t>(events), cb, arg};
    if (poll_loop_state == POLL_FD_CB)
        poll_fd_loop_restart = 1;
}

void poll_del_fd(int fd)
{
    int idx = poll_find_fd(fd);
    assert(idx >= 0);
    items_of<poll_fd_entry>(poll_entries)[idx].fd = -1;
    if (poll_loop_state == POLL_FD_CB)
        poll_fd_loop_restart = 1;
}

void poll_mod_fd(int fd, int events)
{
    int idx = poll_find_fd(fd);
    assert(idx >= 0);
    items_of<poll_fd_entry>(poll_entries)[idx].events = static_cast<uint32_t>(events);
}

void poll_add_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg)
{
    assert(period_us);
    assert(cb);
    assert(poll_loop_state != POLL_PERIODIC_CB);
    int idx = poll_find_periodic(nullptr);
    assert(idx >= 0);
    items_of<poll_periodic_entry>(poll_periodics)[idx] =
        poll_periodic_entry{period_us, loaded_period_us, period_us, cb, arg};
}

void poll_del_periodic(poll_periodic_cb cb)
{
    assert(cb);
    assert(poll_loop_state != POLL_PERIODIC_CB);
    int idx = poll_find_periodic(cb);
    if (idx >= 0)
        items_of<poll_periodic_entry>(poll_periodics)[idx].cb = nullptr;
}

void poll_mod_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg)
{
    assert(cb);
    assert(poll_loop_state != POLL_PERIODIC_CB);
    int idx = poll_find_periodic(cb);
    if (idx < 0) {
        if (period_us != 0)
            poll_add_periodic(period_us, loaded_period_us, cb, arg);
        return;
    }
    if (period_us == 0) {
        poll_del_periodic(cb);
        return;
    }
    poll_periodic_entry &t = items_of<poll_periodic_entry>(poll_periodics)[idx];
    t.arg = arg;
    t.period_us = period_us;
    t.loaded_period_us = loaded_period_us;
    t.remaining_us = period_us;
}

void poll_add_idle(poll_idle_cb cb, void *arg) { append_idle(cb, arg, 0); }

void poll_add_idle_oneshot(poll_idle_cb cb, void *arg) { append_idle(cb, arg, 1); }

void poll_thunk_to_thread(pthread_t thread, poll_thunk_fn fn, void *a, void *b)
{
    int fd = -1;
    pthread_mutex_lock(&thunk_fds_lock);
    const thunk_fd_entry *e = items_of<thunk_fd_entry>(thunk_fds);
    for (uint32_t i = 0; i < thunk_fds.count; ++i) {
        if (pthread_equal(e[i].thread, thread)) {
            fd = e[i].fd;
            break;
        }
    }
    pthread_mutex_unlock(&thunk_fds_lock);
    assert(fd >= 0);

    // One write of less than PIPE_BUF bytes: messages of concurrent senders
    // never interleave.  The write end blocks, so a full pipe holds the sender.
    poll_thunk_msg msg{fn, a, b};
    ssize_t rv;
    do
        rv = write(fd, &msg, sizeof msg);
    while (rv < 0 && errno == EINTR);
    assert(rv > 0);
}

int poll_run_once(uint64_t timeout_us)
{
    timeval tv{};
    timeval *timeout = nullptr;
    if (timeout_us != NO_TIMEOUT) {
        tv.tv_sec = static_cast<time_t>(timeout_us / US_PER_S);
        tv.tv_usec = static_cast<suseconds_t>(timeout_us % US_PER_S);
        timeout = &tv;
    }

    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    int largest = 0;
    const poll_fd_entry *e = items_of<poll_fd_entry>(poll_entries);
    for (uint32_t i = 0; i < poll_entries.count; ++i) {
        int fd = e[i].fd;
        if (fd < 0)
            continue;
        bool watched = false;
        if (e[i].events & POLL_EVENT_READ) {
            FD_SET(fd, &rd);
            watched = true;
        }
        if (e[i].events & POLL_EVENT_WRITE) {
            FD_SET(fd, &wr);
            watched = true;
        }
        if (e[i].events & POLL_EVENT_EXCEPT) {
            FD_SET(fd, &ex);
            watched = true;
        }
        if (watched && fd > largest)
            largest = fd;
    }

    int rv = select(largest + 1, &rd, &wr, &ex, timeout);
    if (rv < 0)
        return -errno;

    // select counts a descriptor once per set, the countdown drops once per
    // callback: it may stay above zero, and the scan then runs to the end.
    int countdown = rv;
    poll_loop_state = POLL_FD_CB;
    for (uint32_t i = 0; i < poll_entries.count; ++i) {
        // A copy: a callback that registers may move the array.
        poll_fd_entry entry = items_of<poll_fd_entry>(poll_entries)[i];
        if (entry.fd < 0)
            continue;
        int ready = 0;
        if (FD_ISSET(entry.fd, &rd))
            ready |= POLL_EVENT_READ;
        if (FD_ISSET(entry.fd, &wr))
            ready |= POLL_EVENT_WRITE;
        if (FD_ISSET(entry.fd, &ex))
            ready |= POLL_EVENT_EXCEPT;
        if (ready != 0) {
            entry.cb(entry.fd, ready, entry.arg);
            --countdown;
        }
        if (countdown == 0)
            break;
        // The array changed under the scan: what is still ready is reported
        // again by the next select.
        if (poll_fd_loop_restart) {
            poll_fd_loop_restart = 0;
            break;
        }
    }
    poll_loop_state = POLL_NO_CB;
    return rv;
}

void poll_run(void)
{
    int rc = 0;
    int select_retry = 0;
    uint64_t last = monotonic_us();
    for (;;) {
        if (rc == 0) {
            // Nothing was ready last time: run the idle callbacks, then block
            // until the nearest timer is due.  The timeout is taken after the
            // idle callbacks so that a timer one of them adds is waited for.
            poll_loop_state = POLL_IDLE_CB;
            run_idles();
            poll_loop_state = POLL_NO_CB;
            select_retry = 0;
            rc = poll_run_once(next_timeout_us());
        } else {
            if (rc > 0 || rc == -EINTR) {
                select_retry = 0;
            } else if (rc == -ENOMEM || rc == -EAGAIN) {
                if (select_retry++ > 1)
                    select_fatal(rc, select_retry);
                LOG_FACILITY_LOG(LOG_LEVEL_WARN, "WARN retrying... select failed: %s\n", strerror(-rc));
            } else {
                select_fatal(rc, select_retry);
            }
            // Keep serving without blocking until a select finds nothing.
            rc = poll_run_once(0);
        }

        poll_sample_load();

        poll_loop_state = POLL_PERIODIC_CB;
        run_periodics(last);
        poll_loop_state = POLL_NO_CB;
        last = monotonic_us();
    }
}
