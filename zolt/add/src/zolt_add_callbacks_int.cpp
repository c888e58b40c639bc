// The add's callback defaults and dispatchers.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

#define ADD_CB_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_ADD, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

int zolt_add_path_trace_callback_default(zolt_add_path_trace_callback_context_t *context)
{
    return zolt_node_path_trace_callback_default_get()(&context->trace);
}

// Builds and checks the data context and calls the slot; an empty slot lets
// the add go on.  fn names the dispatcher in the log lines.
int data_callback(const char *fn, zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                  zolt_add_data_cb_t cb)
{
    auto context = zolt::data_callback_context<zolt_add_data_callback_context_t>(args, node, leaf, entry);
    if (!zolt_add_data_callback_context_t_validate(&context)) {
        ZOLT_LOG_FN(fn, ZOLT_MOD_ADD, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "zolt_add_data_callback_context_t_validate failed...\n");
        ZOLT_LOG_FN(fn, ZOLT_MOD_ADD, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR,
                    "Failed to validate add node callback context\n");
        return ZOLT_FALSE;
    }
    return cb ? cb(&context) : ZOLT_TRUE;
}

} // namespace

extern "C" {

ZOLT_API void zolt_add_config_default_set(zolt_add_config_t *config)
{
    if (!config) {
        ADD_CB_LOG(ZOLT_LOG_ERROR, "Add config pointer is NULL\n");
        return;
    }
    *config = {};
    zolt_node_path_trace_config_default_set(&config->path_trace);
    zolt_add_callback_default_set(&config->callbacks);
}

ZOLT_API void zolt_add_callback_default_set(zolt_add_callback_config_t *callbacks)
{
    if (!callbacks) {
        ADD_CB_LOG(ZOLT_LOG_ERROR, "Add callback pointer is NULL\n");
        return;
    }
    *callbacks = {};
    callbacks->path_trace_cb = zolt_add_path_trace_callback_default;
}

ZOLT_API zolt_add_path_trace_cb_t zolt_add_path_trace_callback_default_get(void)
{
    return zolt_add_path_trace_callback_default;
}

ZOLT_API int zolt_add_data_pre_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    assert(args && args->config);
    const int result = data_callback(__func__, args, node, leaf, entry, args->config->callbacks.data_pre_cb);
    if (result != ZOLT_TRUE)
        ADD_CB_LOG(ZOLT_LOG_ERROR, "Pre add callback for node failed\n");
    return result;
}

ZOLT_API int zolt_add_data_post_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    assert(args && args->config);
    return data_callback(__func__, args, node, leaf, entry, args->config->callbacks.data_post_cb);
}

ZOLT_API int zolt_add_path_trace_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args->config)
        return ZOLT_TRUE;
    auto context = zolt::path_trace_callback_context<zolt_add_path_trace_callback_context_t>(
        args, args->config->path_trace, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_ADD, ZOLT_SUBMOD_CALLBACKS, zolt_add_path_trace_callback_context_t_validate, &context,
                     "Failed to validate add node callback context", ZOLT_FALSE);
    const zolt_add_path_trace_cb_t cb = args->config->callbacks.path_trace_cb;
    const int result = cb ? cb(&context) : ZOLT_TRUE;
    if (result != ZOLT_TRUE)
        ADD_CB_LOG(ZOLT_LOG_ERROR, "Add callback for path trace failed\n");
    return result;
}

ZOLT_API int zolt_add_callback(zolt_add_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, uint8_t pre,
                               uint8_t push)
{
    if (!args->config)
        return ZOLT_TRUE;
    if (pre)
        return push ? ZOLT_TRUE : zolt_add_data_pre_callback(args, node, leaf, entry);
    const int result = push ? ZOLT_TRUE : zolt_add_data_post_callback(args, node, leaf, entry);
    if (result != ZOLT_TRUE)
        return result;
    return zolt_add_path_trace_callback(args, node, leaf, entry);
}

} // extern "C"
