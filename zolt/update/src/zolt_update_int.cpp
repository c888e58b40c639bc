// Update: replaces the user data of the entry stored under one key.
#include "zolt_base_int.h"
#include "zolt_node_int.h"
#include "zolt_lookup_int.h"

namespace {

#define UPDATE_LOG(lvl, fmt, ...) ZOLT_LOG(ZOLT_MOD_UPDATE, ZOLT_SUBMOD_ALL, lvl, fmt __VA_OPT__(, ) __VA_ARGS__)

// The two kinds differ only in the leaf flag given to the callbacks, the counters and the message
// texts. The counters are member pointers, so update_udata runs the same steps for both entry
// types and still bumps the right field of the node.
constexpr zolt::entry_kind attached_kind = {0, &zolt_node_operation_stats_t::attached_node_updates,
                                     &zolt_node_operation_stats_t::failed_attached_node_updates,
                                     "Pre update callback for attached node failed",
                                     "Post update callback for attached node failed",
                                     "Failed to update data to attached node"};
constexpr zolt::entry_kind leaf_kind = {1, &zolt_node_operation_stats_t::leaf_node_updates,
                                 &zolt_node_operation_stats_t::failed_leaf_node_updates,
                                 "Pre update callback for leaf node failed",
                                 "Post update callback for leaf node failed",
                                 "Failed to update data to leaf node"};

// Only callback failures inside update_udata end here; a refused node trace or a key mismatch
// leaves the node's counters alone. The callback's code is returned unchanged and becomes the
// result of zolt_update.
int update_failed(zolt_node_t *node, const zolt::entry_kind &kind, const char *message, int rc)
{
    UPDATE_LOG(ZOLT_LOG_ERROR, "%s\n", message);
    zolt::node_op_count(node, kind.failed_count);
    zolt::node_op_count(node, &zolt_node_operation_stats_t::failed_node_updates);
    return rc;
}

// Pre callback (a veto keeps the old data), the replacement, then the inline
// or post callback and the trace; nothing is rolled back after the replacement.
int update_udata(zolt_update_args_t *args, zolt_node_t *node, const zolt::entry_kind &kind, void *entry,
                 zolt_node_data_t *node_data)
{
    // Saved first because both callback rounds are given the old pointer, and after the swap the
    // entry no longer holds it.
    void *old = node_data->data;
    int rc = zolt_update_callback(args, node, kind.leaf, entry, old, 1);
    if (rc != ZOLT_TRUE)
        return update_failed(node, kind, kind.pre_failed, rc);
    // Only the pointer changes: key, entry and node stay in place, and the old data is not
    // released here.
    node_data->data = args->data;
    // A failure from here on is returned and counted as failed although the new data is already
    // stored, so a failed update does not prove that the old data is still there.
    rc = zolt_update_callback(args, node, kind.leaf, entry, old, 0);
    if (rc != ZOLT_TRUE)
        return update_failed(node, kind, kind.post_failed, rc);
    zolt::node_op_count(node, kind.done);
    zolt::node_op_count(node, &zolt_node_operation_stats_t::node_updates);
    return ZOLT_SUCCESS;
}

int update_in_node(zolt_update_args_t *args, zolt_lookup_result_t *result)
{
    zolt_db_t *mdb = args->mdb;
    zolt_node_t *node = result->node;
    // Leaf 0 with a null entry stands for the node itself. Nothing has changed yet, so a refusal
    // keeps the old data.
    int rc = zolt_update_path_trace_callback(args, node, 0, nullptr);
    if (rc != ZOLT_TRUE) {
        UPDATE_LOG(ZOLT_LOG_ERROR, "Update trace callback for node failed\n");
        return rc;
    }
    const zolt::entry_kind &kind = result->attached ? attached_kind : leaf_kind;
    void *entry;
    zolt_node_data_t *node_data;
    if (result->attached) {
        assert(node->attached_nodes);
        zolt_attached_node_t *anode = zolt::attached_entry(mdb, node, result->idx);
        entry = anode;
        node_data = anode->node_data;
    } else {
        assert(node->leaf_nodes);
        zolt_leaf_node_t *lnode = zolt::leaf_entry(mdb, node, result->idx);
        // Bit 0 tells what u holds: set for node_data, clear for a child node link, which must not
        // be read as data.
        assert(lnode->leaf & 1u);
        entry = lnode;
        node_data = lnode->u.node_data;
    }
    // Compared before the pre callback, so a mismatch reaches no data callback.
    rc = zolt::key_compare(mdb, args->key, node_data->key);
    if (rc != ZOLT_TRUE) {
        UPDATE_LOG(ZOLT_LOG_ERROR, "Key mismatch. Failed to update\n");
        return rc;
    }
    rc = update_udata(args, node, kind, entry, node_data);
    if (rc != ZOLT_SUCCESS)
        UPDATE_LOG(ZOLT_LOG_ERROR, "%s\n", kind.failed);
    return rc;
}

int update_internal(zolt_update_args_t *args)
{
    UPDATE_LOG(ZOLT_LOG_DEBUG, "Updating key %s\n", zolt_key_t_to_string_default(args->key));
    zolt_lookup_result_t result{};
    using Trace = zolt_update_path_trace_callback_context_t;
    // A failed search ends as ZOLT_ENOTFOUND, whatever code it gave; the result itself is checked
    // only where self_checks is on.
    if (zolt::exact_search<zolt_update_args_t, Trace>(args, &result) != ZOLT_SUCCESS ||
        (zolt::self_checks && zolt_lookup_result_t_invalid(&result))) {
        UPDATE_LOG(ZOLT_LOG_ERROR, "Failed to lookup the key. Key doesn't exists\n");
        return ZOLT_ENOTFOUND;
    }
    // Kept in both builds: the key comparison writes its own trace lines.
    assert(zolt_update_key_validate(args, &result));
    ZOLT_SELF_ASSERT(zolt::node_check(result.node, args->mdb));
    const int rc = update_in_node(args, &result);
    if (rc != ZOLT_SUCCESS)
        UPDATE_LOG(ZOLT_LOG_ERROR, "Failed to update the node data to node\n");
    return rc;
}

} // namespace

extern "C" ZOLT_API zolt_result_t zolt_update(zolt_update_args_t *args)
{
    ZOLT_ENTRY_CHECK(ZOLT_MOD_UPDATE, ZOLT_SUBMOD_ALL, zolt_update_args_t_validate, args,
                     "Failed to validate update args", ZOLT_FALSE);
    zolt_operation_stats_t &ops = args->mdb->status->stats.op_stats;
    // While a walk is running on this database the update is refused with ZOLT_EFAIL before any
    // search, and still counted in failed_updates.
    const int rc = zolt::walk_forbids_change(args->mdb, __func__, ZOLT_MOD_UPDATE) ? ZOLT_EFAIL : update_internal(args);
    if (rc != ZOLT_SUCCESS) {
        UPDATE_LOG(ZOLT_LOG_ERROR, "Failed to update data for the key\n");
        ops.failed_updates += 1;
        return rc;
    }
    ops.updates += 1;
    return ZOLT_SUCCESS;
}
