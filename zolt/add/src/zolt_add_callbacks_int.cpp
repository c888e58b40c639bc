// The add's callback defaults and dispatchers.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

// Runs the user's callbacks around the storing of data in a trie entry. The add calls
// zolt_add_callback before it fills an entry and again afterwards; the second call also runs the
// path trace. A result other than ZOLT_TRUE ends the add with that result.
#define ADD_CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_ADD, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(add, ZOLT_MOD_ADD, "Add config pointer is NULL", "Add callback pointer is NULL")

#define ADD_DISPATCH_DATA(slot)                                                                               \
    ZOLT_OP_DISPATCH_DATA(add, ZOLT_MOD_ADD, slot, ZOLT_TRUE, "Failed to validate add node callback context", \
                          nullptr, nullptr)

extern "C" {

// The data dispatchers require a configuration; a pre callback's failure (or
// a context that fails its check) is logged, a post callback's is not.
ZOLT_API int zolt_add_data_pre_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    assert(args && args->config);
    const int result = ADD_DISPATCH_DATA(data_pre_cb);
    if (result != ZOLT_TRUE)
        ADD_CB_LOG(ZOLT_LOG_ERROR, "Pre add callback for node failed\n");
    return result;
}

ZOLT_API int zolt_add_data_post_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    assert(args && args->config);
    return ADD_DISPATCH_DATA(data_post_cb);
}

ZOLT_API int zolt_add_path_trace_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    // Checked here too, because the add also calls this directly on entering a node, with leaf 0
    // and a null entry.
    if (!args->config)
        return ZOLT_TRUE;
    return ZOLT_OP_DISPATCH_PATH_TRACE(add, ZOLT_MOD_ADD, "Failed to validate add node callback context",
                                       "Add callback for path trace failed");
}

ZOLT_API int zolt_add_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, uint8_t pre,
                               uint8_t push)
{
    if (!args->config)
        return ZOLT_TRUE;
    // With push set, a split is moving an existing key's data into its new node, so both data
    // callbacks are skipped; the trace still runs after the move.
    if (pre)
        return push ? ZOLT_TRUE : zolt_add_data_pre_callback(args, node, leaf, entry);
    const int result = push ? ZOLT_TRUE : zolt_add_data_post_callback(args, node, leaf, entry);
    // Skips the trace; the new data is already in its entry and stays there.
    if (result != ZOLT_TRUE)
        return result;
    return zolt_add_path_trace_callback(args, node, leaf, entry);
}

} // extern "C"
