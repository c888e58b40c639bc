/**
 * @file libpoll.h
 * @brief Per-thread event loop on select (libpoll).
 */
#ifndef LIBPOLL_H
#define LIBPOLL_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup poll libpoll
 * @brief Per-thread event loop on select: descriptors, periodic timers, idle callbacks, calls sent from other threads.
 *
 * A thread calls poll_init() once, registers descriptor callbacks, periodic
 * timers and idle callbacks on its own loop, then calls poll_run(), which never
 * returns.  poll_run_once() is one select pass over the descriptors only: it runs
 * no timers and no idle callbacks (and takes no load sample); a program that
 * drives the loop itself with it must run its timers itself.
 *
 * Threads: all loop state is thread-local and registration functions act on
 * the calling thread's loop only; the only cross-thread call is
 * poll_thunk_to_thread(), which makes another thread's loop call a function.
 * Misuse (an unknown descriptor, a full descriptor set, a thread without a
 * loop) aborts through assert.  Nothing is ever torn down.
 *
 * Logging: the library logs through the host's log facility, three symbols it
 * leaves undefined for the process to provide: `_log_log`, `_log_datestamp` and
 * `_min_log_level` (log_facility.h).  The switch daemon provides them; any other
 * program links libhostlog, our stand-in (`pkg-config --libs libpoll libhostlog`,
 * or the CMake targets swcp::poll and swcp::hostlog), or defines the three itself.
 * `pkg-config --libs libpoll` alone does not link.  See @ref libpoll_outside.
 * @{
 */

/** @brief Marks a function or variable exported by libpoll. */
#define POLL_API __attribute__((visibility("default")))

/** @brief Event mask bits of a watched descriptor. */
enum {
    POLL_EVENT_READ = 1,  /**< readable */
    POLL_EVENT_WRITE = 2, /**< writable */
    POLL_EVENT_EXCEPT = 4 /**< exceptional condition */
};

/** @brief Values of poll_loop_state: which kind of callback the loop is running. */
enum {
    POLL_NO_CB = 0,       /**< none */
    POLL_FD_CB = 1,       /**< descriptor callbacks */
    POLL_PERIODIC_CB = 2, /**< timers */
    POLL_IDLE_CB = 3      /**< idle callbacks */
};

/** @brief Descriptor callback: the descriptor, the mask of its ready events and the user pointer. */
typedef void (*poll_fd_cb)(int fd, int events, void *arg);
/** @brief Timer callback: the period in force (microseconds) and the user pointer. */
typedef void (*poll_periodic_cb)(uint64_t period_us, void *arg);
/** @brief Idle callback: the user pointer. */
typedef void (*poll_idle_cb)(void *arg);
/** @brief A function sent to another thread's loop, called there with a and b. */
typedef void (*poll_thunk_fn)(void *a, void *b);

/** @brief Growable array; never shrinks. */
typedef struct poll_array {
    uint32_t count;    /**< slots in use, free slots included */
    uint32_t capacity; /**< slots allocated */
    void *items;       /**< the slots */
} poll_array;

/** @brief A watched descriptor. */
typedef struct poll_fd_entry {
    int32_t fd;      /**< the descriptor; -1: free slot */
    uint32_t events; /**< POLL_EVENT_* bits watched */
    poll_fd_cb cb;   /**< called when ready */
    void *arg;       /**< its user pointer */
} poll_fd_entry;

/** @brief A periodic timer. */
typedef struct poll_periodic_entry {
    uint64_t period_us;        /**< period */
    uint64_t loaded_period_us; /**< period while poll_loaded is set */
    uint64_t remaining_us;     /**< time until it fires */
    poll_periodic_cb cb;       /**< the callback; null: free slot */
    void *arg;                 /**< its user pointer */
} poll_periodic_entry;

/** @brief An idle callback. */
typedef struct poll_idle_entry {
    poll_idle_cb cb; /**< the callback */
    void *arg;       /**< its user pointer */
    uint8_t oneshot; /**< 1: removed after its first call */
} poll_idle_entry;

/** @brief One per initialised thread: where to write functions sent to it. */
typedef struct thunk_fd_entry {
    pthread_t thread; /**< the thread */
    int fd;           /**< write end of its thunk pipe */
} thunk_fd_entry;

/** @brief The message written into a thread's thunk pipe (12 bytes on the 32-bit target). */
typedef struct poll_thunk_msg {
    poll_thunk_fn fn; /**< the function */
    void *a;          /**< its first argument */
    void *b;          /**< its second argument */
} poll_thunk_msg;

/** @brief Lets a thread wait until another has run poll_init().  The caller initialises
 *  mutex and cond and clears ready. */
typedef struct poll_init_ctx {
    pthread_mutex_t mutex; /**< guards ready */
    pthread_cond_t cond;   /**< signalled when ready is set */
    uint8_t ready;         /**< set by poll_init() */
} poll_init_ctx;

/** @brief The calling thread's watched descriptors (poll_fd_entry). */
POLL_API extern __thread poll_array poll_entries;
/** @brief The calling thread's timers (poll_periodic_entry). */
POLL_API extern __thread poll_array poll_periodics;
/** @brief The calling thread's idle callbacks (poll_idle_entry). */
POLL_API extern __thread poll_array poll_idles;
/** @brief Which kind of callback the calling thread's loop runs (POLL_NO_CB ...). */
POLL_API extern __thread int32_t poll_loop_state;
/** @brief Set when a descriptor callback changed the descriptor array: the pass stops and selects again. */
POLL_API extern __thread uint8_t poll_fd_loop_restart;

/** @brief Process-wide registry of thunk pipes (thunk_fd_entry).  It changes under a lock inside the
 *  library (poll_init() appends, a thread's entries go when the thread ends): read it only while no
 *  other thread can be starting or ending a loop. */
POLL_API extern poll_array thunk_fds;
/** @brief Set while the process counts as loaded (see poll_set_load_threshold()): timers use their loaded period. */
POLL_API extern uint8_t poll_loaded;
/** @brief The load threshold in percent of one processor; -1: never loaded. */
POLL_API extern int32_t poll_load_threshold;

/** @brief Initialises the calling thread's loop and registers the thread for poll_thunk_to_thread();
 *  then sets ctx->ready and signals ctx->cond.
 *  @param ctx null, or a context another thread waits on with poll_init_wait(). */
POLL_API void poll_init(poll_init_ctx *ctx);

/** @brief Blocks until ctx->ready is set by the poll_init() of another thread. */
POLL_API void poll_init_wait(poll_init_ctx *ctx);

/** @brief Above this CPU load (percent of one processor, sampled about once a second by poll_run())
 *  the process counts as loaded and timers use their loaded period.
 *  @param percent the threshold; -1: never loaded. */
POLL_API void poll_set_load_threshold(int percent);

/** @brief Watches fd (below FD_SETSIZE) for the POLL_EVENT_* bits of events; cb(fd, ready, arg) is called
 *  from poll_run() or poll_run_once() when it is ready. */
POLL_API void poll_add_fd(int fd, int events, poll_fd_cb cb, void *arg);

/** @brief Stops watching the first entry of fd; fd must be watched (else the process aborts). */
POLL_API void poll_del_fd(int fd);

/** @brief Replaces the event mask of the first entry of fd; fd must be watched (else the process aborts). */
POLL_API void poll_mod_fd(int fd, int events);

/** @brief Adds a timer that fires every period_us (loaded_period_us while loaded), first period_us
 *  from now.  A timer is known by its callback.  Timers run only in poll_run(). */
POLL_API void poll_add_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg);

