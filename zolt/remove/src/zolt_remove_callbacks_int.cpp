// Remove callbacks: defaults and the dispatchers the removal steps call.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

// Runs the user callbacks around a removal. zolt_remove_callback is the combined entry: with pre
// set it makes the pre data callback and then the path trace, otherwise just the post data
// callback. Results other than ZOLT_TRUE travel back to the caller, remove_udata, which stops
// before clearing the entry on a pre failure but reports a post failure after the entry is already
// empty.
ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(remove, ZOLT_MOD_REMOVE, "Remove config pointer is NULL",
                                 "Remove callback pointer is NULL")

// Called directly without a configuration, a data dispatcher simply has
// nothing to call.
#define REMOVE_DISPATCH_DATA(slot, FAILED_TEXT)                                                            \
    ZOLT_OP_DISPATCH_DATA(remove, ZOLT_MOD_REMOVE, slot, ZOLT_TRUE, "Failed to validate remove node callback context", \
                          FAILED_TEXT, data)

extern "C" {

ZOLT_API int zolt_remove_data_pre_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data)
{
    return REMOVE_DISPATCH_DATA(data_pre_cb, "Pre remove callback for node failed");
}

ZOLT_API int zolt_remove_data_post_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data)
{
    return REMOVE_DISPATCH_DATA(data_post_cb, "Post remove callback for node failed");
}

ZOLT_API int zolt_remove_path_trace_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // remove_from_node calls this directly, with leaf 0 and a null entry, so the check can't be
    // left to zolt_remove_callback.
    if (!args || !args->config)
        return ZOLT_TRUE;
    return ZOLT_OP_DISPATCH_PATH_TRACE(remove, ZOLT_MOD_REMOVE, "Failed to validate remove node callback context",
                                       "Remove path trace callback for node failed");
}

ZOLT_API int zolt_remove_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    if (!pre)
        return zolt_remove_data_post_callback(args, node, leaf, entry, data);
    const int rc = zolt_remove_data_pre_callback(args, node, leaf, entry, data);
    // A veto by the pre callback ends here, before the entry is traced.
    if (rc != ZOLT_TRUE)
        return rc;
    // A failed trace also prevents the removal, because remove_udata tests this combined result
    // before it changes anything.
    return zolt_remove_path_trace_callback(args, node, leaf, entry);
}

} // extern "C"
