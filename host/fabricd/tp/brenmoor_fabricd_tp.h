/* Tracepoints of the daemon's trace log: one event per message, at info
 * (pd_info) and debug (pd_dbg) level.  Backends include this header only to
 * ask whether an event is enabled; the daemon defines the tracepoints and the
 * probes. */
#undef LTTNG_UST_TRACEPOINT_PROVIDER
#define LTTNG_UST_TRACEPOINT_PROVIDER brenmoor_fabricd

#undef LTTNG_UST_TRACEPOINT_INCLUDE
#define LTTNG_UST_TRACEPOINT_INCLUDE "brenmoor_fabricd_tp.h"

#if !defined(BRENMOOR_FABRICD_TP_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define BRENMOOR_FABRICD_TP_H

#include <lttng/tracepoint.h>

LTTNG_UST_TRACEPOINT_EVENT_CLASS(brenmoor_fabricd, pd_msg,
    LTTNG_UST_TP_ARGS(int, level, const char *, file, const char *, func, int, line,
                      const char *, msg),
    LTTNG_UST_TP_FIELDS(
        lttng_ust_field_integer(int, level, level)
        lttng_ust_field_string(file, file)
        lttng_ust_field_string(func, func)
        lttng_ust_field_integer(int, line, line)
        lttng_ust_field_string(msg, msg)))

LTTNG_UST_TRACEPOINT_EVENT_INSTANCE(brenmoor_fabricd, pd_msg, brenmoor_fabricd, pd_info,
    LTTNG_UST_TP_ARGS(int, level, const char *, file, const char *, func, int, line,
                      const char *, msg))
LTTNG_UST_TRACEPOINT_LOGLEVEL(brenmoor_fabricd, pd_info, LTTNG_UST_TRACEPOINT_LOGLEVEL_INFO)

LTTNG_UST_TRACEPOINT_EVENT_INSTANCE(brenmoor_fabricd, pd_msg, brenmoor_fabricd, pd_dbg,
    LTTNG_UST_TP_ARGS(int, level, const char *, file, const char *, func, int, line,
                      const char *, msg))
LTTNG_UST_TRACEPOINT_LOGLEVEL(brenmoor_fabricd, pd_dbg, LTTNG_UST_TRACEPOINT_LOGLEVEL_DEBUG)

#endif

#include <lttng/tracepoint-event.h>
