/*
 * Drives the library from plain C on a single thread: a readable pipe, a thunk sent to itself,
 * then timer calls and the final loop state. A different nonzero exit code marks the stage that
 * failed.
 */
#include "libpoll.h"
#include "log_facility.h"

#include <stddef.h>
#include <unistd.h>

static int seen_fd = -1, seen_events, thunk_sum;

static void on_fd(int fd, int events, void *arg)
{
    char c;
    seen_fd = fd;
    seen_events = events;
    /* Draining the byte matters: a still readable pipe would make the later thunk pass return 2
       instead of 1. */
    if (read(fd, &c, 1) != 1 || arg != &seen_fd)
        seen_events = -1;
}

static void on_thunk(void *a, void *b) { thunk_sum += (int)((char *)b - (char *)a); }

static void on_timer(uint64_t period_us, void *arg)
{
    (void)period_us;
    (void)arg;
}

int main(void)
{
    int p[2];
    char c = 'x', span[8];
    poll_init(NULL);
    if (pipe(p) != 0)
        return 1;
    poll_add_fd(p[0], POLL_EVENT_READ, on_fd, &seen_fd);
    if (write(p[1], &c, 1) != 1 || poll_run_once(0) != 1)
        return 2;
    if (seen_fd != p[0] || seen_events != POLL_EVENT_READ)
        return 3;
    /* The two addresses lie five bytes apart, so on_thunk adds 5. */
    poll_thunk_to_thread(pthread_self(), on_thunk, &span[0], &span[5]);
    if (poll_run_once(UINT64_MAX) != 1 || thunk_sum != 5)
        return 4;
    poll_add_periodic(1000, 2000, on_timer, NULL);
    poll_mod_periodic(0, 0, on_timer, NULL);
    poll_del_fd(p[0]);
    if (poll_run_once(0) != 0 || poll_loop_state != POLL_NO_CB || _min_log_level != LOG_LEVEL_WARN)
        return 5;
    return 0;
}
