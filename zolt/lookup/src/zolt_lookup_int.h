// The lookup machinery the other operations build on: the descent to the
// deepest node on a key's path, the one search set-up of the operations (lookup
// counting off, their own path trace), and the marks of running walks
// that the changing operations respect.  Nothing here is exported.
#ifndef ZOLT_LOOKUP_INT_H
#define ZOLT_LOOKUP_INT_H

#include "zolt_base_int.h"

namespace zolt {

// Descends from the root along the key's leaf entries, through path-compressed
// children whose skipped bits the key shares, to the deepest node on its path
// (null for an empty database).  *r_counted tells whether that node's
// node_lookups was counted (update_stats): the descent counts every node whose
// entries it reads, not the one it merely arrives at.  *r_checked tells
// whether the descent validated that node with its entry counting (every node
// above it it did).  Returns ZOLT_SUCCESS or the result of the path trace that
// stopped it.
zolt_result_t lookup_descend(zolt_lookup_result_args_t *args, zolt_node_t **r_node, bool *r_counted,
                             bool *r_checked);

// Hands a path-trace step of the search to the operation, as its own context.
using op_trace_fn = int (*)(void *op_args, zolt_node_path_trace_callback_context_t *trace);

// The lookup configuration of an operation's search: the operation's path
// trace (configuration and data word), whose callback forwards each step to
// `trace` with the operation's arguments.
struct op_search_config : zolt_lookup_config_t {
    void *op_args;
    op_trace_fn trace;
};

// The search add, remove, update and walk run for themselves: exact match,
// lookup statistics off and, when the operation has a configuration, its path
// trace, so that the operation's callback receives its own context record.
// Set it up in place with op_search_init (args points into config) and pass
// &args to the lookup.
struct op_search {
    zolt_lookup_result_args_t args;
    op_search_config config;
};

// path_trace null: nothing is traced (no configuration); trace null: the
// operation's path-trace slot is empty.
void op_search_init(op_search &search, zolt_db_t *mdb, zolt_key_t *key,
                    const zolt_node_path_trace_config_t *path_trace, void *path_trace_cb_data, void *op_args,
                    op_trace_fn trace);

// Builds the operation's own path-trace context for a step of its search.
template <class Args, class TraceContext>
int forward_op_trace(void *op_args, zolt_node_path_trace_callback_context_t *trace)
{
    auto *args = static_cast<Args *>(op_args);
    TraceContext context{};
    context.args = args;
    context.trace = *trace;
    return args->config->callbacks.path_trace_cb(&context);
}

// The search of an operation (Args: its argument record, with mdb and
// config; TraceContext: its path-trace context record) for key.
template <class TraceContext, class Args> void op_search_init(op_search &search, Args *args, zolt_key_t *key)
{
    auto *config = args->config;
    op_search_init(search, args->mdb, key, config ? &config->path_trace : nullptr,
                   config ? config->callbacks.path_trace_cb_data : nullptr, args,
                   config && config->callbacks.path_trace_cb ? forward_op_trace<Args, TraceContext> : nullptr);
}

// ---- what remove and update share -------------------------------------------------------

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

// The entry remove and update work on: their search for their key.
template <class Args, class TraceContext> int exact_search(Args *args, zolt_lookup_result_t *result)
{
    op_search search;
    op_search_init<TraceContext>(search, args, args->key);
    search.args.lookup_args.r_data = result;
    return zolt_lookup_result(&search.args);
}

// ---- walks in progress -------------------------------------------------------------------

// A walk follows the trie's live links; a change made from one of its
// callbacks can free the node it stands on.  A walk marks its database for as
// long as it runs (walks started from a walk's callbacks stack their marks).
class walk_scope {
  public:
    explicit walk_scope(const zolt_db_t *mdb);
    ~walk_scope();
    walk_scope(const walk_scope &) = delete;
    walk_scope &operator=(const walk_scope &) = delete;

  private:
    const zolt_db_t *mdb_;
    const walk_scope *outer_;
    friend bool walk_forbids_change(zolt_db_t *mdb, const char *fn, zolt_log_module_t module);
};

// Add, remove and update call this at their door: true (after an error line
// under the caller's module) when the calling thread is inside a walk of mdb,
// and the change must be refused.
bool walk_forbids_change(zolt_db_t *mdb, const char *fn, zolt_log_module_t module);

} // namespace zolt

#endif
