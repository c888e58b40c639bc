// Update callbacks: defaults and the dispatchers the update steps call.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

namespace {

#define UPDATE_CB_LOG(lvl, fmt, ...)                                                                         \
    ZOLT_LOG(ZOLT_MOD_UPDATE, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

int update_default_path_trace(zolt_update_path_trace_callback_context_t *context)
{
    return zolt_node_path_trace_callback_default_get()(&context->trace);
}

// Builds and checks the context, then calls the slot; an empty slot gives `empty`.
int data_callback(zolt_update_data_cb_t zolt_update_callback_config_t::*slot, int empty, zolt_update_args_t *args,
                  zolt_node_t *node, uint8_t leaf, void *entry, void *data, const char *failed)
{
    auto context = zolt::data_callback_context<zolt_update_data_callback_context_t>(args, node, leaf, entry);
    context.data = data;
    ZOLT_ENTRY_CHECK(ZOLT_MOD_UPDATE, ZOLT_SUBMOD_CALLBACKS, zolt_update_data_callback_context_t_validate, &context,
                     "Failed to validate update node callback context", ZOLT_FALSE);
    // Called directly without a configuration, there is simply nothing to call.
    zolt_update_data_cb_t cb = args->config ? args->config->callbacks.*slot : nullptr;
    if (!cb)
        return empty;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        UPDATE_CB_LOG(ZOLT_LOG_ERROR, "%s\n", failed);
    return rc;
}

} // namespace

extern "C" {

ZOLT_API void zolt_update_config_default_set(zolt_update_config_t *config)
{
    if (!config) {
        UPDATE_CB_LOG(ZOLT_LOG_ERROR, "Update config pointer is NULL\n");
        return;
    }
    *config = zolt_update_config_t{};
    zolt_node_path_trace_config_default_set(&config->path_trace);
    zolt_update_callback_default_set(&config->callbacks);
}

ZOLT_API void zolt_update_callback_default_set(zolt_update_callback_config_t *callbacks)
{
    if (!callbacks) {
        UPDATE_CB_LOG(ZOLT_LOG_ERROR, "Update callback pointer is NULL\n");
        return;
    }
    *callbacks = zolt_update_callback_config_t{};
    callbacks->path_trace_cb = update_default_path_trace;
}

ZOLT_API zolt_update_path_trace_cb_t zolt_update_path_trace_callback_default_get(void)
{
    return update_default_path_trace;
}

ZOLT_API int zolt_update_data_pre_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                           void *data)
{
    return data_callback(&zolt_update_callback_config_t::data_pre_cb, ZOLT_TRUE, args, node, leaf, entry, data,
                         "Pre update callback for node failed");
}

ZOLT_API int zolt_update_data_post_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                            void *data)
{
    return data_callback(&zolt_update_callback_config_t::data_post_cb, ZOLT_TRUE, args, node, leaf, entry, data,
                         "Post update callback for node failed");
}

// An empty inline slot is the ordinary "use the post callback" case and says
// so with ZOLT_ENOTFOUND, which the dispatcher does not treat as a failure.
ZOLT_API int zolt_update_data_inline_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry,
                                              void *data)
{
    return data_callback(&zolt_update_callback_config_t::data_inline_cb, ZOLT_ENOTFOUND, args, node, leaf, entry,
                         data, "Inline update callback for node failed");
}

ZOLT_API int zolt_update_path_trace_callback(zolt_update_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args || !args->config)
        return ZOLT_TRUE;
    auto context = zolt::path_trace_callback_context<zolt_update_path_trace_callback_context_t>(
        args, args->config->path_trace, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_UPDATE, ZOLT_SUBMOD_CALLBACKS, zolt_update_path_trace_callback_context_t_validate,
                     &context, "Failed to validate update path trace callback context", ZOLT_FALSE);
    zolt_update_path_trace_cb_t cb = args->config->callbacks.path_trace_cb;
    if (!cb)
        return ZOLT_TRUE;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE)
        UPDATE_CB_LOG(ZOLT_LOG_ERROR, "Update path trace callback for node failed\n");
    return rc;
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
