// Lookup: one descent to the deepest node on the key's path, then an exact
// match in that node or a longest-prefix climb back towards the root.
#include "zolt_lookup_int.h"

#include "zolt_base_int.h"
#include "zolt_node_int.h"

#define LOOKUP_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

using zolt::node_op_count;
using ops = zolt_node_operation_stats_t;

const char *key_text(zolt_key_t *key) { return zolt_key_t_to_string_default(key); }

// Validates a node as the lookup steps onto it (checked build only).  A
// lookup changes nothing, so a node whose entries it has counted once
// (checked) gets the field checks only: counting its arrays again would give
// the same answer at the cost of reading them all.
void require_node(zolt_db_t *mdb, zolt_node_t *node, bool checked)
{
    if constexpr (!zolt::self_checks)
        return;
    const bool ok = checked ? zolt::node_fields_check(node, mdb) : zolt::node_check(node, mdb);
    if (!ok)
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_node_t_validate);
    assert(ok);
}

int16_t parent_position(int16_t p) { return static_cast<int16_t>(p == 0 ? -1 : (p + 1) / 2 - 1); }

// An LPM lookup tests, in each node on the key's path, the attached entries
// from the key's place up to the node's first position, one cache line apart
// each.  Asking for all of them as soon as the place is known lets those
// misses overlap each other and the rest of the descent instead of following
// one another.  p: an attached position, or -1.
void prefetch_attached_chain(const zolt_node_t *node, int16_t p)
{
    if (!node->attached_nodes)
        return;
    for (; p >= 0; p = parent_position(p))
        __builtin_prefetch(&node->attached_nodes[p]);
}

void clear(zolt_lookup_result_t *result) { *result = {nullptr, ZOLT_NODE_IDX_INVALID, nullptr, 0, nullptr}; }

void fill(zolt_lookup_result_t *result, zolt_db_t *mdb, int16_t idx, zolt_node_t *node, bool attached,
          zolt_node_data_t *node_data)
{
    *result = {mdb, idx, node, static_cast<uint8_t>(attached), node_data};
}

// The data callback and path trace of a tested entry; a stop clears the result.
int entry_callback(zolt_lookup_args_t *la, zolt_node_t *node, uint8_t leaf, void *entry, zolt_lookup_result_t *result)
{
    // Without a configuration the dispatcher has nothing to call and answers true.
    const int r = la->config ? zolt_lookup_callback(la, node, leaf, entry) : ZOLT_TRUE;
    if (r != ZOLT_TRUE) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Lookup callback failed for node\n");
        clear(result);
    }
    return r;
}

// A stored key answers a longest-prefix lookup of K when it is a prefix of K.
bool prefix_of(zolt_db_t *mdb, zolt_node_data_t *stored, zolt_key_t *key)
{
    return stored->key->key_bitsize <= key->key_bitsize &&
           zolt::key_compare_bits(mdb, stored->key, 0, key, 0, stored->key->key_bitsize) == ZOLT_TRUE;
}

// The key's skipped bits equal those a path-compressed child records.
bool shares_skipped_bits(zolt_db_t *mdb, zolt_key_t *key, int16_t stride_idx, zolt_node_t *child)
{
    assert(child->base_key->key_bitsize == zolt_key_bits_till_stride(mdb, child->stride_idx));
    const int16_t from = zolt_key_bits_upto_stride(mdb, stride_idx);
    const int16_t n_bits = zolt_key_bits_for_stride_range(mdb, stride_idx, child->stride_idx);
    return zolt::key_compare_bits(mdb, key, from, child->base_key, from, n_bits) == ZOLT_TRUE;
}

// ---- exact match --------------------------------------------------------------------------------

