// Validators of the remove's records.
#include "zolt_base_int.h"
#include "zolt_node_int.h"
#include "zolt_lookup_int.h"

extern "C" {

// Checks the arguments, configuration and callback contexts of a remove. The validators nest: a
// context check validates its args, which in turn validate the database, the key and the
// configuration. The order inside each && chain matters, because a pointer must be tested before a
// later term reads through it.
ZOLT_API int zolt_remove_args_t_validate(zolt_remove_args_t *args)
{
    // The configuration is optional, so null passes, but one that is given must be valid.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && zolt_key_t_validate(args->key) &&
                       zolt::operation_key_valid(args->mdb, args->key) &&
                       (!args->config || zolt_remove_config_t_validate(args->config)));
}

ZOLT_API int zolt_remove_config_t_validate(zolt_remove_config_t *config)
{
    return zolt::truth(config && zolt_remove_callback_config_t_validate(&config->callbacks) &&
                       zolt_remove_path_trace_config_t_validate(&config->path_trace));
}

ZOLT_API int zolt_remove_callback_config_t_validate(zolt_remove_callback_config_t *callbacks)
{
    // Just the record's presence is tested; unset callback slots inside it are accepted.
    return zolt::truth(callbacks != nullptr);
}

ZOLT_API int zolt_remove_path_trace_config_t_validate(zolt_remove_path_trace_config_t *path_trace)
{
    return zolt_node_path_trace_config_t_validate(path_trace);
}

ZOLT_API int zolt_remove_data_callback_context_t_validate(zolt_remove_data_callback_context_t *context)
{
    // The args come first because the node and entry checks both read context->args->mdb.
    return zolt::truth(context && zolt_remove_args_t_validate(context->args) &&
                       zolt_node_t_validate(context->node, context->args->mdb) &&
                       zolt::callback_entry_valid(context->args->mdb, context->leaf, context->u.data_node));
}

ZOLT_API int zolt_remove_path_trace_callback_context_t_validate(zolt_remove_path_trace_callback_context_t *context)
{
    return zolt::truth(context && zolt_remove_args_t_validate(context->args) &&
                       zolt_node_path_trace_callback_context_t_validate(&context->trace));
}

ZOLT_API int zolt_remove_key_validate(zolt_remove_args_t *args, zolt_lookup_result_t *lookup_result)
{
    return zolt::truth(zolt_remove_args_t_validate(args) &&
                       zolt::found_key_matches(args->mdb, args->key, lookup_result));
}

} // extern "C"
