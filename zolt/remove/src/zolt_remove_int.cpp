// Remove: clears the entry stored under one key and tidies the trie behind it.
#include "zolt_base_int.h"
#include "zolt_node_events_int.h"
#include "zolt_node_int.h"
#include "zolt_lookup_int.h"

namespace {

#define REMOVE_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_REMOVE, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

// Releases the node's entry arrays that hold nothing.
void release_empty_arrays(zolt_db_t *mdb, zolt_node_t *node)
{
    if (node->attached_nodes && node->valid_attached_nodes == 0)
        zolt::release_array(mdb, node, false);
    if (node->leaf_nodes && node->valid_leaf_nodes + node->valid_child_nodes == 0)
        zolt::release_array(mdb, node, true);
}

// Unlinks a node below the root that holds nothing from its parent's leaf
// entry and destroys it.
void release_empty_child(zolt_db_t *mdb, zolt_node_t *node)
{
    zolt_node_t *parent = node->parent;
    assert(parent && zolt_node_valid_nodes(mdb, node) == 0 && !node->leaf_nodes && !node->attached_nodes);
    zolt_leaf_node_t *plnode = zolt_leaf_node_at_node_idx(mdb, parent, node->node_idx);
    assert(!(plnode->leaf & 1u) && plnode->u.child_node == node);
    zolt::unlink_empty_child(mdb, parent, plnode, node);
}

// Folds a node holding exactly one entry into the parent's leaf entry that
// links it: a data entry moves up as leaf data, a child link moves up as a
// (path-compressed) child of the parent.  The parent's entry count does not
// change.
void merge_to_parent(zolt_db_t *mdb, zolt_node_t *node)
{
    zolt_node_t *parent = node->parent;
    if (!parent)
        return;
    REMOVE_LOG(ZOLT_LOG_DEBUG, "\n");
    assert(node->base_key);
    const int16_t idx = node->node_idx;
    zolt_leaf_node_t *plnode = zolt_leaf_node_at_node_idx(mdb, parent, idx);
    assert(!(plnode->leaf & 1u));
    assert(plnode->u.child_node == node);
    assert(zolt_node_valid_nodes(mdb, node) == 1);

    const bool from_attached = node->valid_attached_nodes == 1;
    void *moved = nullptr;
    uint8_t moved_leaf = 0;
    int count = 0;
    if (from_attached) {
        assert(zolt::lpm(mdb));
        assert(node->attached_nodes);
        assert(!node->leaf_nodes);
        const int n = zolt::attached_count(mdb, node->stride_idx);
        assert(n >= 1);
        for (int i = 0; i < n; ++i) {
            if (zolt_node_data_t *nd = node->attached_nodes[i].node_data) {
                moved = nd;
                ++count;
            }
        }
        moved_leaf = 1;
        zolt::array_released(mdb, node, false);
    } else {
        assert(node->valid_attached_nodes == 0);
        assert(!node->attached_nodes);
        assert(node->leaf_nodes);
        assert(node->valid_leaf_nodes + node->valid_child_nodes == 1);
        const int n = zolt::leaf_count(mdb, node->stride_idx);
        assert(n >= 1);
        for (int i = 0; i < n; ++i) {
            zolt_leaf_node_t &l = node->leaf_nodes[i];
            if (!l.u.raw_ptr)
                continue;
            if (!(l.leaf & 1u)) {
                l.u.child_node->node_idx = idx;
                l.u.child_node->parent = parent;
            }
            moved = l.u.raw_ptr;
            moved_leaf = l.leaf & 1u;
            ++count;
        }
        zolt::array_released(mdb, node, true);
    }
    assert(count == zolt_node_valid_nodes(mdb, node));
    plnode->u.raw_ptr = moved;
    plnode->leaf = moved_leaf;
    if (moved_leaf)
        zolt::child_became_data(mdb, parent, idx, from_attached);
    zolt::child_removed(mdb);
    zolt_node_t_object_destroy_args_t d = {mdb, node};
    zolt_node_t_object_destroy(&d);
}

// After an entry of node was cleared: release what is left empty, then fold
// or release nodes upwards.  A node left with one entry is folded into its
// parent (which keeps its entry count, so the tidying stops there); a
// non-root node left with none is released and its parent, which lost that
// link, is looked at in turn.  An empty root goes last.
void tidy_after_clear(zolt_db_t *mdb, zolt_node_t *node)
{
    release_empty_arrays(mdb, node);
    while (node->parent) {
        const int left = zolt_node_valid_nodes(mdb, node);
        if (left == 1)
            merge_to_parent(mdb, node);
        if (left != 0)
            break;
        zolt_node_t *parent = node->parent;
        release_empty_child(mdb, node);
        release_empty_arrays(mdb, parent);
        node = parent;
    }
    zolt_node_t *root = mdb->root_node;
    if (root && zolt_node_valid_nodes(mdb, root) == 0) {
        assert(!root->leaf_nodes);
        assert(!root->attached_nodes);
        zolt::release_root(mdb);
    }
}

// The two kinds of entry differ only in where the data sits and in the names
// of their counters and messages.
constexpr zolt::entry_kind attached_kind = {0,
                                     &zolt_node_operation_stats_t::attached_node_removes,
                                     &zolt_node_operation_stats_t::failed_attached_node_removes,
                                     "Pre remove callback for attached node failed",
                                     "Post remove callback for attached node failed",
                                     "Failed to remove data from attached node"};
constexpr zolt::entry_kind leaf_kind = {1,
                                 &zolt_node_operation_stats_t::leaf_node_removes,
                                 &zolt_node_operation_stats_t::failed_leaf_node_removes,
                                 "Pre remove callback for leaf node failed",
                                 "Post remove callback for leaf node failed",
                                 "Failed to remove data from leaf node"};

void count_outcome(zolt_node_t *node, const zolt::entry_kind &kind, bool ok)
{
    zolt::node_op_count(node, ok ? kind.done : kind.failed_count);
    zolt::node_op_count(node, ok ? &zolt_node_operation_stats_t::node_removes
                                 : &zolt_node_operation_stats_t::failed_node_removes);
}

// Takes the data out of one entry: pre callback (a veto changes nothing), the
// entry cleared and its node data released, counters, post callback.  Sets
// *cleared once the entry is empty, whatever the post callback says.
int remove_udata(zolt_remove_args_t *args, zolt_node_t *node, const zolt::entry_kind &kind, void *entry, int16_t idx,
                 zolt_node_data_t **slot, bool *cleared)
{
    zolt_db_t *mdb = args->mdb;
    zolt_node_data_t *node_data = *slot;
    assert(node_data);
    void *data = node_data->data;
    int rc = zolt_remove_callback(args, node, kind.leaf, entry, data, 1);
    if (rc != ZOLT_TRUE) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "%s\n", kind.pre_failed);
        count_outcome(node, kind, false);
        return rc;
    }
    zolt_node_data_t_object_destroy_args_t d = {mdb, node_data};
    zolt_node_data_t_object_destroy(&d);
    zolt::data_released(mdb);
    *slot = nullptr;
    if (kind.leaf)
        static_cast<zolt_leaf_node_t *>(entry)->leaf = 0;
    args->r_data = data;
    *cleared = true;
    zolt::entry_lost_data(mdb, node, kind.leaf, idx);
    rc = zolt_remove_callback(args, node, kind.leaf, entry, data, 0);
    if (rc != ZOLT_TRUE) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "%s\n", kind.post_failed);
        count_outcome(node, kind, false);
        return rc;
    }
    count_outcome(node, kind, true);
    return ZOLT_SUCCESS;
}

