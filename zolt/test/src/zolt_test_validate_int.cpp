// Checks on the test's own data records.
#include "zolt_test_int.h"

// Compares the trie's own statistics with counts the test keeps itself, and validates the data
// records that trie entries point to. The batch checks take the growth of each statistic since the
// snapshot in ctx->base and hold it against ctx->counters or ctx->cb_counters, so base must be
// taken before the operations being checked. The validators return ZOLT_TRUE or ZOLT_FALSE and
// leave the reaction to the caller, while the batch checks and the result check assert directly.
int zolt_test_data_t_validate(zolt_test_data_t *data, zolt_test_data_matrix_t *matrix)
{
    if (!data || !matrix)
        return ZOLT_FALSE;
    if (data->marker_head != ZOLT_TEST_DATA_MARKER_HEAD || data->marker_tail != ZOLT_TEST_DATA_MARKER_TAIL)
        return ZOLT_FALSE;
    // Must come before items is indexed below; with n_items 0 it rejects every index.
    if (data->index >= matrix->n_items)
        return ZOLT_FALSE;
    zolt_test_data_record_t *rec = &matrix->items[data->index];
    // Compares addresses, not content: data has to be one of the record's own two slots, so a copy
    // with equal fields fails. The used flag is read from rec->data even when update_data was
    // passed.
    if (!rec->data.used || (data != &rec->data && data != &rec->update_data))
        return ZOLT_FALSE;
    if (!rec->key || rec->key != data->key)
        return ZOLT_FALSE;
    if (rec->key->key_bitsize != data->key->key_bitsize || rec->key->key_bytesize != data->key->key_bytesize)
        return ZOLT_FALSE;
    return zolt_key_t_validate(rec->key) ? ZOLT_TRUE : ZOLT_FALSE;
}

// ---- checks after each batch --------------------------------------------------

#define DELTA(member) (now->member - base->member)
// These macros expand to the names now and base, so each function using them must declare both as
// locals.
#define OP_DELTA(member) DELTA(stats.op_stats.member)
#define NODE_DELTA(member) DELTA(node_status.node_stats.base_stats.member)
#define MEM_DELTA(member) DELTA(memory_status.mem_stats.member)

// The object and node rules every add check and the remove failure check share.
static void check_objects(zolt_test_context_t *ctx)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_counters_t *n = &ctx->counters;
    ZOLT_TEST_ASSERT(NODE_DELTA(data_objects) == n->n_objects);
    ZOLT_TEST_ASSERT(NODE_DELTA(nodes) != 0);
    // Needs a batch whose keys split below the root: a single key can wait in the root's leaf,
    // which gives one node and no child link.
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_child_nodes) != 0);
    // Each stored object sits in exactly one entry, attached or leaf. Three objects may be one
    // attached and two leaf entries, 1 + 2 = 3.
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_attached_nodes) + NODE_DELTA(valid_leaf_nodes) == n->n_objects);
}

void zolt_test_check_add(zolt_test_context_t *ctx, int success)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_counters_t *n = &ctx->counters;
    const zolt_test_callback_counters_t *k = &ctx->cb_counters;
    ZOLT_TEST_ASSERT(OP_DELTA(adds) == n->n_adds);
    // A success check expects no failed add since base, so it has to run before the batch of adds
    // meant to fail. After that batch the adds total must still equal n_adds.
    ZOLT_TEST_ASSERT(OP_DELTA(failed_adds) == (success ? 0 : n->n_failed_adds));
    check_objects(ctx);
    if (success && ctx->add_cfg) {
        // Exact keys all run through their strides into leaf entries; LPM
        // prefixes that end inside a stride land in attached entries.
        if (ctx->config.lpm)
            ZOLT_TEST_ASSERT(k->add_callback_attached_node_count != 0);
        else
            ZOLT_TEST_ASSERT(k->add_callback_attached_node_count == 0);
        ZOLT_TEST_ASSERT(k->add_callback_leaf_node_count != 0);
    }
}

// Every update configuration counts two per update: pre and post one each,
// the inline callback two.
void zolt_test_check_update(zolt_test_context_t *ctx, int success)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_counters_t *n = &ctx->counters;
    const zolt_test_callback_counters_t *k = &ctx->cb_counters;
    ZOLT_TEST_ASSERT(OP_DELTA(updates) == n->n_updates);
    ZOLT_TEST_ASSERT(OP_DELTA(failed_updates) == (success ? 0 : n->n_failed_updates));
    // Tested whatever success says: after 5 updates the sum must be 10, and a later failing batch
    // must not change it.
    if (ctx->update_cfg)
        ZOLT_TEST_ASSERT(k->update_callback_attached_node_count + k->update_callback_leaf_node_count ==
                         2 * n->n_updates);
}

void zolt_test_check_lookup(zolt_test_context_t *ctx, int success)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_counters_t *n = &ctx->counters;
    const zolt_test_callback_counters_t *k = &ctx->cb_counters;
    ZOLT_TEST_ASSERT(OP_DELTA(lookups) == n->n_lookups);
    ZOLT_TEST_ASSERT(OP_DELTA(failed_lookups) == (success ? 0 : n->n_failed_lookups));
    if (ctx->lookup_cfg) {
        // Attached and leaf calls are summed because the data may sit in either kind of entry.
        // With 3 successful lookups an exact run must show 3, while an LPM run may show 4.
        uint64_t shown = k->lookup_callback_attached_node_count + k->lookup_callback_leaf_node_count;
        // An LPM lookup shows the data callback every data-holding entry it
        // tests on its way up, matching or not: at least one per success.
        if (ctx->config.lpm)
            ZOLT_TEST_ASSERT(shown >= n->n_lookups);
        else
            ZOLT_TEST_ASSERT(shown == n->n_lookups);
    }
}