/** @brief Removes the first timer with callback cb; an unknown callback is ignored. */
POLL_API void poll_del_periodic(poll_periodic_cb cb);

/** @brief Changes the timer of cb and restarts its countdown; adds it when unknown; period_us 0 removes it. */
POLL_API void poll_mod_periodic(uint64_t period_us, uint64_t loaded_period_us, poll_periodic_cb cb, void *arg);

/** @brief Runs cb(arg) each time poll_run() is about to block. */
POLL_API void poll_add_idle(poll_idle_cb cb, void *arg);

/** @brief Runs cb(arg) once, the next time poll_run() is about to block. */
POLL_API void poll_add_idle_oneshot(poll_idle_cb cb, void *arg);

/** @brief Makes the loop of thread (which must have run poll_init() and not ended) call fn(a, b) on
 *  that thread.  The only cross-thread call; may block while that thread's pipe is full. */
POLL_API void poll_thunk_to_thread(pthread_t thread, poll_thunk_fn fn, void *a, void *b);

/** @brief One select pass over the watched descriptors and dispatch of the ready ones (functions sent
 *  by poll_thunk_to_thread() included).  Runs no timers and no idle callbacks.
 *  @param timeout_us longest wait in microseconds; UINT64_MAX: no limit; 0: do not block.
 *  @return select's result (the number of ready descriptor events, 0 on timeout), or -errno when
 *          select fails. */
POLL_API int poll_run_once(uint64_t timeout_us);

/** @brief Runs the calling thread's loop for ever: idle callbacks when nothing is ready, descriptors,
 *  load sampling and timers.  Never returns: a select failure it cannot retry aborts the process. */
POLL_API void poll_run(void) __attribute__((noreturn));

/** @} */

#ifdef __cplusplus
}
#endif

#endif