zolt_result_t zolt_lookup_exact_match_internal(zolt_lookup_result_args_t *args, zolt_node_t *node,
                                               zolt_lookup_result_t *result)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    zolt_key_t *key = la->key;
    const int16_t p = zolt::node_idx(mdb, key, node->stride_idx);
    assert(p >= 0); // and, being an int16_t, below the 65535 entries of the widest stride
    bool leaf = true;
    void *entry = nullptr;
    zolt_node_data_t *candidate = nullptr;
    int16_t idx = ZOLT_NODE_IDX_INVALID;
    if (node->leaf_nodes && zolt::falls_at_leaf(mdb, node, p)) {
        idx = zolt::leaf_idx_of_position(mdb, p, node->stride_idx);
        assert(zolt::leaf_idx_valid(mdb, idx, node->stride_idx));
        zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, idx);
        entry = lnode;
        if (lnode->leaf & 1u)
            candidate = lnode->u.node_data;
    } else if (node->attached_nodes && zolt::falls_at_attached(mdb, node, p)) {
        assert(p < zolt::leaf_count(mdb, node->stride_idx));
        zolt_attached_node_t *anode = zolt::attached_entry(mdb, node, p);
        leaf = false;
        idx = p;
        entry = anode;
        candidate = anode->node_data;
    }
    if (candidate && candidate->key->key_bitsize == key->key_bitsize &&
        zolt::key_compare(mdb, candidate->key, key) == ZOLT_TRUE) {
        if (const int r = entry_callback(la, node, leaf, entry, result); r != ZOLT_TRUE)
            return r;
        fill(result, mdb, idx, node, !leaf, candidate);
        if (args->update_stats) {
            node_op_count(node, &ops::node_lookups);
            node_op_count(node, leaf ? &ops::leaf_node_lookups : &ops::attached_node_lookups);
        }
        return ZOLT_SUCCESS;
    }
    if (args->update_stats) {
        node_op_count(node, &ops::failed_node_lookups);
        node_op_count(node, leaf ? &ops::failed_leaf_node_lookups : &ops::failed_attached_node_lookups);
    }
    clear(result);
    return ZOLT_ENOTFOUND;
}

// ---- longest-prefix match ---------------------------------------------------------------------------

zolt_result_t zolt_lookup_lpm_match_leaf_nodes(zolt_lookup_result_args_t *args, zolt_node_t *node, int16_t p,
                                               zolt_lookup_result_t *result)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    const int16_t idx = zolt::lpm(mdb) ? zolt::leaf_idx_of_position(mdb, p, node->stride_idx) : p;
    assert(zolt::leaf_idx_valid(mdb, idx, node->stride_idx));
    zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, idx);
    if (lnode->leaf & 1u) {
        if (const int r = entry_callback(la, node, 1, lnode, result); r != ZOLT_TRUE)
            return r;
        if (prefix_of(mdb, lnode->u.node_data, la->key)) {
            LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup of %s succeeded at leaf\n", key_text(la->key));
            fill(result, mdb, idx, node, false, lnode->u.node_data);
            if (args->update_stats)
                node_op_count(node, &ops::leaf_node_lookups);
            return ZOLT_SUCCESS;
        }
    }
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup of %s failed at leaf\n", key_text(la->key));
    if (args->update_stats)
        node_op_count(node, &ops::failed_leaf_node_lookups);
    clear(result);
    return ZOLT_ENOTFOUND;
}

zolt_result_t zolt_lookup_lpm_match_attached_nodes(zolt_lookup_result_args_t *args, zolt_node_t *node, int16_t p,
                                                   zolt_lookup_result_t *result)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    int16_t i = p;
    assert(zolt::attached_idx_valid(mdb, i, node->stride_idx));
    for (; zolt::attached_idx_valid(mdb, i, node->stride_idx); i = parent_position(i)) {
        zolt_attached_node_t *anode = zolt::attached_entry(mdb, node, i);
        if (anode->node_data) {
            if (const int r = entry_callback(la, node, 0, anode, result); r != ZOLT_TRUE)
                return r;
            if (prefix_of(mdb, anode->node_data, la->key)) {
                fill(result, mdb, i, node, true, anode->node_data);
                if (args->update_stats)
                    node_op_count(node, &ops::attached_node_lookups);
                return ZOLT_SUCCESS;
            }
        }
        LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup of %s failed at attached\n", key_text(la->key));
    }
    if (args->update_stats)
        node_op_count(node, &ops::failed_attached_node_lookups);
    clear(result);
    return ZOLT_ENOTFOUND;
}

