// The lookup machinery the other operations build on: the descent to the
// deepest node on a key's path, and the search an operation runs for itself
// with lookup counting off and its own path trace.  Nothing here is exported.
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

} // namespace zolt

#endif
