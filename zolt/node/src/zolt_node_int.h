// Node-model helpers shared by the trie operations.  Nothing here is exported.
#ifndef ZOLT_NODE_INT_H
#define ZOLT_NODE_INT_H

#include "zolt_base_int.h"

namespace zolt {

// Node and leaf-entry validation as the operations and the exported helpers
// run it on a database validated at their entry: the field checks always,
// the counting of every entry in the checked build only.  The exported
// validators always count.
bool node_check(zolt_node_t *node, zolt_db_t *mdb);
bool leaf_node_check(zolt_leaf_node_t *lnode, zolt_db_t *mdb);
// node_check without the counting, for a node whose entries this operation
// has already counted (with node_check or as a checked leaf entry's child)
// and has not changed since.
bool node_fields_check(zolt_node_t *node, zolt_db_t *mdb);

// An entry handed to a callback: absent, or valid as a leaf entry (leaf 1)
// or an attached entry (otherwise).
bool callback_entry_valid(zolt_db_t *mdb, uint8_t leaf, void *entry);

inline bool lpm(zolt_db_t *mdb) { return mdb->config->lpm != 0; }

// zolt_node_data_t_validate and zolt_attached_node_t_validate, inline for the
// checks the operations run on every entry they touch.
inline bool node_data_valid(const zolt_node_data_t *node_data)
{
    return node_data && key_valid(node_data->key) && node_data->data;
}
inline bool attached_node_valid(const zolt_attached_node_t *anode)
{
    return anode && anode->node_idx >= 0 && (!anode->node_data || node_data_valid(anode->node_data));
}

// The key of an operation on the database: as many bits as the database's
// keys (exact match) or at most that many (LPM), and exactly the bytes those
// bits need, so that equal keys compare equal and no bit is read past the
// caller's buffer.  mdb and key must be valid.
inline bool operation_key_valid(zolt_db_t *mdb, zolt_key_t *key)
{
    const int width = zolt_key_bits_upto_last_stride(mdb);
    const int bits = key->key_bitsize;
    if (lpm(mdb) ? (bits < 0 || bits > width) : bits != width)
        return false;
    const int bytes = bits > 0 ? (bits + 7) / 8 : 1;
    return key->key_bytesize == bytes;
}

// ---- the node index arithmetic as an operation runs it -----------------------------
//
// The exported functions validate database, key and node on every call.  An
// operation validated database and key at its entry and validates each node
// where it steps onto it, so it uses these forms: the same results, range
// assertions, element checks and trace lines (under the exported names),
// without validating the same objects again.

inline int16_t stride_count(zolt_db_t *mdb, zolt_stride_t *zolt_context_t::*table, int16_t stride_idx)
{
    assert(stride_idx >= 0 && stride_idx < mdb->context->n_strides);
    return (mdb->context->*table)[stride_idx];
}
inline int16_t internal_count(zolt_db_t *mdb, int16_t stride_idx)
{
    return stride_count(mdb, &zolt_context_t::internal_nodes_at_stride, stride_idx);
}
inline int16_t attached_count(zolt_db_t *mdb, int16_t stride_idx)
{
    return stride_count(mdb, &zolt_context_t::attached_nodes_at_stride, stride_idx);
}
inline int16_t leaf_count(zolt_db_t *mdb, int16_t stride_idx)
{
    return stride_count(mdb, &zolt_context_t::leaf_nodes_at_stride, stride_idx);
}
// The leaf index of the leaf position p, (p + 1) mod the stride's leaf count:
// that count is a power of two, so a mask, not a division on every step.
inline int16_t leaf_idx_of_position(zolt_db_t *mdb, int p, int16_t stride_idx)
{
    const int n_leaf_nodes = leaf_count(mdb, stride_idx);
    assert(p >= 0 && (n_leaf_nodes & (n_leaf_nodes - 1)) == 0);
    return static_cast<int16_t>((p + 1) & (n_leaf_nodes - 1));
}
inline bool attached_idx_valid(zolt_db_t *mdb, int16_t idx, int16_t stride_idx)
{
    return idx != ZOLT_NODE_IDX_INVALID && idx >= 0 && idx < attached_count(mdb, stride_idx);
}
inline bool leaf_idx_valid(zolt_db_t *mdb, int16_t idx, int16_t stride_idx)
{
    return idx != ZOLT_NODE_IDX_INVALID && idx >= 0 && idx < leaf_count(mdb, stride_idx);
}

int16_t node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx);
int16_t attached_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);
int16_t leaf_node_idx(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, int16_t *r_node_idx);
bool falls_at_attached(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
bool falls_at_leaf(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
zolt_attached_node_t *attached_entry(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);
zolt_leaf_node_t *leaf_entry(zolt_db_t *mdb, zolt_node_t *node, int16_t node_idx);

// The contexts an operation's dispatchers hand to its callbacks.  `data`, the
// data concerned, goes to the operations whose data context carries it
// (remove, update).
template <class Ctx, class Args>
Ctx data_callback_context(Args *args, zolt_node_t *node, uint8_t leaf, void *entry, void *data = nullptr)
{
    Ctx context{};
    context.args = args;
    context.node = node;
    context.leaf = leaf;
    context.u.data_node = entry;
    if constexpr (requires { context.data; })
        context.data = data;
    return context;
}

template <class Ctx, class Args>
Ctx path_trace_callback_context(Args *args, const zolt_node_path_trace_config_t &path_trace, zolt_node_t *node,
                                uint8_t leaf, void *entry)
{
    Ctx context{};
    context.args = args;
    context.trace = {args->mdb, node, leaf, entry, path_trace};
    return context;
}

// The one body of every operation's callback dispatchers: checks the context
// built for the slot (a failure logs the validator's line and the
// dispatcher's own, under fn, the exported dispatcher, and gives ZOLT_FALSE),
// then calls the slot: an empty one gives `empty`, a result other than
// ZOLT_TRUE is logged as `failed` when the dispatcher has such a line.
template <class Ctx>
int dispatch(const char *fn, zolt_log_module_t module, int (*valid)(Ctx *), const char *validator_line,
             const char *invalid_line, Ctx context, int (*cb)(Ctx *), int empty, const char *failed)
{
    if (!valid(&context)) {
        ZOLT_LOG_FN(fn, module, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, "%s", validator_line);
        ZOLT_LOG_FN(fn, module, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, "%s", invalid_line);
        return ZOLT_FALSE;
    }
    if (!cb)
        return empty;
    const int rc = cb(&context);
    if (rc != ZOLT_TRUE && failed)
        ZOLT_LOG_FN(fn, module, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, "%s\n", failed);
    return rc;
}

} // namespace zolt

// ---- the callback family of the trie operations ------------------------------------------
//
// Add, lookup, remove, update and walk each have a configuration (a row of
// callback slots and a path-trace configuration), defaults whose path trace
// prints through the node default, and dispatchers that build a slot's
// context, check it, call the slot and log its failure.  These generate them
// from the operation's name and its texts; each operation keeps by hand only
// what its own rules decide (when a configuration is required, which slots a
// step calls in which order).

// zolt_<op>_config_default_set, zolt_<op>_callback_default_set and
// zolt_<op>_path_trace_callback_default_get, with the default path trace.
#define ZOLT_OP_CALLBACK_DEFAULTS_DEFINE(op, MOD, CONFIG_NULL_TEXT, CALLBACKS_NULL_TEXT)                 \
    namespace {                                                                                         \
    int op##_default_path_trace(zolt_##op##_path_trace_callback_context_t *context)                     \
    {                                                                                                   \
        return zolt_node_path_trace_callback_default_get()(&context->trace);                            \
    }                                                                                                   \
    }                                                                                                   \
    extern "C" ZOLT_API void zolt_##op##_config_default_set(zolt_##op##_config_t *config)               \
    {                                                                                                   \
        if (!config) {                                                                                  \
            ZOLT_LOG(MOD, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, CONFIG_NULL_TEXT "\n");                \
            return;                                                                                     \
        }                                                                                               \
        *config = zolt_##op##_config_t{};                                                               \
        zolt_node_path_trace_config_default_set(&config->path_trace);                                   \
        zolt_##op##_callback_default_set(&config->callbacks);                                           \
    }                                                                                                   \
    extern "C" ZOLT_API void zolt_##op##_callback_default_set(zolt_##op##_callback_config_t *callbacks) \
    {                                                                                                   \
        if (!callbacks) {                                                                               \
            ZOLT_LOG(MOD, ZOLT_SUBMOD_CALLBACKS, ZOLT_LOG_ERROR, CALLBACKS_NULL_TEXT "\n");             \
            return;                                                                                     \
        }                                                                                               \
        *callbacks = zolt_##op##_callback_config_t{};                                                   \
        callbacks->path_trace_cb = op##_default_path_trace;                                             \
    }                                                                                                   \
    extern "C" ZOLT_API zolt_##op##_path_trace_cb_t zolt_##op##_path_trace_callback_default_get(void)   \
    {                                                                                                   \
        return op##_default_path_trace;                                                                 \
    }

// The body of a dispatcher of the operation's `kind` of callback (data or
// path_trace): its context checked by its validator, then the slot called.
#define ZOLT_OP_DISPATCH(op, MOD, kind, CONTEXT, SLOT, EMPTY, INVALID_TEXT, FAILED_TEXT)                   \
    zolt::dispatch(__func__, MOD, zolt_##op##_##kind##_callback_context_t_validate,                         \
                   "zolt_" #op "_" #kind "_callback_context_t_validate failed...\n", INVALID_TEXT "\n",    \
                   CONTEXT, SLOT, EMPTY, FAILED_TEXT)

// A data dispatcher (args, node, leaf, entry in scope): the data slot `slot`
// with its context (DATA: the data concerned, or nullptr).
#define ZOLT_OP_DISPATCH_DATA(op, MOD, slot, EMPTY, INVALID_TEXT, FAILED_TEXT, DATA)                        \
    ZOLT_OP_DISPATCH(op, MOD, data,                                                                         \
                     zolt::data_callback_context<zolt_##op##_data_callback_context_t>(args, node, leaf, entry, \
                                                                                      DATA),                \
                     args && args->config ? args->config->callbacks.slot : nullptr, EMPTY, INVALID_TEXT,    \
                     FAILED_TEXT)

