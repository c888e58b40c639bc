// Stand-in for the switch daemon's log facility: formats each line and writes
// it in one piece, so lines of concurrent threads never interleave.
#include "log_facility.h"

#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

int _min_log_level = LOG_LEVEL_WARN;

namespace {
std::atomic<FILE *> log_stream{nullptr};
thread_local char datestamp[40];
} // namespace

int _log_log(int level, const char *fmt, int fmt_size, ...)
{
    (void)level;
    // A caller that passes the wrong size has broken the call convention the
    // daemon relies on: catch it here rather than in production.
    assert(fmt_size == (int)strlen(fmt) + 1);
    FILE *out = log_stream.load(std::memory_order_acquire);
    if (out == nullptr)
        out = stderr;
    va_list ap;
    va_start(ap, fmt_size);
    flockfile(out);
    int n = vfprintf(out, fmt, ap);
    fflush(out);
    funlockfile(out);
    va_end(ap);
    return n;
}

const char *_log_datestamp(void)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    gmtime_r(&ts.tv_sec, &tm);
    char date[24];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    snprintf(datestamp, sizeof datestamp, "%s.%06dZ", date, static_cast<int>(ts.tv_nsec / 1000 % 1000000));
    return datestamp;
}

void log_facility_set_stream(FILE *stream) { log_stream.store(stream, std::memory_order_release); }