// Climbs from the start node to the root: in each node the leaf entry at the
// key's place, then the attached entries from the key's prefix up to the empty
// prefix.  start_counted: whether the descent counted the start node's
// node_lookups (its ancestors it always counted), so a failed node gives back
// only what was counted.
zolt_result_t zolt_lookup_lpm_match_internal(zolt_lookup_result_args_t *args, zolt_node_t *start, bool start_counted,
                                             zolt_lookup_result_t *result)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    bool counted = start_counted;
    // The climb goes back up the descent's path: the core checked the start
    // node and the descent every node above it.
    for (zolt_node_t *node = start; node; node = node->parent, counted = true) {
        require_node(mdb, node, true);
        const int trace = la->config ? zolt_lookup_path_trace_callback(la, node, 0, nullptr) : ZOLT_TRUE;
        if (trace != ZOLT_TRUE) {
            LOOKUP_LOG(ZOLT_LOG_ERROR, "Lookup trace callback for node failed\n");
            clear(result);
            return trace;
        }
        int16_t p = zolt::node_idx(mdb, la->key, node->stride_idx);
        assert(p >= 0 && p < zolt::internal_count(mdb, node->stride_idx));
        zolt_result_t r = ZOLT_ENOTFOUND;
        if (zolt::falls_at_leaf(mdb, node, p)) {
            prefetch_attached_chain(node, parent_position(p));
            if (node->leaf_nodes)
                r = zolt_lookup_lpm_match_leaf_nodes(args, node, p, result);
            p = parent_position(p);
        } else if (zolt::falls_at_attached(mdb, node, p)) {
            prefetch_attached_chain(node, p);
        }
        if (r == ZOLT_ENOTFOUND && node->attached_nodes && zolt::falls_at_attached(mdb, node, p))
            r = zolt_lookup_lpm_match_attached_nodes(args, node, p, result);
        if (r != ZOLT_ENOTFOUND) {
            if (r != ZOLT_SUCCESS)
                clear(result);
            return r;
        }
        if (args->update_stats) {
            if (counted)
                node_op_count(node, &ops::node_lookups, -1);
            node_op_count(node, &ops::failed_node_lookups);
        }
    }
    clear(result);
    return ZOLT_ENOTFOUND;
}

// ---- the core shared by the entry points ---------------------------------------------------------------

zolt_result_t zolt_lookup_internal(zolt_lookup_result_args_t *args, zolt_lookup_result_t *result)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    clear(result);
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Looking up key %s\n", key_text(la->key));
    if (!mdb->root_node) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "mdb root node is null. Lookup failed\n");
        return ZOLT_EFAIL;
    }
    zolt_node_t *node = nullptr;
    bool counted = false, checked = false;
    if (zolt::lookup_descend(args, &node, &counted, &checked) != ZOLT_SUCCESS) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Failed to find the longest stride node for the key\n");
        return ZOLT_EFAIL;
    }
    require_node(mdb, node, checked);
    zolt_result_t r;
    if (la->exact_match) {
        r = zolt_lookup_exact_match_internal(args, node, result);
        if (r == ZOLT_ENOTFOUND)
            LOOKUP_LOG(ZOLT_LOG_DEBUG, "Exact match lookup failed\n");
        else if (r != ZOLT_SUCCESS)
            LOOKUP_LOG(ZOLT_LOG_ERROR, "Error in exact match lookup\n");
    } else {
        r = zolt_lookup_lpm_match_internal(args, node, counted, result);
        if (r == ZOLT_ENOTFOUND)
            LOOKUP_LOG(ZOLT_LOG_DEBUG, "LPM lookup failed\n");
        else if (r != ZOLT_SUCCESS)
            LOOKUP_LOG(ZOLT_LOG_ERROR, "Error in lpm match lookup\n");
    }
    ZOLT_SELF_ASSERT((r == ZOLT_SUCCESS) == (zolt_lookup_result_t_valid(result) == ZOLT_TRUE));
    return r;
}