void zolt_test_check_walk(zolt_test_context_t *ctx)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_callback_counters_t *k = &ctx->cb_counters;
    // The walk counts what is stored now and the left side is growth since base, so they agree
    // only if base was taken on an empty trie and the counters hold a single full walk.
    ZOLT_TEST_ASSERT(NODE_DELTA(data_objects) == k->walk_callback_data_count);
    ZOLT_TEST_ASSERT(NODE_DELTA(nodes) == k->walk_callback_node_count);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_attached_nodes) == k->walk_callback_attached_node_count);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_leaf_nodes) == k->walk_callback_leaf_node_count);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_child_nodes) == k->walk_callback_child_node_count);
}

void zolt_test_check_remove(zolt_test_context_t *ctx, int success)
{
    const zolt_status_t *now = ctx->mdb->status;
    const zolt_status_t *base = &ctx->base;
    const zolt_test_counters_t *n = &ctx->counters;
    const zolt_test_callback_counters_t *k = &ctx->cb_counters;
    if (!success) {
        ZOLT_TEST_ASSERT(ctx->mdb->root_node != nullptr);
        // The failing removes have to be checked before the real ones, since a single success
        // since base breaks this.
        ZOLT_TEST_ASSERT(OP_DELTA(removes) == 0);
        ZOLT_TEST_ASSERT(OP_DELTA(failed_removes) == n->n_failed_removes);
        check_objects(ctx);
        return;
    }
    // Everything is gone again: memory balanced, trie empty.
    ZOLT_TEST_ASSERT(MEM_DELTA(alloc_calls) == MEM_DELTA(free_calls));
    // Equal call counts alone would not reveal a block released with a different size than it was
    // allocated with, so the bytes are compared too.
    ZOLT_TEST_ASSERT(MEM_DELTA(allocated_bytes) == MEM_DELTA(freed_bytes));
    ZOLT_TEST_ASSERT(MEM_DELTA(overhead_bytes) == 0);
    ZOLT_TEST_ASSERT(ctx->mdb->root_node == nullptr);
    ZOLT_TEST_ASSERT(OP_DELTA(removes) == n->n_removes);
    // Not zero here, unlike the add check: failures from the earlier failing batch are still in
    // the total.
    ZOLT_TEST_ASSERT(OP_DELTA(failed_removes) == n->n_failed_removes);
    ZOLT_TEST_ASSERT(NODE_DELTA(data_objects) == 0);
    ZOLT_TEST_ASSERT(NODE_DELTA(nodes) == 0);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_attached_nodes) == 0);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_leaf_nodes) == 0);
    ZOLT_TEST_ASSERT(NODE_DELTA(valid_child_nodes) == 0);
    // Pre and post callback once each per removal, exactly.
    if (ctx->remove_cfg)
        ZOLT_TEST_ASSERT(k->remove_callback_attached_node_count + k->remove_callback_leaf_node_count ==
                         2 * n->n_removes);
}

int zolt_test_data_t_lpm_validate(zolt_test_context_t *ctx, zolt_test_data_t *own, zolt_test_data_t *found,
                                  zolt_test_data_matrix_t *matrix)
{
    if (!zolt_test_data_t_validate(own, matrix) || !zolt_test_data_t_validate(found, matrix))
        return ZOLT_FALSE;
    // The match must be another record; finding the key's own record proves nothing about falling
    // back to a shorter prefix.
    if (own->index == found->index)
        return ZOLT_FALSE;
    zolt_key_t *own_key = own->key;
    zolt_key_t *found_key = found->key;
    if (!zolt_key_t_validate(own_key) || !zolt_key_t_validate(found_key))
        return ZOLT_FALSE;
    // A prefix cannot be longer than the key it covers, and this also keeps the comparison below
    // within own_key. Equal lengths pass.
    if (found_key->key_bitsize > own_key->key_bitsize || found_key->key_bytesize > own_key->key_bytesize)
        return ZOLT_FALSE;
    // Only the found key's bits are compared: own 0xB7/8 starts with 101, so found 0xA0/3 matches.
    return zolt_key_compare_bits_callback(ctx->mdb, own_key, 0, found_key, 0, found_key->key_bitsize) == ZOLT_TRUE
               ? ZOLT_TRUE
               : ZOLT_FALSE;
}

void zolt_test_expect_result(const char *op, const zolt_test_data_record_t *rec, zolt_result_t result,
                             zolt_result_t expected)
{
    // The record and its key are read only on a mismatch. The message goes out before the assert,
    // which by itself would not tell which operation or key was involved.
    if (result != expected) {
        zolt_test_flush_output();
        fprintf(stderr, "zolt: %s of record %" PRIu32 " (%d-bit key %s) returned %d, expected %d\n", op,
                rec->data.index, rec->key->key_bitsize, zolt_key_t_to_string_default(rec->key), result, expected);
    }
    ZOLT_TEST_ASSERT(result == expected);
}
