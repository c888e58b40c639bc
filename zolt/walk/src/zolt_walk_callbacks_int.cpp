// Walk callbacks: defaults and the dispatchers the walk calls per visit.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

#define WALK_CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_WALK, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(walk, ZOLT_MOD_WALK, "walk config pointer is NULL", "Walk callback pointer is NULL")

extern "C" {

ZOLT_API int zolt_walk_data_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // The closing nullptr sits where the update dispatchers pass the old data; a walk replaces
    // nothing and has none to give.
    return ZOLT_OP_DISPATCH_DATA(walk, ZOLT_MOD_WALK, data_cb, ZOLT_TRUE, "Failed to validate walk data callback context",
                                 "walk data callback failed", nullptr);
}

// A walk always has a configuration; a dispatcher called without one fails.
ZOLT_API int zolt_walk_path_trace_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // The update counterpart gives ZOLT_TRUE in this case; here the missing configuration counts
    // as a failed visit.
    if (!args || !args->config) {
        WALK_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate walk path trace callback context\n");
        return ZOLT_FALSE;
    }
    return ZOLT_OP_DISPATCH_PATH_TRACE(walk, ZOLT_MOD_WALK, "Failed to validate walk path trace callback context",
                                       "walk path trace callback failed");
}

// Data callback first, trace second, so a visit whose data callback fails is not traced. The code
// goes back unchanged, and its effect depends on the visit: failing on a node (null entry) skips
// that node's entries, while failing on an entry lets the node's other entries be visited before
// the walk stops.
ZOLT_API int zolt_walk_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    int rc = zolt_walk_data_callback(args, node, leaf, entry);
    if (rc != ZOLT_TRUE) {
        WALK_CB_LOG(ZOLT_LOG_ERROR, "Walk data callback failed\n");
        return rc;
    }
    rc = zolt_walk_path_trace_callback(args, node, leaf, entry);
    if (rc != ZOLT_TRUE)
        WALK_CB_LOG(ZOLT_LOG_ERROR, "Walk path trace callback failed\n");
    return rc;
}

} // extern "C"