// Counts a finished lookup in the database and logs its failure.
void count_outcome(zolt_lookup_result_args_t *args, zolt_result_t r)
{
    zolt_operation_stats_t &op = args->lookup_args.mdb->status->stats.op_stats;
    if (r == ZOLT_SUCCESS) {
        if (args->update_stats)
            op.lookups += 1;
    } else if (r == ZOLT_ENOTFOUND) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Key doesn't exist\n");
        if (args->update_stats)
            op.failed_lookups += 1;
    } else {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Failed to lookup key\n");
    }
}

// The lookup path trace of an operation's own search: hands the step to the operation.
int forward_path_trace(zolt_lookup_path_trace_callback_context_t *context)
{
    // Only op_search_init installs this callback, in an op_search_config.
    const auto *config = static_cast<const zolt::op_search_config *>(context->args->config);
    return config->trace(config->op_args, &context->trace);
}

} // namespace

namespace zolt {

zolt_result_t lookup_descend(zolt_lookup_result_args_t *args, zolt_node_t **r_node, bool *r_counted, bool *r_checked)
{
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_db_t *mdb = la->mdb;
    zolt_key_t *key = la->key;
    *r_node = nullptr;
    *r_counted = false;
    *r_checked = false;
    zolt_node_t *node = mdb->root_node;
    if (!node)
        return ZOLT_SUCCESS;
    const int16_t longest = zolt_key_longest_stride_idx_get(mdb, key);
    int16_t s = 0;
    bool counted = false;
    bool checked = false; // node's entries counted: by the step below, or as the child of a checked leaf entry
    while (s < longest) {
        require_node(mdb, node, checked);
        checked = true;
        const int trace = la->config ? zolt_lookup_path_trace_callback(la, node, 0, nullptr) : ZOLT_TRUE;
        if (trace != ZOLT_TRUE) {
            LOOKUP_LOG(ZOLT_LOG_ERROR, "Lookup trace callback for node failed\n");
            return trace;
        }
        if (args->update_stats)
            node_op_count(node, &ops::node_lookups);
        counted = true;
        if (!node->leaf_nodes)
            break;
        int16_t position = ZOLT_NODE_IDX_INVALID;
        zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, zolt::leaf_node_idx(mdb, key, s, &position));
        if (!la->exact_match)
            prefetch_attached_chain(node, parent_position(position));
        if (!lnode->u.raw_ptr || (lnode->leaf & 1u))
            break;
        zolt_node_t *child = lnode->u.child_node;
        if (child->stride_idx != s + 1 && !shares_skipped_bits(mdb, key, s, child)) {
            LOOKUP_LOG(ZOLT_LOG_DEBUG, "Keys bitsize %d didn't match stride_idx %d|%d\n", child->base_key->key_bitsize,
                       s, child->stride_idx);
            break;
        }
        node = child;
        s = child->stride_idx;
        counted = false;
    }
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "%s\n", key_text(key));
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "stride idx %d|%d\n", longest, s);
    *r_node = node;
    *r_counted = counted;
    *r_checked = checked;
    return ZOLT_SUCCESS;
}

