// The daemon's trace log: a message goes to LTTng when the caller says tracing
// is active, and to the log facility when its level is wanted there.
#include "fabricd_hal.h"
#include "log_facility.h"

#include <cstdarg>
#include <cstdio>

#include "brenmoor_fabricd_tp.h"

bool lttng_logging = false;

namespace {

// Long enough for every backend message; longer ones are cut.
constexpr size_t message_max = 1024;

enum class channel { info, dbg };

void tracelog(channel ch, int level, bool lttng, const char *file, const char *func, int line,
              const char *fmt, va_list ap)
{
    char msg[message_max];
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    if (lttng) {
        if (ch == channel::info)
            lttng_ust_tracepoint(brenmoor_fabricd, pd_info, level, file, func, line, msg);
        else
            lttng_ust_tracepoint(brenmoor_fabricd, pd_dbg, level, file, func, line, msg);
    }
    if (_min_log_level < level)
        return;
    if (ch == channel::info)
        _log_log(level, "%s %s:%d INFO %s: %s\n", int{sizeof("%s %s:%d INFO %s: %s\n")},
                 _log_datestamp(), file, line, func, msg);
    else
        _log_log(level, "%s %s:%d DEBUG %s: %s\n", int{sizeof("%s %s:%d DEBUG %s: %s\n")},
                 _log_datestamp(), file, line, func, msg);
}

} // namespace

extern "C" {

FABRICD_API void _fabricd_tracelog_pd_info(int level, bool lttng, const char *file,
                                           const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tracelog(channel::info, level, lttng, file, func, line, fmt, ap);
    va_end(ap);
}

FABRICD_API void _fabricd_tracelog_pd_dbg(int level, bool lttng, const char *file,
                                          const char *func, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tracelog(channel::dbg, level, lttng, file, func, line, fmt, ap);
    va_end(ap);
}

} // extern "C"
