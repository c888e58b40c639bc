/* The daemon defines its tracepoints and registers their probes with
 * LTTng-UST; backends it loads test and fire them through its trace log. */
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "brenmoor_fabricd_tp.h"
