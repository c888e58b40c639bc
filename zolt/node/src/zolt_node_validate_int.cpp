// Invariants of the database record and of the objects of its trie.
#include "zolt_base_int.h"
#include "zolt_node_int.h"

#include <cstddef>

// Decides whether the database record, its trie objects and the argument and callback records
// passed around with them are consistent, and reports the result without changing anything. Most
// of the work rests on two internal checks, for a node and for a leaf entry, which can also
// recount entries or skip the database. The exported validators use the thorough form, while
// node_check and its siblings serve operations that validated the database at their start. Checks
// run from the outside in, because later ones follow pointers that earlier ones have tested.
static_assert(sizeof(zolt_memory_header_t) == 16);
#if UINTPTR_MAX == 0xFFFFFFFFu
// These sizes and offsets hold for 4-byte pointers only. Adding, resizing or reordering a field so
// that one of them changes stops the build.
static_assert(sizeof(zolt_attached_node_t) == 8);
static_assert(offsetof(zolt_leaf_node_t, leaf) == 2);
static_assert(offsetof(zolt_leaf_node_t, u) == 4);
static_assert(sizeof(zolt_leaf_node_t) == 8);
static_assert(offsetof(zolt_db_t, root_node) == 12);
static_assert(offsetof(zolt_db_t, context) == 16);
#endif

namespace {

// The context is passed separately, so it need not be the one stored in mdb. Only the presence of
// the tables is tested, not their contents, and the stride count has to agree with the
// configuration.
bool context_valid(const zolt_context_t *context, zolt_db_t *mdb)
{
    if (!context || !mdb || !mdb->config)
        return false;
    return context->n_strides >= 1 && context->n_strides <= 126 &&
           context->n_strides == mdb->config->key_config.stride_config.n_strides && context->bits_till_stride &&
           context->bits_at_stride && context->bits_upto_stride && context->bytes_till_stride &&
           context->bytes_at_stride && context->bytes_upto_stride && context->internal_nodes_at_stride &&
           context->attached_nodes_at_stride && context->leaf_nodes_at_stride;
}

bool stats_enabled(zolt_db_t *mdb) { return mdb->config->node_config.node_stats_enable & 1u; }

// Reads the context, so callers must have established that mdb and its context exist.
bool stride_ok(zolt_db_t *mdb, int stride_idx) { return stride_idx >= 0 && stride_idx < mdb->context->n_strides; }

// Counts the leaf entries holding data and those holding a child.
bool leaf_counts_match(const zolt_node_t *node, int n_leaf_nodes)
{
    // Without branches, so that the compiler can count several entries at once.
    int leafs = 0, children = 0;
    for (int i = 0; i < n_leaf_nodes; ++i) {
        const zolt_leaf_node_t &l = node->leaf_nodes[i];
        // Bit 0 of leaf says what a used entry holds: set for node data, clear for a child node.
        // An empty entry adds to neither sum, whatever its bit says.
        const int used = l.u.raw_ptr != nullptr, data = l.leaf & 1u;
        leafs += used & data;
        children += used & (data ^ 1);
    }
    return leafs == node->valid_leaf_nodes && children == node->valid_child_nodes;
}

bool attached_count_matches(const zolt_node_t *node, int n_attached_nodes)
{
    int count = 0;
    for (int i = 0; i < n_attached_nodes; ++i)
        count += node->attached_nodes[i].node_data != nullptr;
    return count == node->valid_attached_nodes;
}

// The statistics of a node in a database whose own records are already known good.
bool node_stats_ok(zolt_db_t *mdb, const zolt_node_t *node)
{
    // The caller must have tested node_status for null. The counter array needs one element per
    // position of the stride, since positions index it directly.
    const zolt_node_stats_t *stats = node->node_status->node_stats;
    return stats && stats->node_counters &&
           stats->stride_size == mdb->context->internal_nodes_at_stride[node->stride_idx];
}

// The node invariants; count_entries adds the costly counting of every entry.
// check_db false: the caller validated the database at its entry (an
// operation in progress), so only the node's own fields are checked.
bool node_validate(zolt_node_t *node, zolt_db_t *mdb, bool count_entries, bool check_db = true)
{
    // The order matters: stride_ok reads the context, which must be known to exist by then.
    // Neither parent nor children are validated in turn, so the cost stays within one node.
    if (!node || (check_db ? !zolt_db_t_validate(mdb) : !mdb) || !stride_ok(mdb, node->stride_idx))
        return false;
    const zolt_context_t *ctx = mdb->context;
    if (node->parent) {
        // A node below the root carries a base key and the position where it hangs in its parent,
        // so that position is measured against the parent's stride, not its own.
        if (!stride_ok(mdb, node->parent->stride_idx) || !zolt::key_valid(node->base_key) ||
            node->node_idx < 0 || node->node_idx >= ctx->internal_nodes_at_stride[node->parent->stride_idx])
            return false;
    } else if (node->base_key || node->node_idx != ZOLT_NODE_IDX_INVALID || node->stride_idx != 0) {
        return false;
    }
    // A node may lack either entry array, and the matching counts are then not looked at.
    if (node->leaf_nodes) {
        const int n = ctx->leaf_nodes_at_stride[node->stride_idx];
        // Data and children share one array, so it is their sum that may not exceed the number of
        // leaf entries.
        const int used = node->valid_leaf_nodes + node->valid_child_nodes;
        if (used < 0 || used > n || (count_entries && !leaf_counts_match(node, n)))
            return false;
    }
    if (node->attached_nodes) {
        const int n = ctx->attached_nodes_at_stride[node->stride_idx];
        if (node->valid_attached_nodes < 0 || node->valid_attached_nodes > n ||
            (count_entries && !attached_count_matches(node, n)))
            return false;
    }
    // With statistics on, the status record and its counters must exist. The full form validates
    // the database again on the way, which the short form for running operations avoids.
    if (stats_enabled(mdb)) {
        if (check_db)
            return zolt_node_status_t_validate(node->node_status, mdb, node->stride_idx) == ZOLT_TRUE;
        return node->node_status && node_stats_ok(mdb, node);
    }
    // With statistics off a node must have no status record at all.
    return node->node_status == nullptr;
}

bool leaf_node_validate(zolt_leaf_node_t *lnode, zolt_db_t *mdb, bool count_entries, bool check_db = true)
{
    // The largest index value is reserved and never names an entry.
    if (!lnode || lnode->node_idx < 0 || lnode->node_idx == ZOLT_LEAF_NODE_IDX_MAX)
        return false;
    // An unused entry is valid once its index is, so the database is not consulted for it.
    if (!lnode->u.raw_ptr)
        return true;
    if (lnode->leaf & 1u)
        return zolt::node_data_valid(lnode->u.node_data);
    // Only a child node needs the database. The child's own fields are checked, but not the nodes
    // below it.
    return node_validate(lnode->u.child_node, mdb, count_entries, check_db);
}

} // namespace

