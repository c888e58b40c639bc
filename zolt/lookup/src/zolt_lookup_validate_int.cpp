// Validators of the lookup's argument and result records and callback records.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

extern "C" {

// Answers whether the lookup's records are usable, from the argument record up to the contexts
// handed to callbacks. The checks nest: the contexts and the result arguments go through the
// lookup argument check, which in turn covers key, database and configuration. Each chain tests a
// pointer before reading through it, so the order of the terms matters.
ZOLT_API int zolt_lookup_args_t_validate(zolt_lookup_args_t *args)
{
    if (!args || !zolt_key_t_validate(args->key) || !zolt_db_t_validate(args->mdb))
        return ZOLT_FALSE;
    // A database for which lpm() is false takes exact searches only, so exact_match must be 1
    // there.
    if (!zolt::lpm(args->mdb) && args->exact_match != 1)
        return ZOLT_FALSE;
    // A null config passes; one that is given must validate.
    return zolt::truth(zolt::operation_key_valid(args->mdb, args->key) &&
                       (!args->config || zolt_lookup_config_t_validate(args->config)));
}

ZOLT_API int zolt_lookup_result_args_t_validate(zolt_lookup_result_args_t *args)
{
    return zolt::truth(args && zolt_lookup_args_t_validate(&args->lookup_args));
}

ZOLT_API int zolt_lookup_result_t_validate(zolt_lookup_result_t *result)
{
    if (!result || !zolt_node_t_validate(result->node, result->mdb) || !zolt_node_data_t_validate(result->node_data))
        return ZOLT_FALSE;
    // Read only after the node has validated, since both index limits depend on its stride.
    const int16_t stride_idx = result->node->stride_idx;
    if (result->idx < 0 || result->idx >= zolt_internal_nodes_at_stride(result->mdb, stride_idx))
        return ZOLT_FALSE;
    // An attached entry is bounded by the attached nodes of the stride, any other by its leaf
    // nodes.
    const int16_t limit = result->attached ? zolt_attached_nodes_at_stride(result->mdb, stride_idx)
                                           : zolt_leaf_nodes_at_stride(result->mdb, stride_idx);
    return zolt::truth(result->idx < limit);
}

// Tells a hit from an empty result: the index is compared with the invalid marker only, not with
// the stride's limits as in zolt_lookup_result_t_validate.
ZOLT_API int zolt_lookup_result_t_valid(zolt_lookup_result_t *result)
{
    return zolt::truth(result && result->mdb && result->node && result->node_data &&
                       result->idx != ZOLT_NODE_IDX_INVALID && zolt_db_t_validate(result->mdb) &&
                       zolt::node_check(result->node, result->mdb) && zolt_node_data_t_validate(result->node_data));
}

// True for a null result too, as this is the plain negation.
ZOLT_API int zolt_lookup_result_t_invalid(zolt_lookup_result_t *result)
{
    return zolt::truth(!zolt_lookup_result_t_valid(result));
}

ZOLT_API int zolt_lookup_callback_config_t_validate(zolt_lookup_callback_config_t *callbacks)
{
    return zolt::truth(callbacks != nullptr);
}

ZOLT_API int zolt_lookup_path_trace_config_t_validate(zolt_lookup_path_trace_config_t *path_trace)
{
    return zolt_node_path_trace_config_t_validate(path_trace);
}

ZOLT_API int zolt_lookup_config_t_validate(zolt_lookup_config_t *config)
{
    return zolt::truth(config && zolt_lookup_callback_config_t_validate(&config->callbacks) &&
                       zolt_lookup_path_trace_config_t_validate(&config->path_trace));
}

ZOLT_API int zolt_lookup_data_callback_context_t_validate(zolt_lookup_data_callback_context_t *context)
{
    // The args go first because the later terms take the database from them.
    return zolt::truth(context && zolt_lookup_args_t_validate(context->args) &&
                       zolt_node_t_validate(context->node, context->args->mdb) &&
                       zolt::callback_entry_valid(context->args->mdb, context->leaf, context->u.data_node));
}

ZOLT_API int zolt_lookup_path_trace_callback_context_t_validate(zolt_lookup_path_trace_callback_context_t *context)
{
    return zolt::truth(context && zolt_lookup_args_t_validate(context->args) &&
                       zolt_node_path_trace_callback_context_t_validate(&context->trace));
}

} // extern "C"
