// Validators of the walk's records.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

extern "C" {

ZOLT_API int zolt_walk_args_t_validate(zolt_walk_args_t *args)
{
    if (!args || !zolt_db_t_validate(args->mdb) || !zolt_walk_config_t_validate(args->config))
        return ZOLT_FALSE;
    // A sub-trie lies under a stored prefix, which only an LPM database has.
    if (args->key && !(zolt::lpm(args->mdb) && zolt_key_t_validate(args->key) &&
                       zolt::operation_key_valid(args->mdb, args->key)))
        return ZOLT_FALSE;
    return ZOLT_TRUE;
}

ZOLT_API int zolt_walk_config_t_validate(zolt_walk_config_t *config)
{
    // The trace configuration is checked here, as add, lookup, remove and
    // update check theirs, even when no trace callback is set: a record the
    // dispatchers would refuse at the first visit is refused before any.
    return zolt::truth(config && zolt_walk_callback_config_t_validate(&config->callbacks) &&
                       zolt_walk_path_trace_config_t_validate(&config->path_trace) &&
                       (config->callbacks.data_cb || config->callbacks.path_trace_cb));
}

ZOLT_API int zolt_walk_callback_config_t_validate(zolt_walk_callback_config_t *callbacks)
{
    return zolt::truth(callbacks != nullptr);
}

ZOLT_API int zolt_walk_path_trace_config_t_validate(zolt_walk_path_trace_config_t *path_trace)
{
    return zolt_node_path_trace_config_t_validate(path_trace);
}

ZOLT_API int zolt_walk_data_callback_context_t_validate(zolt_walk_data_callback_context_t *context)
{
    return zolt::truth(context && zolt_walk_args_t_validate(context->args) &&
                       zolt_node_t_validate(context->node, context->args->mdb) &&
                       zolt::callback_entry_valid(context->args->mdb, context->leaf, context->u.data_node));
}

ZOLT_API int zolt_walk_path_trace_callback_context_t_validate(zolt_walk_path_trace_callback_context_t *context)
{
    return zolt::truth(context && zolt_walk_args_t_validate(context->args) &&
                       zolt_node_path_trace_callback_context_t_validate(&context->trace));
}

} // extern "C"
