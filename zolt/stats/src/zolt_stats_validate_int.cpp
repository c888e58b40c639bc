// Validators of the per-node statistics.
#include "zolt_base_int.h"

extern "C" {

// Checks that per-node statistics, and the arguments to create or destroy them, are usable, each
// time relying on zolt_db_t_validate for the database.
ZOLT_API int zolt_node_stats_t_validate(zolt_db_t *mdb, int16_t stride_idx, zolt_node_stats_t *stats)
{
    if (!stats || !stats->node_counters || !zolt_db_t_validate(mdb))
        return ZOLT_FALSE;
    // The range check must come first, since stride_idx then indexes internal_nodes_at_stride:
    // with n_strides 3 only 0 to 2 pass.
    if (stride_idx < 0 || stride_idx >= mdb->context->n_strides)
        return ZOLT_FALSE;
    return zolt::truth(stats->stride_size == mdb->context->internal_nodes_at_stride[stride_idx]);
}

ZOLT_API int zolt_node_stats_t_object_create_args_t_validate(zolt_node_stats_t_object_create_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->stride_size >= 1);
}

ZOLT_API int zolt_node_stats_t_object_destroy_args_t_validate(zolt_node_stats_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->stats);
}

} // extern "C"