void op_search_init(op_search &search, zolt_db_t *mdb, zolt_key_t *key,
                    const zolt_node_path_trace_config_t *path_trace, void *path_trace_cb_data, void *op_args,
                    op_trace_fn trace)
{
    search = {};
    search.args.lookup_args = {mdb, key, nullptr, nullptr, 1};
    search.args.update_stats = 0;
    search.config.op_args = op_args;
    search.config.trace = trace;
    if (!path_trace)
        return;
    search.config.path_trace = *path_trace;
    search.config.callbacks.path_trace_cb = trace ? forward_path_trace : nullptr;
    search.config.callbacks.path_trace_cb_data = path_trace_cb_data;
    search.args.lookup_args.config = &search.config;
}

} // namespace zolt

extern "C" {

ZOLT_API zolt_result_t zolt_lookup_longest_stride_node(zolt_lookup_result_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_lookup_result_args_t_validate, args,
                     "Failed to validate lookup args", ZOLT_FALSE);
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup longest stride\n");
    zolt_lookup_args_t *la = &args->lookup_args;
    zolt_node_t *node = nullptr;
    bool counted = false, checked = false;
    const zolt_result_t r = zolt::lookup_descend(args, &node, &counted, &checked);
    if (r != ZOLT_SUCCESS) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Failed to find longest stride node for the key\n");
        if (args->update_stats)
            la->mdb->status->stats.op_stats.failed_lookups += 1;
        la->r_data = nullptr;
        return r;
    }
    if (!node) {
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_node_t_validate);
        la->r_data = nullptr;
        return ZOLT_FALSE;
    }
    require_node(la->mdb, node, checked);
    la->r_data = node;
    if (args->update_stats)
        la->mdb->status->stats.op_stats.lookups += 1;
    return ZOLT_SUCCESS;
}

ZOLT_API zolt_result_t zolt_lookup_result(zolt_lookup_result_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_lookup_result_args_t_validate, args,
                     "Failed to validate lookup result args", ZOLT_FALSE);
    // Without a record to fill there is nothing to answer with; refused like bad arguments.
    if (!args->lookup_args.r_data) {
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Failed to validate lookup result args\n");
        return ZOLT_FALSE;
    }
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup result\n");
    auto *result = static_cast<zolt_lookup_result_t *>(args->lookup_args.r_data);
    clear(result);
    const zolt_result_t r = zolt_lookup_internal(args, result);
    count_outcome(args, r);
    return r;
}

ZOLT_API zolt_result_t zolt_lookup_node_data(zolt_lookup_result_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_lookup_result_args_t_validate, args,
                     "Failed to validate lookup args", ZOLT_FALSE);
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup node data entry\n");
    zolt_lookup_result_t result;
    const zolt_result_t r = zolt_lookup_internal(args, &result);
    count_outcome(args, r);
    if (r == ZOLT_SUCCESS) {
        assert(result.node_data && result.node_data->data);
        args->lookup_args.r_data = result.node_data;
    } else {
        args->lookup_args.r_data = nullptr;
    }
    return r;
}

ZOLT_API zolt_result_t zolt_lookup(zolt_lookup_args_t *args)
{
    if (!zolt_lookup_args_t_validate(args)) {
        if (args)
            args->r_data = nullptr;
        ZOLT_LOG_VALIDATE_FAILED(ZOLT_MOD_LOOKUP, ZOLT_SUBMOD_ALL, zolt_lookup_args_t_validate);
        LOOKUP_LOG(ZOLT_LOG_ERROR, "Failed to validate lookup\n");
        return ZOLT_FALSE;
    }
    LOOKUP_LOG(ZOLT_LOG_DEBUG, "Lookup entry\n");
    zolt_lookup_result_args_t result_args = {*args, 1};
    zolt_lookup_result_t result;
    const zolt_result_t r = zolt_lookup_internal(&result_args, &result);
    count_outcome(&result_args, r);
    if (r == ZOLT_SUCCESS) {
        assert(result.node_data->data);
        args->r_data = result.node_data->data;
    } else {
        args->r_data = nullptr;
    }
    return r;
}

} // extern "C"