namespace zolt {

bool node_check(zolt_node_t *node, zolt_db_t *mdb)
{
    // Recounts the entries only where self_checks is on, because that makes each step onto a node
    // cost time in proportion to its size.
    return node_validate(node, mdb, zolt::self_checks, false);
}
// Never recounts, not even in a checked build, which suits places that visit nodes often or while
// the counts are being changed.
bool node_fields_check(zolt_node_t *node, zolt_db_t *mdb) { return node_validate(node, mdb, false, false); }
bool leaf_node_check(zolt_leaf_node_t *lnode, zolt_db_t *mdb)
{
    return leaf_node_validate(lnode, mdb, zolt::self_checks, false);
}

bool callback_entry_valid(zolt_db_t *mdb, uint8_t leaf, void *entry)
{
    // A callback may concern a node without any particular entry, so null passes.
    if (!entry)
        return true;
    // Only the exact value 1 selects a leaf entry; any other value has the pointer read as an
    // attached entry.
    if (leaf == 1)
        return zolt_leaf_node_t_validate(static_cast<zolt_leaf_node_t *>(entry), mdb);
    return zolt_attached_node_t_validate(static_cast<zolt_attached_node_t *>(entry), mdb);
}

} // namespace zolt

extern "C" {

ZOLT_API int zolt_db_t_validate(zolt_db_t *mdb)
{
    // The configuration is checked before the context because context_valid compares stride counts
    // with it. The root node is not examined, so an empty database is valid.
    return zolt::truth(mdb && zolt::config_valid(mdb->config) && zolt::status_valid(mdb->status) &&
                       context_valid(mdb->context, mdb));
}

ZOLT_API int zolt_context_t_validate(zolt_context_t *context, zolt_db_t *mdb)
{
    return zolt::truth(context_valid(context, mdb));
}

ZOLT_API int zolt_node_t_validate(zolt_node_t *node, zolt_db_t *mdb)
{
    // Validates the database and recounts every entry: a 14-bit stride has 16384 leaf places to
    // read, so this is too costly for each step of a lookup.
    return zolt::truth(node_validate(node, mdb, true));
}

ZOLT_API int zolt_node_status_t_validate(zolt_node_status_t *node_status, zolt_db_t *mdb, int16_t stride_idx)
{
    if (!node_status || !zolt_db_t_validate(mdb))
        return ZOLT_FALSE;
    if (stats_enabled(mdb))
        return zolt_node_stats_t_validate(mdb, stride_idx, node_status->node_stats);
    // A status record checked on its own may exist with statistics off, as long as it holds no
    // counters.
    return zolt::truth(node_status->node_stats == nullptr);
}

ZOLT_API int zolt_attached_node_t_validate(zolt_attached_node_t *anode, zolt_db_t *)
{
    return zolt::truth(zolt::attached_node_valid(anode));
}

ZOLT_API int zolt_leaf_node_t_validate(zolt_leaf_node_t *lnode, zolt_db_t *mdb)
{
    return zolt::truth(leaf_node_validate(lnode, mdb, true));
}

ZOLT_API int zolt_node_data_t_validate(zolt_node_data_t *node_data)
{
    return zolt::truth(zolt::node_data_valid(node_data));
}

// ---- argument records ------------------------------------------------------------------

ZOLT_API int zolt_db_t_create_args_t_validate(zolt_db_t_create_args_t *args)
{
    return zolt::truth(args && zolt_config_t_create_args_t_validate(args));
}

ZOLT_API int zolt_db_t_destroy_args_t_validate(zolt_db_t_destroy_args_t *args)
{
    // The trie must be gone first, as a remaining root node is refused. The database itself is not
    // validated, so one whose creation stopped halfway can still be destroyed.
    return zolt::truth(args && args->mdb && !args->mdb->root_node);
}

ZOLT_API int zolt_context_t_object_create_args_t_validate(zolt_context_t_object_create_args_t *args)
{
    // zolt_db_t_validate cannot be used here: it requires a context, which is only now about to be
    // created. So just the parts needed are tested.
    if (!args || !args->mdb || !args->mdb->config || !args->strides || args->n_strides < 1 || args->n_strides > 127 ||
        args->n_strides != args->mdb->config->key_config.stride_config.n_strides)
        return ZOLT_FALSE;
    // Node counts are 16-bit: a stride wider than 14 bits cannot be counted,
    // and a stride without bits has no places; keys hold at most 112 bits.
    int total = 0;
    for (int s = 0; s < args->n_strides; ++s) {
        // At 14 bits the tree has (2 << 14) - 1 = 32767 positions, the largest int16_t; 15 bits
        // would need 65535.
        if (args->strides[s] < 1 || args->strides[s] > 14)
            return ZOLT_FALSE;
        total += args->strides[s];
    }
    // As each stride has at least one bit, this also limits the number of strides to 112, within
    // what context_valid accepts later.
    return zolt::truth(total <= 112);
}

ZOLT_API int zolt_context_t_object_destroy_args_t_validate(zolt_context_t_object_destroy_args_t *args)
{
    // The whole database must still be valid, so the context has to be released before the
    // configuration or status.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->context);
}

ZOLT_API int zolt_node_t_object_create_args_t_validate(zolt_node_t_object_create_args_t *args)
{
    if (!args || !zolt_db_t_validate(args->mdb) || !stride_ok(args->mdb, args->stride_idx))
        return ZOLT_FALSE;
    const zolt_context_t *ctx = args->mdb->context;
    // The same rules as in node_validate, applied before the node exists: a child names a position
    // in its parent's stride, and a root has stride 0 and the invalid index.
    if (args->parent) {
        if (args->stride_idx <= 0 || !stride_ok(args->mdb, args->parent->stride_idx) || args->node_idx < 0 ||
            args->node_idx >= ctx->internal_nodes_at_stride[args->parent->stride_idx])
            return ZOLT_FALSE;
    } else if (args->stride_idx != 0 || args->node_idx != ZOLT_NODE_IDX_INVALID) {
        return ZOLT_FALSE;
    }
    // Zero means that the array is not wanted. Otherwise the count must match the stride exactly,
    // because later code takes the array's length from the context and not from the node.
    if (args->n_attached_nodes > 0 && args->n_attached_nodes != ctx->attached_nodes_at_stride[args->stride_idx])
        return ZOLT_FALSE;
    if (args->n_leaf_nodes > 0 && args->n_leaf_nodes != ctx->leaf_nodes_at_stride[args->stride_idx])
        return ZOLT_FALSE;
    return ZOLT_TRUE;
}

ZOLT_API int zolt_node_t_object_destroy_args_t_validate(zolt_node_t_object_destroy_args_t *args)
{
    // The node only has to be present, so one that was built incompletely can still be released.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->node);
}

ZOLT_API int zolt_attached_node_t_object_create_args_t_validate(zolt_attached_node_t_object_create_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->n_nodes >= 1);
}

