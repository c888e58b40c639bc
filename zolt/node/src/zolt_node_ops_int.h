// Pieces that remove, update and walk share: the path-trace context of a step,
// the check that a found entry holds the requested key, and the exact search
// for an operation's entry.  Nothing here is exported.
#ifndef ZOLT_NODE_OPS_INT_H
#define ZOLT_NODE_OPS_INT_H

#include "zolt_base_int.h"

namespace zolt {

inline zolt_node_path_trace_callback_context_t path_trace_context(zolt_db_t *mdb, zolt_node_t *node, uint8_t leaf,
                                                                   void *entry,
                                                                   const zolt_node_path_trace_config_t &path_trace)
{
    return zolt_node_path_trace_callback_context_t{mdb, node, leaf, entry, path_trace};
}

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

// The search of remove and update: an exact lookup that counts nothing.  The
// lookup traces its steps with a lookup context; the operation's own
// path-trace callback is declared for the operation's context, so the steps
// reach it through an adapter that rebuilds that context around the same
// trace.  The operation being searched for sits in a thread-local slot for the
// adapter (saved and restored, so a callback may search another database).
template <class Args, class TraceContext> class ExactSearch {
  public:
    static int run(Args *args, zolt_lookup_result_t *result)
    {
        zolt_lookup_config_t config{};
        zolt_lookup_result_args_t largs{};
        largs.lookup_args.mdb = args->mdb;
        largs.lookup_args.key = args->key;
        largs.lookup_args.r_data = result;
        largs.lookup_args.exact_match = 1;
        largs.update_stats = 0;
        if (args->config) {
            config.path_trace = args->config->path_trace;
            config.callbacks.path_trace_cb = args->config->callbacks.path_trace_cb ? adapter : nullptr;
            config.callbacks.path_trace_cb_data = args->config->callbacks.path_trace_cb_data;
            largs.lookup_args.config = &config;
        }
        Args *outer = current;
        current = args;
        const int rc = zolt_lookup_result(&largs);
        current = outer;
        return rc;
    }

  private:
    static int adapter(zolt_lookup_path_trace_callback_context_t *lookup_context)
    {
        TraceContext context{};
        context.args = current;
        context.trace = lookup_context->trace;
        return current->config->callbacks.path_trace_cb(&context);
    }
    static thread_local Args *current;
};
template <class Args, class TraceContext> thread_local Args *ExactSearch<Args, TraceContext>::current = nullptr;

} // namespace zolt

#endif
