// Pieces that remove and update share: the check that a found entry holds
// the requested key, and the exact search for an operation's entry.  Nothing
// here is exported.
#ifndef ZOLT_NODE_OPS_INT_H
#define ZOLT_NODE_OPS_INT_H

#include "zolt_base_int.h"
#include "zolt_lookup_int.h"

namespace zolt {

// True when the found entry holds exactly the requested key: same bit and
// byte sizes and the same bits.
inline bool found_key_matches(zolt_db_t *mdb, zolt_key_t *key, zolt_lookup_result_t *result)
{
    if (!zolt_lookup_result_t_valid(result) || !zolt_key_t_validate(key))
        return false;
    zolt_key_t *stored = result->node_data->key;
    return zolt_key_t_validate(stored) && key->key_bitsize == stored->key_bitsize &&
           key->key_bytesize == stored->key_bytesize &&
           zolt_key_compare_nbits_callback(mdb, key, stored, key->key_bitsize) == ZOLT_TRUE;
}

// The search of remove and update: the lookup's operation search (exact, no
// counting), whose path-trace steps reach the operation's own callback with
// the operation's own context record.
template <class Args, class TraceContext>
int forward_op_trace(void *op_args, zolt_node_path_trace_callback_context_t *trace)
{
    auto *args = static_cast<Args *>(op_args);
    TraceContext context{};
    context.args = args;
    context.trace = *trace;
    return args->config->callbacks.path_trace_cb(&context);
}

template <class Args, class TraceContext> int exact_search(Args *args, zolt_lookup_result_t *result)
{
    op_search search;
    auto *config = args->config;
    op_search_init(search, args->mdb, args->key, 1, config ? &config->path_trace : nullptr,
                   config ? config->callbacks.path_trace_cb_data : nullptr, args,
                   config && config->callbacks.path_trace_cb ? forward_op_trace<Args, TraceContext> : nullptr);
    search.args.lookup_args.r_data = result;
    return zolt_lookup_result(&search.args);
}

} // namespace zolt

#endif