ZOLT_API int zolt_attached_node_t_object_destroy_args_t_validate(zolt_attached_node_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->anodes);
}

ZOLT_API int zolt_leaf_node_t_object_create_args_t_validate(zolt_leaf_node_t_object_create_args_t *args)
{
    // The reserved index value is refused as a count too, in line with the check on an entry's
    // index.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->n_nodes >= 1 &&
                       args->n_nodes != ZOLT_LEAF_NODE_IDX_MAX);
}

ZOLT_API int zolt_leaf_node_t_object_destroy_args_t_validate(zolt_leaf_node_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->lnodes);
}

ZOLT_API int zolt_node_data_t_object_create_args_t_validate(zolt_node_data_t_object_create_args_t *args)
{
    // The data pointer may not be null, so an entry cannot be created without a value.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && zolt_key_t_create_args_t_validate(&args->key_args) &&
                       args->data);
}

ZOLT_API int zolt_node_data_t_object_destroy_args_t_validate(zolt_node_data_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->node_data);
}

ZOLT_API int zolt_node_status_t_object_create_args_t_validate(zolt_node_status_t_object_create_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb));
}

ZOLT_API int zolt_node_status_t_object_destroy_args_t_validate(zolt_node_status_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->node_status);
}

// ---- callback records ------------------------------------------------------------------

