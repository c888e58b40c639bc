// Validators of the configuration and of its member records.
#include "zolt_base_int.h"

extern "C" {

// Exposes the configuration checks as exported functions returning ZOLT_TRUE or ZOLT_FALSE. Most
// forward to the inline checks of the internal header, which reject null themselves, so both
// routes apply the same rules.
ZOLT_API int zolt_key_stride_config_t_validate(zolt_key_stride_config_t *stride_config)
{
    return zolt::truth(zolt::stride_config_valid(stride_config));
}

ZOLT_API int zolt_key_callback_config_t_validate(zolt_key_callback_config_t *key_cb)
{
    return zolt::truth(zolt::key_callbacks_valid(key_cb));
}

ZOLT_API int zolt_key_config_t_validate(zolt_key_config_t *key_config)
{
    return zolt::truth(zolt::key_config_valid(key_config));
}

ZOLT_API int zolt_node_callback_config_t_validate(zolt_node_callback_config_t *node_cb)
{
    return zolt::truth(zolt::node_callbacks_valid(node_cb));
}

ZOLT_API int zolt_node_global_config_t_validate(zolt_node_global_config_t *node_config)
{
    return zolt::truth(zolt::node_config_valid(node_config));
}

ZOLT_API int zolt_config_t_validate(zolt_config_t *config)
{
    // Covers the application name and the key, node and memory members; the reference count, lpm
    // and app_data are not examined, so a null app_data passes.
    return zolt::truth(zolt::config_valid(config));
}

ZOLT_API int zolt_config_t_create_args_t_validate(zolt_config_t_create_args_t *args)
{
    // The null test must come first, because the later operands take addresses inside args and
    // evaluation stops at the first failure.
    return zolt::truth(args && zolt_key_stride_config_t_validate(&args->stride_config) &&
                       zolt_key_callback_config_t_validate(&args->key_cb) &&
                       zolt_node_callback_config_t_validate(&args->node_cb) && args->app_name &&
                       zolt_memory_callback_config_t_validate(&args->memory_cb));
}

ZOLT_API int zolt_config_t_destroy_args_t_validate(zolt_config_t_destroy_args_t *args)
{
    return zolt::truth(args && args->config);
}

} // extern "C"
