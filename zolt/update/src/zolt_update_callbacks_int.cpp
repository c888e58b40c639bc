// Update callbacks: defaults and the dispatchers the update steps call.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(update, ZOLT_MOD_UPDATE, "Update config pointer is NULL",
                                 "Update callback pointer is NULL")

// Called directly without a configuration, a data dispatcher simply has
// nothing to call: it gives EMPTY, as for an empty slot.
#define UPDATE_DISPATCH_DATA(slot, EMPTY, FAILED_TEXT)                                                     \
    ZOLT_OP_DISPATCH_DATA(update, ZOLT_MOD_UPDATE, slot, EMPTY, "Failed to validate update node callback context", \
                          FAILED_TEXT, data)

extern "C" {

ZOLT_API int zolt_update_data_pre_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data)
{
    return UPDATE_DISPATCH_DATA(data_pre_cb, ZOLT_TRUE, "Pre update callback for node failed");
}

ZOLT_API int zolt_update_data_post_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data)
{
    return UPDATE_DISPATCH_DATA(data_post_cb, ZOLT_TRUE, "Post update callback for node failed");
}

// An empty inline slot is the ordinary "use the post callback" case and says
// so with ZOLT_ENOTFOUND, which the dispatcher does not treat as a failure.
ZOLT_API int zolt_update_data_inline_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                              void *data)
{
    return UPDATE_DISPATCH_DATA(data_inline_cb, ZOLT_ENOTFOUND, "Inline update callback for node failed");
}

ZOLT_API int zolt_update_path_trace_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    return ZOLT_OP_DISPATCH_PATH_TRACE(update, ZOLT_MOD_UPDATE, "Failed to validate update path trace callback context",
                                       "Update path trace callback for node failed");
}

ZOLT_API int zolt_update_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    if (pre)
        return zolt_update_data_pre_callback(args, node, leaf, entry, data);
    int rc = zolt_update_data_inline_callback(args, node, leaf, entry, data);
    if (rc == ZOLT_ENOTFOUND)
        rc = zolt_update_data_post_callback(args, node, leaf, entry, data);
    if (rc != ZOLT_TRUE)
        return rc;
    return zolt_update_path_trace_callback(args, node, leaf, entry);
}

} // extern "C"
