// The lookup's callback defaults and dispatchers.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

#define LOOKUP_CB_LOG(lvl, fmt, ...) \
    ZOLT_LOG(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_CALLBACKS, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

int zolt_lookup_path_trace_callback_default(zolt_lookup_path_trace_callback_context_t *context)
{
    return zolt_node_path_trace_callback_default_get()(&context->trace);
}

} // namespace

extern "C" {

ZOLT_API void zolt_lookup_config_default_set(zolt_lookup_config_t *config)
{
    if (!config) {
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "lookup config pointer is NULL\n");
        return;
    }
    *config = {};
    zolt_node_path_trace_config_default_set(&config->path_trace);
    zolt_lookup_callback_default_set(&config->callbacks);
}

ZOLT_API void zolt_lookup_callback_default_set(zolt_lookup_callback_config_t *callbacks)
{
    if (!callbacks) {
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "Lookup callback pointer is NULL\n");
        return;
    }
    *callbacks = {};
    callbacks->path_trace_cb = zolt_lookup_path_trace_callback_default;
}

ZOLT_API zolt_lookup_path_trace_cb_t zolt_lookup_path_trace_callback_default_get(void)
{
    return zolt_lookup_path_trace_callback_default;
}

ZOLT_API int zolt_lookup_data_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    assert(args && args->config);
    auto context = zolt::data_callback_context<zolt_lookup_data_callback_context_t>(args, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_CALLBACKS, zolt_lookup_data_callback_context_t_validate, &context,
                     "Failed to validate lookup callback context", ZOLT_FALSE);
    const zolt_lookup_data_cb_t cb = args->config->callbacks.data_cb;
    const int result = cb ? cb(&context) : ZOLT_TRUE;
    if (result != ZOLT_TRUE)
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "Lookup data callback failed\n");
    return result;
}

ZOLT_API int zolt_lookup_path_trace_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args->config)
        return ZOLT_TRUE;
    auto context = zolt::path_trace_callback_context<zolt_lookup_path_trace_callback_context_t>(
        args, args->config->path_trace, node, leaf, entry);
    ZOLT_ENTRY_CHECK(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_CALLBACKS, zolt_lookup_path_trace_callback_context_t_validate,
                     &context, "Failed to validate lookup path trace callback context", ZOLT_FALSE);
    const zolt_lookup_path_trace_cb_t cb = args->config->callbacks.path_trace_cb;
    const int result = cb ? cb(&context) : ZOLT_TRUE;
    if (result != ZOLT_TRUE)
        LOOKUP_CB_LOG(ZOLT_LOG_ERROR, "Lookup path trace callback failed\n");
    return result;
}

ZOLT_API int zolt_lookup_callback(zolt_lookup_args_t *args, zolt_node_t *node, uint8_t leaf, void *entry)
{
    if (!args->config)
        return ZOLT_TRUE;
    int result = zolt_lookup_data_callback(args, node, leaf, entry);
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
