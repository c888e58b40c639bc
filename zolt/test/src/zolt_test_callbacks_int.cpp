// The test's operation callbacks.  Each finds the test context through the
// database's application data, checks the entry the operation shows it, and
// counts it; the batch checks then compare the counts with the operations.
#include "zolt_test_int.h"

namespace {

zolt_test_callback_counters_t *counters_of(zolt_db_t *mdb)
{
    auto *ctx = static_cast<zolt_test_context_t *>(mdb->config->app_data);
    ZOLT_TEST_ASSERT(ctx != nullptr);
    return &ctx->cb_counters;
}

// The user data an entry holds; the entry must hold some.
void *stored_data(uint8_t leaf, void *entry)
{
    ZOLT_TEST_ASSERT(entry != nullptr);
    if (leaf) {
        auto *lnode = static_cast<zolt_leaf_node_t *>(entry);
        ZOLT_TEST_ASSERT(lnode->leaf & 1);
        ZOLT_TEST_ASSERT(lnode->u.node_data != nullptr);
        return lnode->u.node_data->data;
    }
    auto *anode = static_cast<zolt_attached_node_t *>(entry);
    ZOLT_TEST_ASSERT(anode->node_data != nullptr);
    return anode->node_data->data;
}

// True when the entry holds no user data (and a leaf entry is not marked leaf).
bool entry_empty(uint8_t leaf, void *entry)
{
    ZOLT_TEST_ASSERT(entry != nullptr);
    if (leaf) {
        auto *lnode = static_cast<zolt_leaf_node_t *>(entry);
        return !(lnode->leaf & 1) && lnode->u.raw_ptr == nullptr;
    }
    return static_cast<zolt_attached_node_t *>(entry)->node_data == nullptr;
}

void count(uint8_t leaf, uint64_t *attached, uint64_t *leafs, uint64_t n = 1)
{
    if (leaf)
        *leafs += n;
    else
        *attached += n;
}

} // namespace

int zolt_test_add_pre_callback(zolt_add_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(entry_empty(c->leaf, c->u.data_node));
    count(c->leaf, &k->add_callback_attached_node_count, &k->add_callback_leaf_node_count);
    return ZOLT_TRUE;
}

int zolt_test_add_post_callback(zolt_add_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) == c->args->data);
    count(c->leaf, &k->add_callback_attached_node_count, &k->add_callback_leaf_node_count);
    return ZOLT_TRUE;
}

// Before the update the entry holds the old data, which the context carries too.
int zolt_test_update_pre_callback(zolt_update_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) == c->data);
    count(c->leaf, &k->update_callback_attached_node_count, &k->update_callback_leaf_node_count);
    return ZOLT_TRUE;
}

int zolt_test_update_post_callback(zolt_update_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) == c->args->data);
    count(c->leaf, &k->update_callback_attached_node_count, &k->update_callback_leaf_node_count);
    return ZOLT_TRUE;
}

// The inline callback replaces both pre and post: it counts 2 per update so
// that every update configuration gives two counts per update.
int zolt_test_update_inline_callback(zolt_update_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) == c->args->data);
    count(c->leaf, &k->update_callback_attached_node_count, &k->update_callback_leaf_node_count, 2);
    return ZOLT_TRUE;
}

// Before the removal the entry holds the data being removed.
int zolt_test_remove_pre_callback(zolt_remove_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(c->data != nullptr);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) == c->data);
    count(c->leaf, &k->remove_callback_attached_node_count, &k->remove_callback_leaf_node_count);
    return ZOLT_TRUE;
}

// Remove clears the entry before its post callback and has handed the data back.
int zolt_test_remove_post_callback(zolt_remove_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(entry_empty(c->leaf, c->u.data_node));
    ZOLT_TEST_ASSERT(c->data != nullptr && c->data == c->args->r_data);
    count(c->leaf, &k->remove_callback_attached_node_count, &k->remove_callback_leaf_node_count);
    return ZOLT_TRUE;
}

// Lookup shows every data-holding entry it tests, matching or not.
int zolt_test_lookup_callback(zolt_lookup_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) != nullptr);
    count(c->leaf, &k->lookup_callback_attached_node_count, &k->lookup_callback_leaf_node_count);
    return ZOLT_TRUE;
}

// A node visit counts the node and its child links (the database counts
// links, not nodes that have children); an entry visit counts the entry.
int zolt_test_walk_callback(zolt_walk_data_callback_context_t *c)
{
    zolt_test_callback_counters_t *k = counters_of(c->args->mdb);
    if (!c->u.data_node) {
        ZOLT_TEST_ASSERT(c->node != nullptr);
        k->walk_callback_node_count++;
        k->walk_callback_child_node_count += static_cast<uint64_t>(c->node->valid_child_nodes);
        return ZOLT_TRUE;
    }
    ZOLT_TEST_ASSERT(stored_data(c->leaf, c->u.data_node) != nullptr);
    k->walk_callback_data_count++;
    count(c->leaf, &k->walk_callback_attached_node_count, &k->walk_callback_leaf_node_count);
    return ZOLT_TRUE;
}
