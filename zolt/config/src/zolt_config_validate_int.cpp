// Validators of the configuration and of its member records.
#include "zolt_base_int.h"

namespace {

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

} // namespace

extern "C" {

ZOLT_API int zolt_key_stride_config_t_validate(zolt_key_stride_config_t *stride_config)
{
    return zolt::truth(stride_config && stride_config->strides && in_range(stride_config->n_strides, 1, 126) &&
                       in_range(stride_config->key_bitsize, 1, 126) && in_range(stride_config->key_bytesize, 1, 14));
}

ZOLT_API int zolt_key_callback_config_t_validate(zolt_key_callback_config_t *key_cb)
{
    return zolt::truth(key_cb && key_cb->key_to_string_buffer_cb && key_cb->key_copy_bits_cb &&
                       key_cb->key_compare_bits_cb && key_cb->key_node_idx_get_cb && key_cb->key_common_bits_get_cb);
}

ZOLT_API int zolt_key_config_t_validate(zolt_key_config_t *key_config)
{
    return zolt::truth(key_config && zolt_key_stride_config_t_validate(&key_config->stride_config) &&
                       zolt_key_callback_config_t_validate(&key_config->key_cb));
}

ZOLT_API int zolt_node_callback_config_t_validate(zolt_node_callback_config_t *node_cb)
{
    return zolt::truth(node_cb && node_cb->node_data_to_string_buffer_cb && node_cb->node_to_string_buffer_cb);
}

ZOLT_API int zolt_node_global_config_t_validate(zolt_node_global_config_t *node_config)
{
    return zolt::truth(node_config && zolt_node_callback_config_t_validate(&node_config->node_cb));
}

ZOLT_API int zolt_config_t_validate(zolt_config_t *config)
{
    return zolt::truth(config && config->app_name && zolt_key_config_t_validate(&config->key_config) &&
                       zolt_node_global_config_t_validate(&config->node_config) &&
                       zolt_memory_config_t_validate(&config->memory_config));
}

ZOLT_API int zolt_config_t_create_args_t_validate(zolt_config_t_create_args_t *args)
{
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
