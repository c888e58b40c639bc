/* Preloaded into fabricd-sim by its end-to-end test: the monotonic clock runs
 * FAST_CLOCK_FACTOR times faster than the real one, and select() waits that
 * much shorter, so that the event loop's minute-long timers (a device's
 * periodic report) fire within a fraction of a second. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>

static long long factor(void)
{
    const char *f = getenv("FAST_CLOCK_FACTOR");
    long long v = f != NULL ? atoll(f) : 1;
    return v > 0 ? v : 1;
}

__attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec *ts)
{
    static int (*real)(clockid_t, struct timespec *);
    static long long start_ns = -1;
    if (real == NULL)
        real = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    int rc = real(clock, ts);
    if (rc != 0 || clock != CLOCK_MONOTONIC)
        return rc;
    long long now = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec;
    if (start_ns < 0)
        start_ns = now;
    long long fast = start_ns + (now - start_ns) * factor();
    ts->tv_sec = (time_t)(fast / 1000000000LL);
    ts->tv_nsec = (long)(fast % 1000000000LL);
    return 0;
}

__attribute__((visibility("default"))) int select(int n, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv)
{
    static int (*real)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
    if (real == NULL)
        real = (int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *))dlsym(RTLD_NEXT, "select");
    if (tv != NULL) {
        long long us = ((long long)tv->tv_sec * 1000000LL + tv->tv_usec) / factor();
        tv->tv_sec = (time_t)(us / 1000000LL);
        tv->tv_usec = (suseconds_t)(us % 1000000LL);
    }
    return real(n, rd, wr, ex, tv);
}
