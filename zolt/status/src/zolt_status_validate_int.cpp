// Validators of the database status.
#include "zolt_base_int.h"

extern "C" {

// Answers whether a status, its node part, or its create and destroy arguments can be used.
ZOLT_API int zolt_status_t_validate(zolt_status_t *status) { return zolt::truth(zolt::status_valid(status)); }

ZOLT_API int zolt_node_global_status_t_validate(zolt_node_global_status_t *node_status)
{
    return zolt::truth(node_status != nullptr);
}

ZOLT_API int zolt_status_t_create_args_t_validate(zolt_status_t_create_args_t *args)
{
    return zolt::truth(args && zolt_config_t_validate(args->config));
}

ZOLT_API int zolt_status_t_destroy_args_t_validate(zolt_status_t_destroy_args_t *args)
{
    // Only the presence of the status is tested; its contents are not looked at.
    return zolt::truth(args && args->status);
}

} // extern "C"