// A path-trace dispatcher (args with a configuration, node, leaf, entry in scope).
#define ZOLT_OP_DISPATCH_PATH_TRACE(op, MOD, INVALID_TEXT, FAILED_TEXT)                                     \
    ZOLT_OP_DISPATCH(op, MOD, path_trace,                                                                   \
                     zolt::path_trace_callback_context<zolt_##op##_path_trace_callback_context_t>(          \
                         args, args->config->path_trace, node, leaf, entry),                                \
                     args->config->callbacks.path_trace_cb, ZOLT_TRUE, INVALID_TEXT, FAILED_TEXT)

namespace zolt {

// What a step of add, remove or update needs to know of the kind of entry it
// works on (leaf, else attached): the node's counters of its outcome and the
// messages of its failures.  Each operation keeps a table of the two kinds and
// picks one per step.
struct entry_kind {
    uint8_t leaf;
    zolt_counter_t zolt_node_operation_stats_t::*done;
    zolt_counter_t zolt_node_operation_stats_t::*failed_count;
    const char *pre_failed;
    const char *post_failed;
    const char *failed;
};

// The database-wide node counters.
inline zolt_node_stats_base_t &db_counters(zolt_db_t *mdb) { return mdb->status->node_status.node_stats.base_stats; }

// The node's own statistics, null when node statistics are off.
inline zolt_node_stats_t *node_stats(zolt_node_t *node)
{
    return node->node_status ? node->node_status->node_stats : nullptr;
}

// Adds to one of the node's base counters when the node has statistics.
inline void node_count(zolt_node_t *node, zolt_counter_t zolt_node_stats_base_t::*counter, int64_t delta)
{
    if (zolt_node_stats_t *stats = node_stats(node))
        stats->base_stats.*counter += static_cast<zolt_counter_t>(delta);
}

// Adds to one of the node's operation counters when the node has statistics.
inline void node_op_count(zolt_node_t *node, zolt_counter_t zolt_node_operation_stats_t::*counter, int64_t delta = 1)
{
    if (zolt_node_stats_t *stats = node_stats(node))
        stats->op_stats.*counter += static_cast<zolt_counter_t>(delta);
}

} // namespace zolt

#endif
