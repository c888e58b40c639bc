// The lookup's callback defaults and dispatchers.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

// Supplies the lookup's default callbacks and dispatches to the configured ones. For a tested
// entry the combined dispatcher runs the data callback and then the path trace, and the first
// answer other than ZOLT_TRUE is returned unchanged so the lookup can stop with it.
#define LOOKUP_CB_LOG(lvl, fmt, ...) \
    ZOLT_LOG(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(lookup, ZOLT_MOD_LOOKUP, "lookup config pointer is NULL",
                                 "Lookup callback pointer is NULL")

extern "C" {

ZOLT_API int zolt_lookup_data_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // Unlike the other two dispatchers, this one requires a configuration; the combined dispatcher
    // checks for it before calling.
    assert(args && args->config);
    return ZOLT_OP_DISPATCH_DATA(lookup, ZOLT_MOD_LOOKUP, data_cb, ZOLT_TRUE, "Failed to validate lookup callback context",
                                 "Lookup data callback failed", nullptr);
}

ZOLT_API int zolt_lookup_path_trace_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // Without a configuration there is nothing to trace, which counts as permission to continue.
    if (!args->config)
        return ZOLT_TRUE;
    return ZOLT_OP_DISPATCH_PATH_TRACE(lookup, ZOLT_MOD_LOOKUP, "Failed to validate lookup path trace callback context",
                                       "Lookup path trace callback failed");
}

ZOLT_API int zolt_lookup_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args->config)
        return ZOLT_TRUE;
    int result = zolt_lookup_data_callback(args, node, leaf, entry);
    // A refused entry is not traced.
    if (result != ZOLT_TRUE) {
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "Lookup data callback failed\n");
        return result;
    }
    result = zolt_lookup_path_trace_callback(args, node, leaf, entry);
    if (result != ZOLT_TRUE)
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "Lookup path trace callback failed\n");
    return result;
}

} // extern "C"
