// The lookup machinery the other operations build on: the descent to the
// deepest node on a key's path, the search an operation runs for itself with
// lookup counting off and its own path trace, and the marks of running walks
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

// The search add, remove and update run: lookup statistics off and, when the
// operation has a configuration, its path trace (config and data word) in the
// lookup configuration, whose callback forwards each step to `trace`, so the
// operation's callback receives its own context record.  Build it in place
// with op_search_init (it points into itself) and pass &args to the lookup.
struct op_search {
    zolt_lookup_result_args_t args; // first: the forwarding callback finds the search from its args
    zolt_lookup_config_t config;
    void *op_args;
    op_trace_fn trace;
};

// path_trace null: the operation has no configuration; trace null: its path-trace slot is empty.
void op_search_init(op_search &search, zolt_db_t *mdb, zolt_key_t *key, uint8_t exact_match,
                    const zolt_node_path_trace_config_t *path_trace, void *path_trace_cb_data, void *op_args,
                    op_trace_fn trace);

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
