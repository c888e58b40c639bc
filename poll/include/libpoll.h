/* Per-thread event loop on select (libpoll).
 *
 * A thread calls poll_init once, registers descriptor callbacks, periodic
 * timers and idle callbacks on its own loop, then calls poll_run, which never
 * returns (or drives the loop itself with poll_run_once).  All loop state is
 * thread-local; the only cross-thread call is poll_thunk_to_thread, which
 * makes another thread's loop call a function.  Registration functions act
 * on the calling thread's loop only.  Misuse aborts through assert.  The
 * library logs through the host's log facility (_log_log, _log_datestamp,
 * _min_log_level), which the process provides. */
#ifndef LIBPOLL_H
#define LIBPOLL_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POLL_API __attribute__((visibility("default")))

/* Event mask bits of a watched descriptor. */
enum { POLL_EVENT_READ = 1, POLL_EVENT_WRITE = 2, POLL_EVENT_EXCEPT = 4 };

/* Values of poll_loop_state: which kind of callback the loop is running. */
enum { POLL_NO_CB = 0, POLL_FD_CB = 1, POLL_PERIODIC_CB = 2, POLL_IDLE_CB = 3 };

/* Called with the descriptor, the mask of its ready events and the user pointer. */
typedef void (*poll_fd_cb)(int fd, int events, void *arg);
/* Called with the period in force (microseconds) and the user pointer. */
typedef void (*poll_periodic_cb)(uint64_t period_us, void *arg);
typedef void (*poll_idle_cb)(void *arg);
/* A function sent to another thread's loop, called there with a and b. */
typedef void (*poll_thunk_fn)(void *a, void *b);

/* Growable array; count includes free slots.  Never shrinks. */
typedef struct poll_array {
    uint32_t count;
    uint32_t capacity;
    void *items;
} poll_array;

typedef struct poll_fd_entry {
    int32_t fd; /* -1: free slot */
    uint32_t events;
    poll_fd_cb cb;
    void *arg;
} poll_fd_entry;

typedef struct poll_periodic_entry {
    uint64_t period_us;
    uint64_t loaded_period_us; /* period while poll_loaded is set */
    uint64_t remaining_us;
    poll_periodic_cb cb; /* null: free slot */
    void *arg;
} poll_periodic_entry;

typedef struct poll_idle_entry {
    poll_idle_cb cb;
    void *arg;
    uint8_t oneshot;
} poll_idle_entry;

/* One per initialised thread: where to write functions sent to it. */
typedef struct thunk_fd_entry {
    pthread_t thread;
    int fd;
} thunk_fd_entry;

/* The message written into a thread's thunk pipe. */
typedef struct poll_thunk_msg {
    poll_thunk_fn fn;
    void *a;
    void *b;
} poll_thunk_msg;

/* Lets a thread wait until another has run poll_init.  The caller initialises
 * mutex and cond and clears ready. */
typedef struct poll_init_ctx {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t ready;
} poll_init_ctx;

/* Per-thread loop state. */
POLL_API extern __thread poll_array poll_entries;   /* of poll_fd_entry */
POLL_API extern __thread poll_array poll_periodics; /* of poll_periodic_entry */
POLL_API extern __thread poll_array poll_idles;     /* of poll_idle_entry */
POLL_API extern __thread int32_t poll_loop_state;   /* POLL_NO_CB ... */
POLL_API extern __thread uint8_t poll_fd_loop_restart;

/* Process-wide state.  thunk_fds changes under a lock inside the library
 * (poll_init appends, a thread's entries go when the thread ends): read it
 * only while no other thread can be starting or ending a loop. */
POLL_API extern poll_array thunk_fds; /* of thunk_fd_entry */
POLL_API extern uint8_t poll_loaded;
POLL_API extern int32_t poll_load_threshold;

/* Initialises the calling thread's loop and registers the thread for
 * poll_thunk_to_thread; then sets ctx->ready and signals ctx->cond (ctx may be null). */
POLL_API void poll_init(poll_init_ctx *ctx);

/* Blocks until ctx->ready is set by the poll_init of another thread. */
POLL_API void poll_init_wait(poll_init_ctx *ctx);

/* Above this CPU load (percent of one processor, sampled once a second) the
 * process counts as loaded and timers use their loaded period; -1: never. */
POLL_API void poll_set_load_threshold(int percent);

/* Watches fd (below FD_SETSIZE) for the POLL_EVENT_* bits of events. */
POLL_API void poll_add_fd(int fd, int events, poll_fd_cb cb, void *arg);

/* Stops watching the first entry of fd; fd must be watched. */
POLL_API void poll_del_fd(int fd);

/* Replaces the event mask of the first entry of fd; fd must be watched. */
POLL_API void poll_mod_fd(int fd, int events);

/* Adds a timer that fires every period_us (loaded_period_us while loaded),
 * first period_us from now.  A timer is known by its callback. */
POLL_API void poll_add_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg);

/* Removes the first timer with callback cb; an unknown callback is ignored. */
POLL_API void poll_del_periodic(poll_periodic_cb cb);

/* Changes the timer of cb and restarts its countdown; adds it when unknown;
 * period_us 0 removes it. */
POLL_API void poll_mod_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg);

/* Runs cb(arg) each time the loop is about to block. */
POLL_API void poll_add_idle(poll_idle_cb cb, void *arg);

/* Runs cb(arg) once, the next time the loop is about to block. */
POLL_API void poll_add_idle_oneshot(poll_idle_cb cb, void *arg);

/* Makes the loop of thread (which must have run poll_init and not ended)
 * call fn(a, b) on that thread.  May block while that thread's pipe is full. */
POLL_API void poll_thunk_to_thread(pthread_t thread, poll_thunk_fn fn, void *a, void *b);

/* One select pass (timeout_us UINT64_MAX: no limit) and dispatch of the ready
 * descriptors.  Returns select's result, or -errno when select fails. */
POLL_API int poll_run_once(uint64_t timeout_us);

/* Runs the loop for ever: idle callbacks, descriptors, timers.  Returns only
 * by aborting the process on a select failure it cannot retry. */
POLL_API void poll_run(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