ZOLT_API int zolt_node_path_trace_config_t_validate(zolt_node_path_trace_config_t *path_trace)
{
    // The output stream is required, while the buffer configuration is optional and checked only
    // if given.
    return zolt::truth(path_trace && path_trace->fp && zolt_object_t_string_args_t_validate(&path_trace->string_args) &&
                       (!path_trace->string_buffer_config ||
                        zolt_string_buffer_config_t_validate(path_trace->string_buffer_config)));
}

ZOLT_API int zolt_node_path_trace_callback_context_t_validate(zolt_node_path_trace_callback_context_t *context)
{
    // The database is checked before the node and entry that depend on it. Both are validated with
    // recounting, so each call costs time in proportion to the node's size, and to the child's as
    // well when the entry holds one.
    return zolt::truth(context && zolt_node_path_trace_config_t_validate(&context->path_trace) &&
                       zolt_db_t_validate(context->mdb) && zolt_node_t_validate(context->node, context->mdb) &&
                       zolt::callback_entry_valid(context->mdb, context->leaf, context->entry));
}

ZOLT_API int zolt_node_data_to_string_buffer_callback_context_t_validate(
    zolt_node_data_to_string_buffer_callback_context_t *context)
{
    // The node data is tested only for presence; its contents are not validated here.
    return zolt::truth(context && zolt_db_t_validate(context->mdb) && context->node_data &&
                       zolt_string_buffer_config_t_validate(&context->string_buffer_config) &&
                       zolt_object_t_string_args_t_validate(&context->string_args));
}

ZOLT_API int zolt_node_to_string_buffer_callback_context_t_validate(
    zolt_node_to_string_buffer_callback_context_t *context)
{
    // The leaf flag and the entry belong together, because the flag decides which record type the
    // untyped pointer is read as.
    return zolt::truth(context && zolt_db_t_validate(context->mdb) && zolt_node_t_validate(context->node, context->mdb) &&
                       zolt_string_buffer_config_t_validate(&context->string_buffer_config) &&
                       zolt_object_t_string_args_t_validate(&context->string_args) &&
                       zolt::callback_entry_valid(context->mdb, context->leaf, context->entry));
}

} // extern "C"
