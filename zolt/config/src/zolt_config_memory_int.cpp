// Creation and destruction of the configuration, a plain object with its own
// reference count.  It keeps its own copy of the stride widths.
#include "zolt_base_int.h"

#include <cstdlib>
#include <cstring>

namespace {

// Creates a configuration from caller arguments and releases it by reference count. Create
// validates the arguments, allocates the object and a stride array sized from them, copies the
// settings in and checks the assembled members. Destroy gives back one reference and frees both
// blocks with the last one.
zolt_config_t *zolt_config_t_alloc(int16_t n_strides)
{
    ZOLT_LOG_MEM("allocate\n");
    auto *config = static_cast<zolt_config_t *>(calloc(1, sizeof(zolt_config_t)));
    if (!config)
        return nullptr;
    ZOLT_LOG_MEM("allocate\n");
    config->key_config.stride_config.strides =
        static_cast<zolt_stride_t *>(calloc(static_cast<size_t>(n_strides), sizeof(zolt_stride_t)));
    if (!config->key_config.stride_config.strides) {
        ZOLT_LOG_MEM("free\n");
        free(config);
        return nullptr;
    }
    return config;
}

void zolt_config_t_free(zolt_config_t *config)
{
    if (!config)
        return;
    ZOLT_LOG_MEM("free\n");
    // The stride array is reachable only through the configuration, so it has to be freed before
    // it.
    free(config->key_config.stride_config.strides);
    ZOLT_LOG_MEM("free\n");
    free(config);
}

void validate_member(int valid, const char *what)
{
    // The function name is passed explicitly, since __func__ would file the line under this
    // helper. A failure is only logged; create still returns the object.
    if (!valid)
        ZOLT_LOG_FN("zolt_config_t_create", ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_ERROR, "%s failed...\n", what);
}

} // namespace

extern "C" {

ZOLT_API zolt_config_t *zolt_config_t_create(zolt_config_t_create_args_t *args)
{
    // Past this check the stride count lies in 1 to 126, which the size casts in the allocation
    // and the copy rely on.
    ZOLT_ENTRY_CHECK(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, zolt_config_t_create_args_t_validate, args,
                     "Failed to validate zolt config args", nullptr);
    ZOLT_LOG(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "Config create - lpm %d, app \"%s\", node stats %d\n",
             args->lpm, args->app_name, args->node_stats_enable);
    const zolt_key_stride_config_t &sc = args->stride_config;
    zolt_config_t *config = zolt_config_t_alloc(sc.n_strides);
    if (!config)
        return nullptr;
    ZOLT_LOG_MEM("zolt_config_t_get\n");
    // This is the creator's reference; a single destroy call with no other holder frees the
    // object.
    config->refcnt = 1;

    config->lpm = args->lpm;
    // Only the pointer is stored, so the caller's string must outlive the configuration.
    config->app_name = args->app_name;
    zolt_key_stride_config_t &own = config->key_config.stride_config;
    own.n_strides = sc.n_strides;
    own.key_bitsize = sc.key_bitsize;
    own.key_bytesize = sc.key_bytesize;
    memcpy(own.strides, sc.strides, static_cast<size_t>(sc.n_strides) * sizeof(zolt_stride_t));
    config->key_config.key_cb = args->key_cb;
    // Only the lowest bit is kept: 3 is stored as 1, and 2 as 0.
    config->node_config.node_stats_enable = args->node_stats_enable & 1u;
    config->node_config.node_cb = args->node_cb;
    config->memory_config.memory_cb = args->memory_cb;
    config->app_data = args->app_data;

    validate_member(zolt_key_config_t_validate(&config->key_config), "zolt_key_config_t_validate");
    validate_member(zolt_node_global_config_t_validate(&config->node_config), "zolt_node_global_config_t_validate");
    validate_member(zolt_memory_config_t_validate(&config->memory_config), "zolt_memory_config_t_validate");
    return config;
}

ZOLT_API void zolt_config_t_destroy(zolt_config_t_destroy_args_t *args)
{
    ZOLT_LOG(ZOLT_MOD_CONFIG, ZOLT_SUBMOD_MEMORY, ZOLT_LOG_DEBUG, "config destroy - config %p\n",
             args ? static_cast<void *>(args->config) : nullptr);
    if (!args || !args->config)
        return;
    zolt_config_t *config = args->config;
    ZOLT_LOG_MEM("zolt_config_t_put\n");
    assert(config->refcnt != 0);
    // At 1 the caller holds the last reference and the memory goes; at 3 the count just drops to
    // 2.
    if (config->refcnt == 1)
        zolt_config_t_free(config);
    else
        config->refcnt -= 1;
}

} // extern "C"
