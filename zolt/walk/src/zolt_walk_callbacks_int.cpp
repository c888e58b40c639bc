// Walk callbacks: defaults and the dispatchers the walk calls per visit.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

namespace {

#define WALK_CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_WALK, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

int walk_default_path_trace(zolt_walk_path_trace_callback_context_t *context)
{
    return zolt_node_path_trace_callback_default_get()(&context->trace);
}

} // namespace

extern "C" {

ZOLT_API void zolt_walk_config_default_set(zolt_walk_config_t *config)
{
    if (!config) {
        WALK_CB_LOG(ZOLT_LOG_ERROR, "walk config pointer is NULL\n");
        return;
    }
    *config = zolt_walk_config_t{};
    zolt_node_path_trace_config_default_set(&config->path_trace);
    zolt_walk_callback_default_set(&config->callbacks);
}

ZOLT_API void zolt_walk_callback_default_set(zolt_walk_callback_config_t *callbacks)
{
    if (!callbacks) {
        WALK_CB_LOG(ZOLT_LOG_ERROR, "Walk callback pointer is NULL\n");
        return;
    }
    *callbacks = zolt_walk_callback_config_t{};
    callbacks->path_trace_cb = walk_default_path_trace;
}

ZOLT_API zolt_walk_path_trace_cb_t zolt_walk_path_trace_callback_default_get(void) { return walk_default_path_trace; }

ZOLT_API int zolt_walk_data_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    auto context = zolt::data_callback_context<zolt_walk_data_callback_context_t>(args, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_WALK, ZOLT_SUBMOD_CALLBACKS, zolt_walk_data_callback_context_t_validate, &context,
                     "Failed to validate walk data callback context", ZOLT_FALSE);
    zolt_walk_data_cb_t cb = args->config->callbacks.data_cb;
    if (!cb)
        return ZOLT_TRUE;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        WALK_CB_LOG(ZOLT_LOG_ERROR, "walk data callback failed\n");
    return rc;
}

ZOLT_API int zolt_walk_path_trace_callback(zolt_walk_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args || !args->config) {
        WALK_CB_LOG(ZOLT_LOG_ERROR, "Failed to validate walk path trace callback context\n");
        return ZOLT_FALSE;
    }
    auto context = zolt::path_trace_callback_context<zolt_walk_path_trace_callback_context_t>(
        args, args->config->path_trace, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_WALK, ZOLT_SUBMOD_CALLBACKS, zolt_walk_path_trace_callback_context_t_validate, &context,
                     "Failed to validate walk path trace callback context", ZOLT_FALSE);
    zolt_walk_path_trace_cb_t cb = args->config->callbacks.path_trace_cb;
    if (!cb)
        return ZOLT_TRUE;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        WALK_CB_LOG(ZOLT_LOG_ERROR, "walk path trace callback failed\n");
    return rc;
}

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