int remove_from_node(zolt_remove_args_t *args, zolt_lookup_result_t *result)
{
    zolt_db_t *mdb = args->mdb;
    zolt_node_t *node = result->node;
    ZOLT_SELF_ASSERT(zolt::node_check(node, mdb));
    int rc = zolt_remove_path_trace_callback(args, node, 0, nullptr);
    if (rc != ZOLT_TRUE) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "Remove trace callback for node failed\n");
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to remove user data from node\n");
        return rc;
    }
    const zolt::entry_kind &kind = result->attached ? attached_kind : leaf_kind;
    void *entry;
    int16_t idx;
    zolt_node_data_t **slot;
    if (result->attached) {
        assert(zolt::lpm(mdb));
        zolt_attached_node_t *anode = zolt::attached_entry(mdb, node, result->idx);
        entry = anode;
        idx = anode->node_idx;
        slot = &anode->node_data;
    } else {
        zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, result->idx);
        assert(lnode->leaf & 1u);
        entry = lnode;
        idx = lnode->node_idx;
        slot = &lnode->u.node_data;
    }
    rc = zolt::key_compare(mdb, args->key, (*slot)->key);
    if (rc != ZOLT_TRUE) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "Key mismatch. Failed to remove\n");
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to remove user data from node\n");
        return rc;
    }
    bool cleared = false;
    rc = remove_udata(args, node, kind, entry, idx, slot, &cleared);
    if (rc != ZOLT_SUCCESS)
        REMOVE_LOG(ZOLT_LOG_ERROR, "%s\n", kind.failed);
    if (rc != ZOLT_SUCCESS)
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to remove user data from node\n");
    // Once the entry is empty the trie must be left consistent, whatever the
    // post callback said: an empty array or a one-entry node left behind
    // breaks the next merge and keeps the database from being destroyed.
    if (cleared)
        tidy_after_clear(mdb, node);
    return rc;
}

int remove_internal(zolt_remove_args_t *args)
{
    REMOVE_LOG(ZOLT_LOG_DEBUG, "Removing key %s\n", zolt_key_t_to_string_default(args->key));
    zolt_lookup_result_t result{};
    using Trace = zolt_remove_path_trace_callback_context_t;
    if (zolt::exact_search<zolt_remove_args_t, Trace>(args, &result) != ZOLT_SUCCESS ||
        (zolt::self_checks && zolt_lookup_result_t_invalid(&result))) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to lookup the key. Key doesn't exists\n");
        return ZOLT_ENOTFOUND;
    }
    // Kept in both builds: the key comparison writes its own trace lines.
    assert(zolt_remove_key_validate(args, &result));
    const int rc = remove_from_node(args, &result);
    if (rc != ZOLT_SUCCESS)
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to remove the node data from node\n");
    return rc;
}

} // namespace

extern "C" ZOLT_API zolt_result_t zolt_remove(zolt_remove_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_REMOVE, ZOLT_SUBMOD_ALL, zolt_remove_args_t_validate, args,
                     "Failed to validate remove args", ZOLT_FALSE);
    zolt_operation_stats_t &ops = args->mdb->status->stats.op_stats;
    const int rc = zolt::walk_forbids_change(args->mdb, __func__, ZOLT_MOD_REMOVE) ? ZOLT_EFAIL : remove_internal(args);
    if (rc != ZOLT_SUCCESS) {
        REMOVE_LOG(ZOLT_LOG_ERROR, "Failed to remove data for the key\n");
        ops.failed_removes += 1;
        return rc;
    }
    ops.removes += 1;
    return ZOLT_SUCCESS;
}
