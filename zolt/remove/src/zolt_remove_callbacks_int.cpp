// Remove callbacks: defaults and the dispatchers the removal steps call.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

namespace {

#define REMOVE_CB_LOG(lvl, fmt, ...)                                                                         \
    ZOLT_LOG(ZOLT_MOD_REMOVE, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

int remove_default_path_trace(zolt_remove_path_trace_callback_context_t *context)
{
    return zolt_node_path_trace_callback_default_get()(&context->trace);
}

int data_callback(zolt_remove_data_cb_t zolt_remove_callback_config_t::*slot, zolt_remove_args_t *args,
                  zolt_node_t *node, uint8_t leaf, void *entry, void *data, const char *failed)
{
    auto context = zolt::data_callback_context<zolt_remove_data_callback_context_t>(args, node, leaf, entry);
    context.data = data;
    ZOLT_ENTRY_CHECK(ZOLT_MOD_REMOVE, ZOLT_SUBMOD_CALLBACKS, zolt_remove_data_callback_context_t_validate, &context,
                     "Failed to validate remove node callback context", ZOLT_FALSE);
    // Called directly without a configuration, there is simply nothing to call.
    zolt_remove_data_cb_t cb = args->config ? args->config->callbacks.*slot : nullptr;
    if (!cb)
        return ZOLT_TRUE;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        REMOVE_CB_LOG(ZOLT_LOG_ERROR, "%s\n", failed);
    return rc;
}

} // namespace

extern "C" {

ZOLT_API void zolt_remove_config_default_set(zolt_remove_config_t *config)
{
    if (!config) {
        REMOVE_CB_LOG(ZOLT_LOG_ERROR, "Remove config pointer is NULL\n");
        return;
    }
    *config = zolt_remove_config_t{};
    zolt_node_path_trace_config_default_set(&config->path_trace);
    zolt_remove_callback_default_set(&config->callbacks);
}

ZOLT_API void zolt_remove_callback_default_set(zolt_remove_callback_config_t *callbacks)
{
    if (!callbacks) {
        REMOVE_CB_LOG(ZOLT_LOG_ERROR, "Remove callback pointer is NULL\n");
        return;
    }
    *callbacks = zolt_remove_callback_config_t{};
    callbacks->path_trace_cb = remove_default_path_trace;
}

ZOLT_API zolt_remove_path_trace_cb_t zolt_remove_path_trace_callback_default_get(void)
{
    return remove_default_path_trace;
}

ZOLT_API int zolt_remove_data_pre_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data)
{
    return data_callback(&zolt_remove_callback_config_t::data_pre_cb, args, node, leaf, entry, data,
                         "Pre remove callback for node failed");
}

ZOLT_API int zolt_remove_data_post_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data)
{
    return data_callback(&zolt_remove_callback_config_t::data_post_cb, args, node, leaf, entry, data,
                         "Post remove callback for node failed");
}

ZOLT_API int zolt_remove_path_trace_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    auto context = zolt::path_trace_callback_context<zolt_remove_path_trace_callback_context_t>(
        args, args->config->path_trace, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_REMOVE, ZOLT_SUBMOD_CALLBACKS, zolt_remove_path_trace_callback_context_t_validate,
                     &context, "Failed to validate remove node callback context", ZOLT_FALSE);
    zolt_remove_path_trace_cb_t cb = args->config->callbacks.path_trace_cb;
    if (!cb)
        return ZOLT_TRUE;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        REMOVE_CB_LOG(ZOLT_LOG_ERROR, "Remove path trace callback for node failed\n");
    return rc;
}

ZOLT_API int zolt_remove_callback(zolt_remove_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data,
                                  uint8_t pre)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    if (!pre)
        return zolt_remove_data_post_callback(args, node, leaf, entry, data);
    const int rc = zolt_remove_data_pre_callback(args, node, leaf, entry, data);
    if (rc != ZOLT_TRUE)
        return rc;
    return zolt_remove_path_trace_callback(args, node, leaf, entry);
}

} // extern "C"
